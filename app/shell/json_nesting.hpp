#pragma once
// How deep a JSON text nests, read from the text alone. A parsed value is copied, printed and
// walked by recursion, one stack frame per level: text from the page or an update server is held
// to a small depth before anything builds or copies it.

#include <string_view>

namespace brindlow::shell {

// Whether no array or object of the JSON text lies deeper than `limit`; brackets inside strings
// do not count. Text that is no JSON at all is left to the parser that follows.
inline bool nesting_within(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace brindlow::shell
