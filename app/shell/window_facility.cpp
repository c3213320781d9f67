/*
 * Answers window queries from a snapshot the caller passes in, and opener requests by checking
 * their argument and then handing the opening to a background job. Refusals and window answers are
 * given before the function returns, while the result of an opening comes from inside the job. The
 * responder is therefore moved into the job on that path and must not be used by the caller
 * afterwards.
 */
#include "app/shell/window_facility.hpp"

#include <fmt/format.h>

#include <system_error>

#include "app/shell/capability.hpp"
#include "app/shell/facility_args.hpp"
#include "platform/filesystem.hpp"
#include "platform/opener.hpp"

namespace brindlow::shell {

namespace {

using facility::missing_arg;
using facility::not_available;
using facility::text_arg;
using facility::value;
using nlohmann::json;

// The job owns its target, failure text and responder, because it may run after the request
// handler has returned and its arguments are gone. Success is answered with a JSON null.
void open_in_background(const RunInBackground& run, std::string target, std::string failure,
                        CommandResponder answer) {
    run([target = std::move(target), failure = std::move(failure), answer = std::move(answer)] {
        if (platform::current_opener().open(target))
            answer(value(nullptr));
        else
            answer({false, failure});
    });
}

}  // namespace

void handle_window_query(std::string_view operation, const std::optional<WindowState>& window,
                         CommandResponder& answer) {
    // This comes before the operation is looked at, so even an unknown operation gets this error
    // while there is no window.
    if (!window) return answer({false, "the window main does not exist"});
    const WindowState& w = *window;
    auto size = [](long long width, long long height) {
        return json{{"width", width}, {"height", height}};
    };
    if (operation == "title") return answer(value(w.title));
    if (operation == "scale_factor") return answer(value(w.scale_factor));
    if (operation == "inner_size") return answer(value(size(w.inner_width, w.inner_height)));
    if (operation == "outer_size") return answer(value(size(w.outer_width, w.outer_height)));
    if (operation == "is_visible") return answer(value(w.visible));
    if (operation == "is_minimized") return answer(value(w.minimized));
    if (operation == "is_maximized") return answer(value(w.maximized));
    if (operation == "is_fullscreen") return answer(value(w.fullscreen));
    if (operation == "is_focused") return answer(value(w.focused));
    if (operation == "is_enabled") return answer(value(w.enabled));
    // This answer and the next are constants, not read from the state; a host whose window can
    // change these traits needs new fields for them.
    if (operation == "is_always_on_top") return answer(value(false));
    if (operation == "is_decorated" || operation == "is_resizable" ||
        operation == "is_maximizable" || operation == "is_minimizable" ||
        operation == "is_closable")
        return answer(value(true));
    answer(not_available("window", operation));
}

void handle_opener_request(std::string_view operation, const json& args, CommandResponder& answer,
                           const RunInBackground& run_in_background,
                           const std::function<bool(std::string_view)>& url_is_valid) {
    if (operation == "open_url") {
        const auto url = text_arg(args, "url");
        if (!url) return answer(missing_arg("opener", operation, "url"));
        if (const auto scoped = check_open_url_scope(*url); !scoped)
            return answer({false, scoped.error()});
        // Runs only on addresses that passed the scope check, so it can narrow the scope but not
        // widen it. The default is an empty function, and calling that would throw, hence the test
        // first.
        if (url_is_valid && !url_is_valid(*url))
            return answer({false, fmt::format("could not open {}", *url)});
        return open_in_background(run_in_background, *url, fmt::format("could not open {}", *url),
                                  std::move(answer));
    }
    if (operation == "reveal_item_in_dir") {
        const auto path = text_arg(args, "path");
        if (!path) return answer(missing_arg("opener", operation, "path"));
        const auto item = platform::path_from_text(*path);
        std::error_code error;
        // The error_code overload returns false when the lookup itself fails instead of throwing,
        // so such a path is also answered as not found.
        if (!std::filesystem::exists(item, error))
            return answer({false, fmt::format("path not found: {}", *path)});
        // Made absolute first because a bare name has no parent: "a.txt" alone would give an empty
        // folder, while "C:\docs\a.txt" gives "C:\docs".
        const auto folder = std::filesystem::absolute(item, error).parent_path();
        return open_in_background(run_in_background, platform::path_to_text(folder),
                                  fmt::format("could not reveal {}", *path), std::move(answer));
    }
    answer(not_available("opener", operation));
}

}  // namespace brindlow::shell
