/*
 * Filters remote-debugging switches out of a blank-separated flag string and out of an argument
 * list. Both filters share one switch test and keep the order of what remains.
 */
#include "app/shell/engine_switches.hpp"

#include <algorithm>
#include <cctype>

namespace brindlow::shell {

namespace {

constexpr std::string_view remote_debugging = "remote-debugging";
constexpr std::string_view engine_arguments_marker = "--webEngineArgs";

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // tolower is undefined for negative values, which a plain char can hold for
               // non-ASCII bytes.
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace

bool is_remote_debugging_switch(std::string_view token) {
    // The engine's command line takes "--" and "-" switch prefixes, and "/" on Windows, and
    // Windows switch names are compared without case.
    if (token.starts_with("--"))
        token.remove_prefix(2);
    else if (token.starts_with("-") || token.starts_with("/"))
        token.remove_prefix(1);
    else
        return false;
    // A prefix match, so a switch with a suffix and value, such as "--remote-debugging-port=1", is
    // caught too.
    return starts_with_ignoring_case(token, remote_debugging);
}

std::string without_remote_debugging(std::string_view chromium_flags) {
    std::string kept;
    std::size_t pos = 0;
    while (pos < chromium_flags.size()) {
        // The last token has no blank after it; min turns npos into the length, so pos then passes
        // the end and the loop stops. Doubled blanks give empty tokens, which are skipped.
        const std::size_t end = std::min(chromium_flags.find(' ', pos), chromium_flags.size());
        const std::string_view token = chromium_flags.substr(pos, end - pos);
        if (!token.empty() && !is_remote_debugging_switch(token)) {
            if (!kept.empty()) kept += ' ';
            kept += token;
        }
        pos = end + 1;
    }
    return kept;
}

std::vector<std::string> without_engine_switches(const std::vector<std::string>& arguments) {
    std::vector<std::string> kept;
    for (const auto& argument : arguments) {
        // The marker and everything after it are dropped, whatever the later arguments are.
        if (argument == engine_arguments_marker) break;
        if (!is_remote_debugging_switch(argument)) kept.push_back(argument);
    }
    return kept;
}

}  // namespace brindlow::shell
