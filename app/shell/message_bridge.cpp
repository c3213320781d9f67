/*
 * Takes a request past the stop flag, the token, the nesting limit and the routing, in that order,
 * then hands it to a facility or to the command port. Responders hold the shared session instead
 * of the bridge, post to the window's thread and decide there whether the answer is still wanted.
 * The shell's own commands share the run path but have no token to match.
 */
#include "app/shell/message_bridge.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <nlohmann/json.hpp>
#include <random>

#include "app/shell/capability.hpp"
#include "app/shell/identity.hpp"
#include "app/shell/json_nesting.hpp"
#include "app/shell/request_route.hpp"

namespace brindlow::shell {

struct MessageBridge::Session {
    Post post;
    Deliver deliver;
    // Both are read and written on the window's thread only.
    std::string token;
    // Cleared by the destructor, so that an answer still queued then does not call `deliver` after
    // its owner has gone.
    bool alive = true;
    // Turns new requests away. Answers already owed to the page still go out after a stop; those
    // owed to the shell do not.
    bool stopped = false;
};

std::string new_session_token() {
    std::random_device random;
    std::array<unsigned int, 4> words{};
    for (auto& word : words) word = random();
    // The zero padding keeps the length fixed: a word of 0x2a is written as 0000002a.
    return fmt::format("{:08x}{:08x}{:08x}{:08x}", words[0], words[1], words[2], words[3]);
}

MessageBridge::MessageBridge(CommandPort& commands, FacilityHost& facilities,
                             std::function<bool()> embedded_page, Post post, Deliver deliver)
    : commands_(commands),
      facilities_(facilities),
      embedded_page_(std::move(embedded_page)),
      session_(std::make_shared<Session>()) {
    session_->post = std::move(post);
    session_->deliver = std::move(deliver);
    session_->token = new_session_token();
}

MessageBridge::~MessageBridge() {
    // Draining comes first because queued jobs reach the command port through `this`; late answers
    // are cut off only afterwards.
    stop();
    session_->alive = false;
}

const std::string& MessageBridge::token() const {
    return session_->token;
}

std::string MessageBridge::open_session() {
    session_->token = new_session_token();
    return session_->token;
}

void MessageBridge::stop() {
    session_->stopped = true;
    worker_.drain_and_stop();
}

CommandResponder MessageBridge::responder_for(const std::string& call_id) {
    // The token is copied when the request comes in, so the later comparison sets the session of
    // that moment against the current one.
    return [session = session_, token = session_->token, call_id](CommandAnswer answer) {
        session->post([session, token, call_id, answer = std::move(answer)] {
            // An answer for a page that has since been replaced must not reach the new one.
            if (!session->alive || session->token != token) return;
            session->deliver(call_id, answer.ok, answer.text);
        });
    };
}

void MessageBridge::request(std::string_view token, const std::string& call_id,
                            const std::string& name, const std::string& args) {
    if (session_->stopped) return;
    // Built from the session's own token, not from the one passed in; otherwise the refusal of a
    // stale token would itself be dropped.
    auto respond = responder_for(call_id);
    if (token != session_->token) {
        respond({false, "the session of this page has ended; reload the page"});
        return;
    }
    // Before anything copies, prints or routes them, in every facility and command alike.
    if (!nesting_within(args, max_args_depth)) {
        respond({false, fmt::format("invalid args for {}: nested deeper than {} levels", name,
                                    max_args_depth)});
        return;
    }
    const auto route =
        route_request(name, [this](std::string_view n) { return commands_.is_task(n); });

    if (route.lane != Lane::facility) {
        run_command(name, args, std::move(respond), route.lane == Lane::task_pool);
        return;
    }

    // Only the facility lane passes this check. An empty `embedded_page_` counts as a window that
    // does not show the app's pages.
    const auto granted = check_grant(
        {main_window_label, embedded_page_ && embedded_page_(), route.facility, route.operation});
    if (!granted) {
        respond({false, granted.error()});
        return;
    }
    // With exceptions off, malformed text parses to a discarded value, which is no object and so
    // gets the same refusal as `[1]`.
    const auto parsed = nlohmann::json::parse(args, nullptr, false);
    if (!parsed.is_object()) {
        respond({false, "invalid args for " + name + ": a JSON object was expected"});
        return;
    }
    facilities_.handle(route.facility, route.operation, parsed, std::move(respond));
}

void MessageBridge::run_command(const std::string& name, const std::string& args,
                                CommandResponder respond, bool as_task) {
    auto job = [this, name, args, respond = std::move(respond)]() mutable {
        try {
            if (!commands_.invoke(name, args, respond))
                respond({false, commands_.unknown_command_text(name)});
        } catch (const std::exception& e) {
            // Turns a throwing command into a failed answer. Uncaught, the exception would leave
            // the job on the worker or, for a task command, in the caller of request().
            respond({false, e.what()});
        }
    };
    // A task command only hands itself to the pool, so it may leave at once, even while a long
    // synchronous command holds the worker.
    if (as_task) {
        job();
        return;
    }
    // Refused only once the program is ending, when nobody is left to take the answer.
    (void)worker_.post(std::move(job));
}

void MessageBridge::run_for_shell(const std::string& name, const std::string& args_json,
                                  std::function<void(CommandAnswer)> done) {
    if (session_->stopped) return;
    auto respond = [session = session_, done = std::move(done)](CommandAnswer answer) {
        session->post([session, done, answer = std::move(answer)] {
            // No token is compared, so a reload of the page does not cost the shell its answer.
            if (session->alive && !session->stopped) done(answer);
        });
    };
    run_command(name, args_json, std::move(respond), commands_.is_task(name));
}

}  // namespace brindlow::shell
