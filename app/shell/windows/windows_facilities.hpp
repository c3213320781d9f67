#pragma once
// The application facilities of the Windows host behind the bridge: the app and window queries,
// dialogs (the system's or a test's script), the opener, the process and the updater. Called on
// the window's thread; each answers once, possibly later and from another thread.

#include "platform/win32.hpp"

#include <expected>
#include <functional>
#include <string>

#include "app/shell/dialog_facility.hpp"
#include "app/shell/facility_host.hpp"

namespace brindlow::shell {

class WindowsFacilities final : public FacilityHost {
  public:
    struct Hooks {
        std::function<void(int)> exit;  // ends the program with this code
        // Starts the program again, as the running instance; fails when nothing was started.
        std::function<std::expected<void, std::string>()> restart;
        FacilityHost* updater = nullptr;  // answers "updater" requests; none: not available
        std::function<std::string()> platform_version;
    };

    WindowsFacilities(Hooks hooks, DialogFacility& dialogs, std::function<HWND()> window);

    void handle(std::string_view facility, std::string_view operation, const nlohmann::json& args,
                CommandResponder answer) override;

  private:
    void app_query(std::string_view operation, CommandResponder& answer);
    void window_query(std::string_view operation, CommandResponder& answer);
    void opener(std::string_view operation, const nlohmann::json& args, CommandResponder& answer);
    void process(std::string_view operation, const nlohmann::json& args, CommandResponder& answer);

    Hooks hooks_;
    DialogFacility& dialogs_;
    std::function<HWND()> window_;
};

}  // namespace brindlow::shell
