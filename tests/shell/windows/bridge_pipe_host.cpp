// The Windows host's message bridge with the real command layer, its web view channel replaced by
// a pipe: each line on standard input is one message the page posts, each line on standard output
// one message the host posts back. The front end's transport is tested against it under wine.
//   bridge_pipe_host --data <folder>    the roaming application-data folder to keep data in
// It ends at the end of its input, once every command it took has answered.

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app/commands/startup.hpp"
#include "app/shell/dispatcher_port.hpp"
#include "app/shell/message_bridge.hpp"
#include "app/shell/web_message.hpp"
#include "app/shell/windows/com.hpp"
#include "app/shell/windows/window_thread.hpp"
#include "app/shell/windows/windows_facilities.hpp"
#include "platform/filesystem.hpp"
#include "platform/trace.hpp"

namespace {

using namespace brindlow::shell;

std::mutex output_mutex;

void post_line(const std::string& line) {
    std::lock_guard lock(output_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// No person answers dialogs here.
class NoDialogs final : public DialogFacility {
  public:
    void handle(std::string_view operation, const nlohmann::json&, CommandResponder answer) override {
        answer({false, "plugin:dialog|" + std::string(operation) + " has nobody to answer it"});
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Standard output carries the protocol; the program's own trace lines go to standard error.
    brindlow::platform::set_line_sink([](brindlow::platform::Stream, std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
    });
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--data")
            brindlow::platform::set_roaming_dir_override(com::wide(argv[i + 1]));

    auto thread = WindowThread::create();
    if (!thread) return 1;
    DispatcherPort commands;
    NoDialogs dialogs;
    WindowsFacilities facilities({}, dialogs, [] { return HWND{}; });
    MessageBridge bridge(
        commands, facilities, [] { return true; },
        [weak = std::weak_ptr<WindowThread>(thread)](std::function<void()> job) {
            if (auto alive = weak.lock()) alive->post(std::move(job));
        },
        [](const std::string& call_id, bool ok, const std::string& payload) {
            post_line(answer_message(call_id, ok, payload));
        });

    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            thread->post([&bridge, line] {
                const auto message = parse_page_message(line);
                if (!message) return;
                if (std::holds_alternative<OpenSessionMessage>(*message)) {
                    post_line(session_message(bridge.open_session()));
                    return;
                }
                const auto& request = std::get<RequestMessage>(*message);
                bridge.request(request.token, request.call_id, request.name, request.args);
            });
        }
        // The end of the input ends the loop once what came before it has been handed on.
        thread->post([] { ::PostQuitMessage(0); });
    });

    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
    reader.join();
    bridge.stop();
    commands.finish_tasks();
    // Answers of the last commands are still queued for this thread.
    MSG pending{};
    while (::PeekMessageW(&pending, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&pending);
    thread->close();
    brindlow::commands::close_process_stores();
    return 0;
}
