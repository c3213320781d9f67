#pragma once
// The native end of the page's command bridge, free of any toolkit. A request of the page carries
// the page's session token and its call id; it is checked against the session, routed (a facility
// behind the capability check, the command worker, or the task pool) and answered with
// (call id, ok, payload). Synchronous commands run one at a time on one worker thread, task
// commands on the dispatcher's pool, and every answer is carried to the window's thread by the
// host's `post` before `deliver` sees it. The Qt bridge and the Windows host are thin adapters.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/shell/command_port.hpp"
#include "app/shell/facility_host.hpp"
#include "app/shell/serial_worker.hpp"

namespace brindlow::shell {

class MessageBridge {
  public:
    // Runs a job on the window's thread, later; callable from any thread. A job posted after the
    // window has gone may be dropped.
    using Post = std::function<void(std::function<void()>)>;
    // Hands one answer to the page; called on the window's thread only.
    using Deliver =
        std::function<void(const std::string& call_id, bool ok, const std::string& payload)>;

    // `embedded_page` tells, at the time of a request, whether the window shows the app's pages.
    MessageBridge(CommandPort& commands, FacilityHost& facilities,
                  std::function<bool()> embedded_page, Post post, Deliver deliver);
    ~MessageBridge();
    MessageBridge(const MessageBridge&) = delete;
    MessageBridge& operator=(const MessageBridge&) = delete;

    // The token of the current page's session. Window's thread only, as every call below.
    const std::string& token() const;

    // A page's client starts its session: it gets a fresh token, and answers still owed to an
    // earlier page are dropped. Called by the page itself, so the rotation can never fall between
    // a page's first request and its answer.
    std::string open_session();

    void request(std::string_view token, const std::string& call_id, const std::string& name,
                 const std::string& args);

    // Runs one command for the shell itself, in line with the page's synchronous commands;
    // `done` is called on the window's thread, unless the bridge has stopped.
    void run_for_shell(const std::string& name, const std::string& args_json,
                       std::function<void(CommandAnswer)> done);

    // Refuses further requests and waits until every accepted synchronous command has run.
    void stop();

    std::thread::id worker_thread_id() const { return worker_.thread_id(); }

  private:
    // What answers in flight need of the bridge; it outlives the bridge while they do.
    struct Session;

    CommandResponder responder_for(const std::string& call_id);
    void run_command(const std::string& name, const std::string& args, CommandResponder respond,
                     bool as_task);

    CommandPort& commands_;
    FacilityHost& facilities_;
    std::function<bool()> embedded_page_;
    std::shared_ptr<Session> session_;
    SerialWorker worker_;
};

// How deep the arguments of a request may nest arrays and objects (json_nesting.hpp says why).
// The deepest the page sends, a file dialog's filters, has four levels.
inline constexpr int max_args_depth = 16;

// A fresh session token: 128 random bits as 32 hexadecimal digits.
std::string new_session_token();

}  // namespace brindlow::shell
