#pragma once
// The process environment as UTF-8 text, read and written through the wide API.

#include <optional>
#include <string>

namespace brindlow::shell {

std::optional<std::string> environment_variable(const char* name);
void set_environment_variable(const char* name, const std::string& value);
void clear_environment_variable(const char* name);

}  // namespace brindlow::shell
