#pragma once
// A mod's ModInfo.xml: reading its text, taking the five values out of it, and naming the mod's
// folder in the library after them.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/storage/mod_rows.hpp"
#include "platform/result.hpp"

namespace brindlow::intake {

inline constexpr std::string_view kModInfoFileName = "ModInfo.xml";

struct ModInfo {
    std::string name;
    std::string display_name;
    std::string description;
    std::string author;
    std::string version;

    bool operator==(const ModInfo&) const = default;
};

// The whole file as UTF-8 text with leading and trailing Unicode White_Space removed. A byte-order
// mark is not white space and stays. Fails with the I/O error, or on text that is not UTF-8.
Result<std::string> read_trimmed_text(const std::filesystem::path& path);

// The `value` attributes of Name, DisplayName, Description, Author and Version, wherever those
// elements stand; the last one in document order wins. A document that does not parse writes
// "Error: {}" to standard error and fails with "Error parsing XML: {}".
Result<ModInfo> read_mod_info(std::string_view text);

// "<name>_<version>", refused when it could leave the library root (a separator or a colon) or
// when Windows cannot hold it as a folder name (platform::windows_name_fault).
Result<std::string> library_dir_name(const ModInfo& info);

// A record not yet stored: the five ModInfo values and the mod's folder in the library.
storage::ModRecord new_mod_record(const ModInfo& info, std::string_view local_path);

}  // namespace brindlow::intake
