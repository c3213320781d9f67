#pragma once
// One running brindlow per user. The first start holds a lock file and listens on a local
// socket; a later start tells it to bring its window forward and ends before doing anything else.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace brindlow::shell {

class SingleInstanceGuard : public QObject {
    Q_OBJECT

  public:
    // unanswered: another start holds the lock but did not take the notice in time.
    enum class Outcome { first_instance, handed_over, unanswered };

    // `key` names the lock and the socket; `folder` is where both live. A later start keeps trying
    // to reach the first one for `answer_wait_ms`.
    SingleInstanceGuard(QString folder, QString key, QObject* parent = nullptr,
                        int answer_wait_ms = 10'000);
    ~SingleInstanceGuard() override;

    // The folder for the current user: the runtime folder (on Windows, whose runtime folder is the
    // profile itself, the temporary folder).
    static QString default_folder();

    Outcome acquire();

    // Lets another start become the first instance (used before restarting the program).
    void release();

  signals:
    void second_instance_started();

  private:
    bool hand_over();
    void take_notice();

    int answer_wait_ms_;
    QString socket_name_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

}  // namespace brindlow::shell
