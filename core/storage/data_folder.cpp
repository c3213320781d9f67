/*
 * Resolves the per-user data folder and the two database paths in it, and ends the process when a
 * step fails, so callers get a plain value and have no error to handle. Both path calls go through
 * data_dir, which asks the platform for the roaming folder, traces it and creates the missing
 * folder. Nothing is cached between calls.
 */
#include "core/storage/data_folder.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "platform/filesystem.hpp"
#include "platform/trace.hpp"

namespace brindlow::storage {

namespace fs = std::filesystem;

namespace {

// std::exit runs static destructors and exit handlers but does not unwind the stack, so the locals
// of the callers are not destroyed.
[[noreturn]] void stop(std::string_view report) {
    platform::trace_error("{}", report);
    std::exit(kDataFolderExitCode);
}

std::string path_text_or_stop(const fs::path& path, std::string_view report) {
    auto text = platform::path_to_text_strict(path);
    if (!text) stop(report);
    return *std::move(text);
}

}  // namespace

std::string quoted_for_trace(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                // Without the cast, bytes from 0x80 up would be negative where char is signed and
                // be escaped as controls; with it, UTF-8 sequences pass through unchanged.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

fs::path data_dir() {
    auto roaming = platform::roaming_dir();
    if (!roaming) {
        stop(fmt::format("Could not determine the roaming application data folder: {}",
                         roaming.error()));
    }
    platform::trace("Public data directory: {}",
                    quoted_for_trace(platform::path_to_text(*roaming)));

    fs::path dir = *roaming / kDataFolderName;
    if (!platform::path_exists(dir)) {
        if (auto created = platform::create_directories(dir); !created) {
            stop(fmt::format("Failed to create data dir: {}", created.error()));
        }
    }
    return dir;
}

std::string kv_db_path() {
    return path_text_or_stop(data_dir() / kKvDbName, "Could not determine kv_db path");
}

std::string mods_db_path() {
    return path_text_or_stop(data_dir() / kModsDbName, "Could not determine mods path");
}

}  // namespace brindlow::storage
