#pragma once
// The system's file and message dialogs on Windows: the common item dialogs for files and
// folders, message boxes for messages and questions. A dialog runs once the web view's event that
// asked for it has returned (the runtime must not wait on a modal loop inside its own event);
// it answers when the user has closed it.

#include <functional>

#include "app/shell/dialog_facility.hpp"
#include "platform/win32.hpp"

namespace brindlow::shell {

class NativeDialogsWindows final : public DialogFacility {
  public:
    using Post = std::function<void(std::function<void()>)>;

    // `owner` is the window the dialogs belong to (none: ownerless); `post` runs a job on the
    // window's thread after the current message.
    NativeDialogsWindows(std::function<HWND()> owner, Post post);

    void handle(std::string_view operation, const nlohmann::json& args,
                CommandResponder answer) override;

  private:
    std::function<HWND()> owner_;
    Post post_;
};

// A message box now, on the calling thread, owned by `owner`; used where no page exists yet.
void show_message_box(HWND owner, std::string_view title, std::string_view text,
                      std::string_view kind);
// The same with Yes and No; true for Yes.
bool ask_message_box(HWND owner, std::string_view title, std::string_view text,
                     std::string_view kind);

}  // namespace brindlow::shell
