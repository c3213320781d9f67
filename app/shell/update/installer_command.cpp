/*
 * Builds the installer's command line in two forms at once: a list of separate arguments and one
 * parameter string with the quoting already done. Arguments are first quoted one by one and joined
 * with blanks; for an msi that joined text is then quoted again as a property value, under
 * different rules.
 */
#include "app/shell/update/installer_command.hpp"

#include <fmt/format.h>

#include <vector>

namespace brindlow::shell {

namespace {

std::string joined_quoted(std::span<const std::string> arguments) {
    std::vector<std::string> quoted;
    for (const auto& a : arguments) quoted.push_back(quote_windows_argument(a));
    return fmt::format("{}", fmt::join(quoted, " "));
}

// msiexec reads a quote inside a quoted property value as two quotes.
std::string msi_property_value(std::string_view value) {
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

}  // namespace

std::string quote_windows_argument(std::string_view argument) {
    // An empty argument must be quoted too, or it would vanish from the joined line.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(argument);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            // Backslashes are only counted until the next character shows whether they need
            // doubling: a\"b becomes "a\\\"b", with 1 * 2 + 1 = 3 backslashes before the inner
            // quote.
            ++backslashes;
            continue;
        }
        // Backslashes before a quote escape it; elsewhere they are literal.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');  // the closing quote must stay a quote
    return out + '"';
}

platform::ProgramStart installer_command(InstallerKind kind, const std::string& installer_path,
                                         std::span<const std::string> own_arguments,
                                         const std::optional<std::string>& system_root) {
    platform::ProgramStart start;
    if (kind == InstallerKind::exe) {
        start.program = installer_path;
        start.arguments = {"/P", "/R", "/UPDATE", "/ARGS"};
        start.arguments.insert(start.arguments.end(), own_arguments.begin(), own_arguments.end());
        start.parameters = joined_quoted(start.arguments);
        return start;
    }
    start.program = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
    // The single own argument a b is first joined as "a b", then becomes LAUNCHAPPARGS="""a b""".
    const std::string launch_args =
        "LAUNCHAPPARGS=" + msi_property_value(joined_quoted(own_arguments));
    start.arguments = {
        "/i", installer_path, "/passive", "/promptrestart", "AUTOLAUNCHAPP=True", launch_args};
    // launch_args goes in as it stands, since quote_windows_argument would put backslashes before
    // its quotes where msiexec expects doubled ones.
    start.parameters = fmt::format("/i {} /passive /promptrestart AUTOLAUNCHAPP=True {}",
                                   quote_windows_argument(installer_path), launch_args);
    return start;
}

}  // namespace brindlow::shell
