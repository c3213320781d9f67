#include "app/shell/process_facility.hpp"

#include "app/shell/facility_args.hpp"

namespace brindlow::shell {

void handle_process_request(std::string_view operation, const nlohmann::json& args,
                            const ProcessHooks& hooks, CommandResponder& answer) {
    if (operation == "exit") {
        int code = 0;
        if (const auto it = args.find("code"); it != args.end() && it->is_number_integer())
            code = static_cast<int>(it->get<long long>());
        answer(facility::value(nullptr));
        if (hooks.exit) hooks.exit(code);
        return;
    }
    if (operation == "restart") {
        // Ends this program only once the new one has started: a failed start is answered,
        // and the user keeps a running program to read it in.
        const auto started = hooks.restart ? hooks.restart()
                                           : std::expected<void, std::string>(std::unexpected(
                                                 "the program cannot restart itself"));
        if (!started) return answer({false, started.error()});
        answer(facility::value(nullptr));
        if (hooks.exit) hooks.exit(0);
        return;
    }
    answer(facility::not_available("process", operation));
}

}  // namespace brindlow::shell
