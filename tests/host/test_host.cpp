// A command host for tests: runs the real dispatcher over standard input and output. Each input
// line is one request {"cmd": "...", "args": {...}}; each output line is its one answer,
// {"ok":true,"value":...} or {"ok":false,"error":"..."}. Requests run one at a time, task
// commands included. A request may name a fault point ("fault": "install.promoting") that fails
// during that request only, to leave the journal as an interrupted run does. Trace and error lines go to standard error so they never mix with answers.
// The data folder is the platform's (XDG_CONFIG_HOME on Linux).

#include <clocale>
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/commands/dispatcher.hpp"
#include "platform/fault.hpp"
#include "platform/trace.hpp"

namespace {

using brindlow::commands::Answer;
using brindlow::commands::Dispatcher;
using nlohmann::ordered_json;

std::string error_line(const std::string& text) {
    ordered_json line = ordered_json::object();
    line["ok"] = false;
    line["error"] = text;
    return line.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string answer_line(const Answer& answer) {
    if (!answer.ok) return error_line(answer.json);
    return R"({"ok":true,"value":)" + answer.json + "}";
}

std::string serve(Dispatcher& dispatcher, const std::string& request_text) {
    const auto request = ordered_json::parse(request_text, nullptr, /*allow_exceptions=*/false);
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        return error_line("invalid request: expected {\"cmd\": string, \"args\": object}");
    }
    const auto name = request["cmd"].get<std::string>();
    const std::string args =
        request.contains("args")
            ? request["args"].dump(-1, ' ', false, ordered_json::error_handler_t::replace)
            : "{}";

    std::optional<brindlow::platform::fault::FaultGuard> fault;
    if (request.contains("fault") && request["fault"].is_string()) {
        fault.emplace(request["fault"].get<std::string>());
    }

    auto answered = std::make_shared<std::promise<Answer>>();
    auto answer = answered->get_future();
    const bool handled =
        dispatcher.invoke(name, args, [answered](Answer given) { answered->set_value(given); });
    if (!handled) return error_line(brindlow::commands::unknown_command_text(name));
    return answer_line(answer.get());
}

void write_answer(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "en_US.UTF-8");
    brindlow::platform::set_line_sink([](brindlow::platform::Stream, std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    });

    auto tasks = brindlow::commands::make_thread_pool(4);
    Dispatcher dispatcher(*tasks);
    std::string request;
    while (std::getline(std::cin, request)) {
        if (request.find_first_not_of(" \t\r") == std::string::npos) continue;
        write_answer(serve(dispatcher, request));
    }
    return 0;
}
