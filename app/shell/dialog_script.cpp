/*
 * Logs dialog requests to one file in a folder and reads scripted answers from another, pairing
 * them by position. A number from record selects the line: request 1 takes index 0 of
 * answer_lines, and scripted_answer turns that line into the answer.
 */
#include "app/shell/dialog_script.hpp"

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "app/shell/facility_args.hpp"

namespace brindlow::shell {

using nlohmann::json;

DialogScript::DialogScript(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
}

int DialogScript::record(std::string_view operation, const json& args) {
    const int seq = ++asked_;
    json request = json::object();
    request["seq"] = seq;
    request["operation"] = operation;
    request["args"] = args;
    std::ofstream log(folder_ / "requests.jsonl", std::ios::binary | std::ios::app);
    // Invalid UTF-8 is replaced, since dump would otherwise throw. The stream closes on return,
    // which flushes the line for a waiting reader.
    log << request.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    return seq;
}

std::vector<std::string> DialogScript::answer_lines() const {
    std::ifstream file(folder_ / "answers.jsonl", std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    const std::string text = content.str();
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Text after the last newline is left out: "a\nb" gives only "a" until b is ended.
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

CommandAnswer scripted_answer(std::string_view line, int seq) {
    const auto parsed = json::parse(line, nullptr, false);
    if (parsed.is_object()) {
        // Presence decides, so a null value still answers, and "value" wins over "error".
        if (const auto v = parsed.find("value"); v != parsed.end()) return facility::value(*v);
        if (const auto e = parsed.find("error"); e != parsed.end() && e->is_string())
            return {false, e->get<std::string>()};
    }
    return {
        false,
        fmt::format("scripted dialog answer {} is neither {{\"value\"}} nor {{\"error\"}}", seq)};
}

}  // namespace brindlow::shell
