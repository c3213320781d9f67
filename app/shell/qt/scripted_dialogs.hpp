#pragma once
// The Qt host's dialogs answered from a test's script (dialog_script.hpp has the protocol); only a
// test build of the program creates them. Waiting requests are answered from the event loop.

#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>

#include "app/shell/dialog_facility.hpp"
#include "app/shell/dialog_script.hpp"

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

    DialogScript script_;
    std::deque<Waiting> waiting_;
    QTimer poll_;
};

}  // namespace brindlow::shell
