#pragma once
// The command line that starts a downloaded update installer in its passive mode and hands it
// the running program's own arguments, so the program can be started again as it was.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/opener.hpp"

namespace brindlow::shell {

enum class InstallerKind { exe, msi };

// One argument as CommandLineToArgvW and the C runtime read it back: unchanged when it has no
// blank or quote, otherwise in quotes with backslashes doubled where they precede a quote.
std::string quote_windows_argument(std::string_view argument);

// An ".exe" runs itself with "/P /R /UPDATE /ARGS <own arguments>"; an ".msi" goes to
// "<system_root>\System32\msiexec.exe" (plain "msiexec.exe" without a system root) with "/i",
// the package, "/passive", "/promptrestart", "AUTOLAUNCHAPP=True" and LAUNCHAPPARGS="...".
platform::ProgramStart installer_command(InstallerKind kind, const std::string& installer_path,
                                         std::span<const std::string> own_arguments,
                                         const std::optional<std::string>& system_root);

}  // namespace brindlow::shell
