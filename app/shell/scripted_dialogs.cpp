/*
 * Numbers dialog requests, appends them to one file and answers them from the line of the same
 * number in another. handle() queues a request and tries at once to answer it; what stays open is
 * retried by a timer that runs only while something waits. Answers go out strictly in order, from
 * the front of the queue.
 */
#include "app/shell/scripted_dialogs.hpp"

#include <fmt/format.h>

#include <QDir>
#include <QFile>

#include "app/shell/facility_args.hpp"

namespace brindlow::shell {

namespace {

using nlohmann::json;

constexpr int poll_ms = 25;

QList<QByteArray> answer_lines(const QString& path) {
    QFile file(path);
    // A file that does not exist yet counts as no answers, so requests keep waiting.
    if (!file.open(QIODevice::ReadOnly)) return {};
    QList<QByteArray> lines;
    // Only finished lines count: the test may be in the middle of writing the next one.
    const QByteArray text = file.readAll();
    qsizetype start = 0;
    for (qsizetype end = text.indexOf('\n'); end >= 0; end = text.indexOf('\n', start)) {
        lines.push_back(text.mid(start, end - start));
        start = end + 1;
    }
    return lines;
}

CommandAnswer scripted_answer(const QByteArray& line, int seq) {
    // Parsing with exceptions off turns bad JSON into a discarded value, which is no object and so
    // ends in the error below.
    const auto parsed = json::parse(line.toStdString(), nullptr, false);
    if (parsed.is_object()) {
        if (const auto v = parsed.find("value"); v != parsed.end()) return facility::value(*v);
        if (const auto e = parsed.find("error"); e != parsed.end() && e->is_string())
            return {false, e->get<std::string>()};
    }
    return {
        false,
        fmt::format("scripted dialog answer {} is neither {{\"value\"}} nor {{\"error\"}}", seq)};
}

}  // namespace

ScriptedDialogs::ScriptedDialogs(QString folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {
    QDir().mkpath(folder_);
    poll_.setInterval(poll_ms);
    connect(&poll_, &QTimer::timeout, this, &ScriptedDialogs::answer_waiting);
}

void ScriptedDialogs::handle(std::string_view operation, const json& args,
                             CommandResponder answer) {
    const int seq = ++asked_;
    json request = json::object();
    request["seq"] = seq;
    request["operation"] = operation;
    request["args"] = args;
    QFile log(QDir(folder_).filePath(QStringLiteral("requests.jsonl")));
    if (log.open(QIODevice::Append)) {
        log.write(QByteArray::fromStdString(
            request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"));
    }
    waiting_.push_back({seq, std::move(answer)});
    answer_waiting();
    if (!waiting_.empty() && !poll_.isActive()) poll_.start();
}

void ScriptedDialogs::answer_waiting() {
    const auto lines = answer_lines(QDir(folder_).filePath(QStringLiteral("answers.jsonl")));
    // seq counts from 1: with two finished lines, requests 1 and 2 are answered from indexes 0 and
    // 1, and request 3 waits.
    while (!waiting_.empty() && waiting_.front().seq <= lines.size()) {
        // Taken off the queue before its responder runs, so a responder that asks for another
        // dialog can't cause this one to be answered twice.
        auto next = std::move(waiting_.front());
        waiting_.pop_front();
        next.answer(scripted_answer(lines[next.seq - 1], next.seq));
    }
    if (waiting_.empty()) poll_.stop();
}

}  // namespace brindlow::shell
