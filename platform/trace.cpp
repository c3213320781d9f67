#include "platform/trace.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace brindlow::platform {

namespace {

std::mutex line_mutex;
LineSink line_sink;

}  // namespace

// The sink runs under the lock so captured lines keep their order; it must not trace itself.
void write_line(Stream stream, std::string_view line) {
    std::lock_guard lock(line_mutex);
    if (line_sink) {
        line_sink(stream, line);
        return;
    }
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');
    std::FILE* out = stream == Stream::out ? stdout : stderr;
    std::fwrite(whole.data(), 1, whole.size(), out);
    std::fflush(out);
}

LineSink set_line_sink(LineSink sink) {
    std::lock_guard lock(line_mutex);
    LineSink previous = std::move(line_sink);
    line_sink = std::move(sink);
    return previous;
}

}  // namespace brindlow::platform
