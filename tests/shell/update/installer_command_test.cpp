#include "app/shell/update/installer_command.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindlow::shell {
namespace {

TEST(InstallerCommand, QuotesArgumentsAsWindowsProgramsReadThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"", R"("")"},
        {"two words", R"("two words")"},
        {"tab\there", "\"tab\there\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
        {R"(C:\path\no-blank)", R"(C:\path\no-blank)"},
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(a\\b c)", R"("a\\b c")"},
        {"--profile=二", "--profile=二"},
    };
    for (const auto& [raw, quoted] : cases) EXPECT_EQ(quote_windows_argument(raw), quoted) << raw;
}

struct CommandCase {
    const char* name;
    InstallerKind kind;
    std::string path;
    std::vector<std::string> own;
    std::optional<std::string> system_root;
    platform::ProgramStart expected;
};

TEST(InstallerCommand, PassiveModeWithTheProgramsOwnArguments) {
    const std::string exe = R"(C:\Users\a b\AppData\Local\Temp\brindlow-update-x1\installer.exe)";
    const std::string msi = R"(C:\Temp\u\installer.msi)";
    const CommandCase cases[] = {
        {"exe without arguments",
         InstallerKind::exe,
         exe,
         {},
         "C:\\Windows",
         {exe, {"/P", "/R", "/UPDATE", "/ARGS"}, "/P /R /UPDATE /ARGS"}},
        {"exe with arguments",
         InstallerKind::exe,
         exe,
         {"--minimized", "D:\\My Games"},
         std::nullopt,
         {exe,
          {"/P", "/R", "/UPDATE", "/ARGS", "--minimized", "D:\\My Games"},
          "/P /R /UPDATE /ARGS --minimized \"D:\\My Games\""}},
        {"msi with a system root",
         InstallerKind::msi,
         msi,
         {},
         "C:\\Windows",
         {"C:\\Windows\\System32\\msiexec.exe",
          {"/i", msi, "/passive", "/promptrestart", "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"\""},
          "/i C:\\Temp\\u\\installer.msi /passive /promptrestart AUTOLAUNCHAPP=True "
          "LAUNCHAPPARGS=\"\""}},
        {"msi without a system root, arguments with blanks and quotes",
         InstallerKind::msi,
         "C:\\Temp\\my update\\installer.msi",
         {"--x", "a \"b\""},
         std::nullopt,
         {"msiexec.exe",
          {"/i", "C:\\Temp\\my update\\installer.msi", "/passive", "/promptrestart",
           "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"--x \"\"a \\\"\"b\\\"\"\"\"\""},
          "/i \"C:\\Temp\\my update\\installer.msi\" /passive /promptrestart AUTOLAUNCHAPP=True "
          "LAUNCHAPPARGS=\"--x \"\"a \\\"\"b\\\"\"\"\"\""}},
    };
    for (const auto& c : cases) {
        const auto command = installer_command(c.kind, c.path, c.own, c.system_root);
        EXPECT_EQ(command.program, c.expected.program) << c.name;
        EXPECT_EQ(command.arguments, c.expected.arguments) << c.name;
        EXPECT_EQ(command.parameters, c.expected.parameters) << c.name;
    }
}

}  // namespace
}  // namespace brindlow::shell
