#pragma once
// Trace lines (standard output) and error lines (standard error). Each line is written whole and
// flushed under one lock, so lines from concurrent tasks never interleave. Tests capture them.

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace brindlow::platform {

enum class Stream { out, err };

void write_line(Stream stream, std::string_view line);

template <typename... Args>
void trace(fmt::format_string<Args...> format, Args&&... args) {
    write_line(Stream::out, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void trace_error(fmt::format_string<Args...> format, Args&&... args) {
    write_line(Stream::err, fmt::format(format, std::forward<Args>(args)...));
}

// Replaces the sink (nullptr restores the standard streams); returns the previous one.
using LineSink = std::function<void(Stream, std::string_view)>;
LineSink set_line_sink(LineSink sink);

}  // namespace brindlow::platform
