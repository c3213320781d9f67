#pragma once
// The process environment as UTF-8 text, read and written through the wide API, and the
// user's known folders.

#include "platform/win32.hpp"
// clang-format off
#include <shlobj.h>
// clang-format on

#include <filesystem>
#include <optional>
#include <string>

namespace brindlow::shell {

std::optional<std::string> environment_variable(const char* name);
void set_environment_variable(const char* name, const std::string& value);
void clear_environment_variable(const char* name);

// A known folder of the user (FOLDERID_LocalAppData, say); empty when the system has none.
std::filesystem::path known_folder(REFKNOWNFOLDERID id);

}  // namespace brindlow::shell
