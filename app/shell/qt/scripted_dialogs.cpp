/*
 * Numbers each dialog request through the script, queues it and answers it once the script has
 * that many answer lines, checking at once and then on a timer that runs only while requests wait.
 */
#include "app/shell/qt/scripted_dialogs.hpp"

namespace brindlow::shell {

namespace {

constexpr int poll_ms = 25;

}  // namespace

ScriptedDialogs::ScriptedDialogs(QString folder, QObject* parent)
    : QObject(parent), script_(std::filesystem::path(folder.toStdU16String())) {
    poll_.setInterval(poll_ms);
    connect(&poll_, &QTimer::timeout, this, &ScriptedDialogs::answer_waiting);
}

void ScriptedDialogs::handle(std::string_view operation, const nlohmann::json& args,
                             CommandResponder answer) {
    waiting_.push_back({script_.record(operation, args), std::move(answer)});
    answer_waiting();
    if (!waiting_.empty() && !poll_.isActive()) poll_.start();
}

void ScriptedDialogs::answer_waiting() {
    const auto lines = script_.answer_lines();
    // Request 3 waits until three lines exist and then gets lines[2]; those behind it wait too.
    while (!waiting_.empty() && static_cast<std::size_t>(waiting_.front().seq) <= lines.size()) {
        auto next = std::move(waiting_.front());
        waiting_.pop_front();
        next.answer(scripted_answer(lines[next.seq - 1], next.seq));
    }
    if (waiting_.empty()) poll_.stop();
}

}  // namespace brindlow::shell
