#pragma once
// Dialogs answered by a test instead of a person; only a test build of the program uses them.
// Every request is appended to "<folder>/requests.jsonl" as {"seq", "operation", "args"} with the
// arguments exactly as the page sent them. The n-th request takes the n-th line of
// "<folder>/answers.jsonl": {"value": V} answers V (a path, a list of paths, null for Cancel,
// true or false for a question), {"error": "text"} fails the request with that text. A request
// whose answer is not written yet waits for it, so a test may read a request before answering.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/command_port.hpp"

namespace brindlow::shell {

class DialogScript {
  public:
    explicit DialogScript(std::filesystem::path folder);

    // Appends the request and gives its sequence number (1, 2, ...).
    int record(std::string_view operation, const nlohmann::json& args);

    // The finished lines of the answers file; the test may be writing the next one.
    std::vector<std::string> answer_lines() const;

  private:
    std::filesystem::path folder_;
    int asked_ = 0;
};

// The answer that line `line` of the answers file gives to request `seq`.
CommandAnswer scripted_answer(std::string_view line, int seq);

}  // namespace brindlow::shell
