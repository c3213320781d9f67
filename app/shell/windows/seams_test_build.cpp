// The Windows program as its tests run it: DevTools and the browser's menu and keys on, dialogs
// answered from a script, the page records the commands it sends, updates come from the test's
// own server, installers and opened addresses are recorded instead, and the window may open
// without a web view.

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/shell/windows/build_seams_windows.hpp"
#include "app/shell/windows/com.hpp"
#include "app/shell/windows/environment.hpp"
#include "app/shell/windows/scripted_dialogs_windows.hpp"
#include "platform/filesystem.hpp"

namespace brindlow::shell::windows_build {

namespace {

// An unset or empty variable leaves `into` as it was, so the caller's value serves as the default.
void take_env(const char* name, std::string& into) {
    if (auto value = environment_variable(name); value && !value->empty()) into = *value;
}

// Appends one JSON line to `log`.
Result<> append_line(const std::string& log, const nlohmann::json& line) {
    // Binary mode keeps the line end a single '\n'. The file is opened for each line and closed on
    // return, so a reader need not wait for the program to end.
    std::ofstream file(std::filesystem::path(com::wide(log)), std::ios::binary | std::ios::app);
    if (!file) return std::unexpected("the test's log could not be opened");
    file << line.dump() << '\n';
    return {};
}

// The two logs work independently: a call whose log has no name goes to the system's opener, so a
// test may record installers and still open addresses for real, or the reverse.
class TestOpener final : public platform::Opener {
  public:
    TestOpener(std::string installer_log, std::string opener_log)
        : installer_log_(std::move(installer_log)), opener_log_(std::move(opener_log)) {}
    Result<> open(std::string_view target) override {
        if (opener_log_.empty()) return system_->open(target);
        // The nested braces make a JSON object: the target "notes.txt" is logged as
        // {"open":"notes.txt"}.
        return append_line(opener_log_, {{"open", target}});
    }
    Result<> start(const platform::ProgramStart& program) override {
        if (installer_log_.empty()) return system_->start(program);
        return append_line(installer_log_, {{"program", program.program},
                                            {"arguments", program.arguments},
                                            {"parameters", program.parameters}});
    }

  private:
    std::string installer_log_;
    std::string opener_log_;
    std::unique_ptr<platform::Opener> system_ = platform::make_system_opener();
};

}  // namespace

bool devtools_allowed() {
    return true;
}

bool browser_menus_and_keys_allowed() {
    return true;
}

// The web view gets the environment as the test set it, including browser arguments that open a
// debugging port.
void prepare_web_view_environment() {}

std::unique_ptr<DialogFacility> scripted_dialogs() {
    const auto folder = environment_variable("BRINDLOW_TEST_DIALOGS");
    // Null means that no script was asked for.
    if (!folder || folder->empty()) return nullptr;
    return std::make_unique<ScriptedDialogsWindows>(std::filesystem::path(com::wide(*folder)));
}

std::string page_test_script() {
    // Gives the page a global with an empty list for the commands it records.
    return "window.__brindlowTest = { commands: [] };";
}

// Each setting is replaced on its own: with just the endpoint set, the build's public key stays in
// force.
UpdateSettings update_settings(UpdateSettings of_build) {
    take_env("BRINDLOW_TEST_UPDATE_ENDPOINT", of_build.endpoint);
    take_env("BRINDLOW_TEST_UPDATE_PUBKEY", of_build.public_key);
    return of_build;
}

std::unique_ptr<platform::Opener> test_opener() {
    std::string installer_log;
    std::string opener_log;
    take_env("BRINDLOW_TEST_INSTALLER_LOG", installer_log);
    take_env("BRINDLOW_TEST_OPENER_LOG", opener_log);
    // One log name is enough to create the opener; TestOpener passes the other kind of call on.
    if (installer_log.empty() && opener_log.empty()) return nullptr;
    return std::make_unique<TestOpener>(installer_log, opener_log);
}

void redirect_data_folder() {
    if (const auto folder = environment_variable("BRINDLOW_TEST_ROAMING");
        folder && !folder->empty())
        platform::set_roaming_dir_override(std::filesystem::path(com::wide(*folder)));
}

bool without_web_view() {
    // Only the exact text "1" counts; unset, empty, "0" and "true" all give false.
    return environment_variable("BRINDLOW_TEST_WITHOUT_WEB_VIEW") == "1";
}

}  // namespace brindlow::shell::windows_build
