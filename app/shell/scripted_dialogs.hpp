#pragma once
// Dialogs answered by a test instead of a person; only a test build of the program creates them.
// Every request is appended to "<folder>/requests.jsonl" as {"seq", "operation", "args"} with the
// arguments exactly as the page sent them. The n-th request takes the n-th line of
// "<folder>/answers.jsonl": {"value": V} answers V (a path, a list of paths, null for Cancel,
// true or false for a question), {"error": "text"} fails the request with that text. A request
// whose answer is not written yet waits for it, so a test may read a request before answering.

#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>

#include "app/shell/dialog_facility.hpp"

namespace brindlow::shell {

// No Q_OBJECT on purpose: without moc code in the shell library's shared moc unit, nothing pulls
// this class into a program that never creates it, so the released program carries none of it.
class ScriptedDialogs final : public QObject, public DialogFacility {
  public:
    explicit ScriptedDialogs(QString folder, QObject* parent = nullptr);

    void handle(std::string_view operation, const nlohmann::json& args,
                CommandResponder answer) override;

  private:
    void answer_waiting();

    struct Waiting {
        int seq;
        CommandResponder answer;
    };

    QString folder_;
    int asked_ = 0;
    std::deque<Waiting> waiting_;
    QTimer poll_;
};

}  // namespace brindlow::shell
