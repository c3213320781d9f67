#pragma once
// The Windows host's dialogs answered from a test's script (dialog_script.hpp has the protocol);
// only a test build of the program creates them. A thread of its own waits for the answers, and
// the answers find their way to the window's thread through the bridge.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/shell/dialog_facility.hpp"
#include "app/shell/dialog_script.hpp"

namespace brindlow::shell {

class ScriptedDialogsWindows final : public DialogFacility {
  public:
    explicit ScriptedDialogsWindows(std::filesystem::path folder);
    ~ScriptedDialogsWindows() override;

    void handle(std::string_view operation, const nlohmann::json& args,
                CommandResponder answer) override;

  private:
    void wait_for_answers();

    struct Waiting {
        int seq;
        CommandResponder answer;
    };

    DialogScript script_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Waiting> waiting_;
    bool stopping_ = false;
    std::thread poller_;
};

}  // namespace brindlow::shell
