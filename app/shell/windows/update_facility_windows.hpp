#pragma once
// The update facility of the Windows host behind "plugin:updater|...": the same answers as the Qt
// host's (update_flow.hpp), with WinHTTP carrying the bytes. `check` asks the update service for
// a newer release and hands the page an update handle; `download_and_install` streams that
// release's package into a private folder while hashing it, verifies its signature, starts its
// installer through the platform's opener and ends the program. Each request runs on a worker
// thread of its own: the window never waits for the network, a signature check or an unpacking.

#include <atomic>
#include <functional>
#include <list>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/shell/facility_host.hpp"
#include "app/shell/update/update_flow.hpp"
#include "app/shell/update/update_settings.hpp"

namespace brindlow::shell {

class WindowsUpdateFacility : public FacilityHost {
  public:
    // `own_arguments`: the running program's arguments after its path, handed to the installer.
    // `exit`: ends the program with a code once an installer has started; called on a worker.
    WindowsUpdateFacility(UpdateSettings settings, std::vector<std::string> own_arguments,
                          std::function<void(int)> exit);
    // Stops every transfer before its next chunk (or when the time-out it waits on runs out) and
    // waits for the workers; a request stopped that way is never answered.
    ~WindowsUpdateFacility() override;
    WindowsUpdateFacility(const WindowsUpdateFacility&) = delete;
    WindowsUpdateFacility& operator=(const WindowsUpdateFacility&) = delete;

    // Called on the window's thread; returns at once. `answer` is called once, on a worker or,
    // for a request refused before any transfer, right here.
    void handle(std::string_view facility, std::string_view operation, const nlohmann::json& args,
                CommandResponder answer) override;

  private:
    struct Worker {
        std::atomic<bool> done = false;
        std::jthread thread;  // after `done`: joined before the flag goes
    };

    void check(CommandResponder answer);
    void download_and_install(const nlohmann::json& args, CommandResponder answer);
    void install(const UpdateDownload& download, const CommandResponder& answer,
                 std::stop_token stop) const;
    void run(std::function<void(std::stop_token)> work);

    UpdateSettings settings_;
    std::vector<std::string> own_arguments_;
    std::function<void(int)> exit_;
    UpdateOffers offers_;
    std::list<Worker> workers_;  // only the window's thread adds and removes workers
};

}  // namespace brindlow::shell
