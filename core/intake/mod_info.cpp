#include "core/intake/mod_info.hpp"

#include <fmt/format.h>

#include <new>
#include <pugixml.hpp>
#include <vector>

#include "platform/file_content.hpp"
#include "platform/result.hpp"
#include "platform/text.hpp"
#include "platform/trace.hpp"
#include "platform/windows_paths.hpp"

namespace brindlow::intake {

namespace {

// The part of a name after its namespace prefix, if any.
std::string_view local_name(std::string_view name) {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string* field_for(ModInfo& info, std::string_view element) {
    if (element == "Name") return &info.name;
    if (element == "DisplayName") return &info.display_name;
    if (element == "Description") return &info.description;
    if (element == "Author") return &info.author;
    if (element == "Version") return &info.version;
    return nullptr;
}

// "line L, column C" of a byte offset, columns counted in characters.
std::string position_text(std::string_view text, std::ptrdiff_t offset) {
    std::size_t end = offset < 0 ? 0 : static_cast<std::size_t>(offset);
    if (end > text.size()) end = text.size();
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < end; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            ++line;
            column = 1;
        } else if ((byte & 0xC0) != 0x80) {
            ++column;
        }
    }
    return fmt::format("line {}, column {}", line, column);
}

}  // namespace

Result<std::string> read_trimmed_text(const std::filesystem::path& path) {
    auto content = platform::read_file_content(path);
    if (!content) return std::unexpected(content.error());
    if (!platform::is_valid_utf8(*content)) {
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    return std::string(platform::trim_white_space(*content));
}

Result<ModInfo> read_mod_info(std::string_view text) {
    pugi::xml_document document;
    pugi::xml_parse_result parsed;
    try {
        // Default settings: predefined entities and character references are replaced, a
        // document type declaration is skipped and nothing it declares is expanded.
        parsed = document.load_buffer(text.data(), text.size(), pugi::parse_default,
                                      pugi::encoding_utf8);
    } catch (const std::bad_alloc&) {
        parsed.status = pugi::status_out_of_memory;
        parsed.offset = 0;
    }
    if (!parsed) {
        const std::string error =
            fmt::format("{}: {}", position_text(text, parsed.offset), parsed.description());
        platform::trace_error("Error: {}", error);
        return std::unexpected(fmt::format("Error parsing XML: {}", error));
    }

    ModInfo info;
    // Document order without recursion, so a deeply nested file cannot exhaust the stack.
    std::vector<pugi::xml_node> pending;
    for (auto child = document.last_child(); child; child = child.previous_sibling()) {
        pending.push_back(child);
    }
    while (!pending.empty()) {
        const pugi::xml_node node = pending.back();
        pending.pop_back();
        if (node.type() != pugi::node_element) continue;
        if (std::string* field = field_for(info, local_name(node.name()))) {
            for (const pugi::xml_attribute attribute : node.attributes()) {
                if (local_name(attribute.name()) == "value") *field = attribute.value();
            }
        }
        for (auto child = node.last_child(); child; child = child.previous_sibling()) {
            pending.push_back(child);
        }
    }
    return info;
}

Result<std::string> library_dir_name(const ModInfo& info) {
    std::string folder = info.name + "_" + info.version;
    // A separator or a colon would leave the library root; the rest of what Windows cannot hold
    // would give a folder Windows shortens or cannot open, shared by two mods.
    if (auto fault = platform::windows_name_fault(folder)) {
        return std::unexpected(
            fmt::format("Refusing unsafe mod folder name: {} ({})", folder, *fault));
    }
    return folder;
}

storage::ModRecord new_mod_record(const ModInfo& info, std::string_view local_path) {
    storage::ModRecord mod;
    mod.name = info.name;
    mod.display_name = info.display_name;
    mod.description = info.description;
    mod.author = info.author;
    mod.version = info.version;
    mod.local_path = std::string(local_path);
    return mod;
}

}  // namespace brindlow::intake
