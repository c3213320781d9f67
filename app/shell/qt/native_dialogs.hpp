#pragma once
// The system's file and message dialogs, opened without blocking the event loop.

#include <QPointer>
#include <QWidget>

#include "app/shell/dialog_facility.hpp"

namespace brindlow::shell {

class NativeDialogs final : public DialogFacility {
  public:
    void set_window(QWidget* window) { window_ = window; }
    void handle(std::string_view operation, const nlohmann::json& args,
                CommandResponder answer) override;

  private:
    void file_dialog(bool save, const nlohmann::json& args, CommandResponder answer);

    QPointer<QWidget> window_;
};

}  // namespace brindlow::shell
