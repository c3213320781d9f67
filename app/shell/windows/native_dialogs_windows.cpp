/*
 * Turns dialog requests from the page into Windows file dialogs and message boxes, and the user's
 * choice into a CommandAnswer. NativeDialogsWindows::handle refuses an unknown operation at once
 * and posts the rest as a job. That job runs file_dialog or message_dialog, which block in a modal
 * loop until the user is done, and then answers. File dialogs are COM objects, so the thread that
 * runs the jobs must have COM initialised. The two free functions at the end skip both JSON and
 * posting and block their caller directly.
 */
#include "app/shell/windows/native_dialogs_windows.hpp"

// clang-format off
#include <shobjidl.h>
// clang-format on

#include <string>
#include <vector>

#include "app/shell/facility_args.hpp"
#include "app/shell/windows/com.hpp"

namespace brindlow::shell {

namespace {

using facility::flag_arg;
using facility::text_arg;
using facility::value;
using nlohmann::json;

// Matching is exact, so "Error" or an unknown kind falls through to the information icon.
UINT icon_for(std::string_view kind) {
    if (kind == "error") return MB_ICONERROR;
    if (kind == "warning") return MB_ICONWARNING;
    return MB_ICONINFORMATION;
}

// With no text under `key` the result is empty, which file_dialog takes as "not given" for the
// title and the default path.
std::wstring wide_arg(const json& args, const char* key) {
    return com::wide(text_arg(args, key).value_or(""));
}

// [{name, extensions: ["zip", "7z"]}] as the dialog's filter specs ("*.zip;*.7z").
struct Filters {
    // `specs` holds bare pointers into the strings of `names` and `patterns`, so neither may
    // change once it is filled. Moving the struct keeps them valid, because a moved vector hands
    // over its elements in place; a copy would still point into the source.
    std::vector<std::wstring> names;
    std::vector<std::wstring> patterns;
    std::vector<COMDLG_FILTERSPEC> specs;
};

// Input of the wrong shape is skipped rather than refused: no array means no filters, an entry
// that is no object is left out, and an extension that is no string is ignored.
Filters filters_of(const json& args) {
    Filters filters;
    const auto it = args.find("filters");
    if (it == args.end() || !it->is_array()) return filters;
    for (const auto& filter : *it) {
        if (!filter.is_object()) continue;
        std::wstring patterns;
        if (const auto ext = filter.find("extensions"); ext != filter.end() && ext->is_array())
            for (const auto& e : *ext)
                if (e.is_string()) {
                    if (!patterns.empty()) patterns += L';';
                    patterns += L"*." + com::wide(e.get<std::string>());
                }
        filters.names.push_back(wide_arg(filter, "name"));
        // A filter without usable extensions still gets an entry and matches every file. ["zip",
        // 5] gives "*.zip", and the extension "*" gives "*.*".
        filters.patterns.push_back(patterns.empty() ? L"*" : patterns);
    }
    // Done in a second pass because push_back may move the strings, and a short string keeps its
    // characters inside itself, so a pointer taken in the first loop could dangle.
    for (std::size_t i = 0; i < filters.names.size(); ++i)
        filters.specs.push_back({filters.names[i].c_str(), filters.patterns[i].c_str()});
    return filters;
}

// Asks for a file system path, which FOS_FORCEFILESYSTEM in file_dialog makes sure a chosen item
// has.
std::string item_path(IShellItem* item) {
    return com::take_string([item](LPWSTR* out) { return item->GetDisplayName(SIGDN_FILESYSPATH, out); });
}

// Starts the dialog in the folder of `default_path`, or at that file name.
void set_default_path(IFileDialog* dialog, const std::wstring& default_path) {
    if (default_path.empty()) return;
    com::Ptr<IShellItem> item;
    // This fails for a path that does not exist, such as the proposed name of a new file; the code
    // below then offers the name alone.
    if (SUCCEEDED(::SHCreateItemFromParsingName(default_path.c_str(), nullptr, IID_IShellItem,
                                                reinterpret_cast<void**>(item.put())))) {
        SFGAOF attributes = 0;
        if (SUCCEEDED(item->GetAttributes(SFGAO_FOLDER, &attributes)) &&
            (attributes & SFGAO_FOLDER)) {
            dialog->SetFolder(item.get());
            return;
        }
    }
    // "C:\data\notes.txt" has its last separator at index 7, so the name is "notes.txt". A path
    // without a separator is used whole.
    const auto slash = default_path.find_last_of(L"\\/");
    dialog->SetFileName(
        (slash == std::wstring::npos ? default_path : default_path.substr(slash + 1)).c_str());
}

CommandAnswer file_dialog(HWND owner, bool save, const json& args) {
    // Several files or a folder can only be picked when opening, so a save request ignores both
    // flags.
    const bool multiple = !save && flag_arg(args, "multiple");
    const bool directory = !save && flag_arg(args, "directory");
    com::Ptr<IFileDialog> dialog;
    // The class and the interface must be chosen alike. Both interfaces derive from IFileDialog,
    // so one pointer serves for the shared calls below.
    const HRESULT created = ::CoCreateInstance(
        save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
        save ? IID_IFileSaveDialog : IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.put()));
    if (FAILED(created)) return {false, "the file dialog could not be opened"};

    // The dialog's own defaults are read first and added to, since SetOptions replaces the whole
    // set. FOS_NOCHANGEDIR keeps browsing from changing the process's working directory.
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
    if (directory) options |= FOS_PICKFOLDERS;
    if (multiple) options |= FOS_ALLOWMULTISELECT;
    if (!save) options |= FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST;
    dialog->SetOptions(options);
    if (const auto title = wide_arg(args, "title"); !title.empty()) dialog->SetTitle(title.c_str());
    // Held in a local so that the strings behind `specs` live as long as the dialog may read them.
    Filters filters = filters_of(args);
    if (!directory && !filters.specs.empty())
        dialog->SetFileTypes(static_cast<UINT>(filters.specs.size()), filters.specs.data());
    set_default_path(dialog.get(), wide_arg(args, "defaultPath"));

    const HRESULT shown = dialog->Show(owner);
    // Cancelling is an ordinary answer, null, which the page can tell from a failure with its
    // error text.
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return value(nullptr);
    if (FAILED(shown)) return {false, "the file dialog could not be shown"};

    if (!multiple) {
        com::Ptr<IShellItem> item;
        if (FAILED(dialog->GetResult(item.put()))) return value(nullptr);
        return value(item_path(item.get()));
    }
    // GetResults exists only on the open dialog's interface. `multiple` is never true for a save,
    // so the object behind `dialog` has it. The answer is an array even for one file.
    com::Ptr<IFileOpenDialog> open;
    dialog->QueryInterface(IID_IFileOpenDialog, reinterpret_cast<void**>(open.put()));
    com::Ptr<IShellItemArray> items;
    if (!open || FAILED(open->GetResults(items.put()))) return value(nullptr);
    DWORD count = 0;
    items->GetCount(&count);
    json list = json::array();
    for (DWORD i = 0; i < count; ++i) {
        com::Ptr<IShellItem> item;
        // An item that cannot be fetched is left out, so the list may be shorter than `count`.
        if (SUCCEEDED(items->GetItemAt(i, item.put()))) list.push_back(item_path(item.get()));
    }
    return value(list);
}

CommandAnswer message_dialog(HWND owner, std::string_view operation, const json& args) {
    const auto text = text_arg(args, "message");
    if (!text) return facility::missing_arg("dialog", operation, "message");
    // handle lets only "message", "ask" and "confirm" reach this point, so the last case is
    // "confirm".
    const UINT buttons = operation == "message" ? MB_OK
                         : operation == "ask"   ? MB_YESNO
                                                : MB_OKCANCEL;
    const std::wstring title = wide_arg(args, "title");
    const int pressed =
        ::MessageBoxW(owner, com::wide(*text).c_str(), title.c_str(),
                      buttons | icon_for(text_arg(args, "kind").value_or("info")) | MB_SETFOREGROUND);
    if (operation == "message") return value(nullptr);
    // Yes answers "ask" and OK answers "confirm". No, Cancel and a box that could not be shown (0)
    // all give false.
    return value(pressed == IDYES || pressed == IDOK);
}

}  // namespace

NativeDialogsWindows::NativeDialogsWindows(std::function<HWND()> owner, Post post)
    : owner_(std::move(owner)), post_(std::move(post)) {}

void NativeDialogsWindows::handle(std::string_view operation, const json& args,
                                  CommandResponder answer) {
    if (operation != "open" && operation != "save" && operation != "message" &&
        operation != "ask" && operation != "confirm")
        return answer(facility::not_available("dialog", operation));
    // The job outlives this call, so it owns copies of the operation and the arguments; it also
    // holds `this`, so the object must outlive it. std::function needs a copyable closure, so the
    // responder must be copyable too.
    post_([this, operation = std::string(operation), args, answer = std::move(answer)] {
        // Asked for when the dialog opens, not when the request came in.
        const HWND owner = owner_ ? owner_() : nullptr;
        if (operation == "open" || operation == "save")
            answer(file_dialog(owner, operation == "save", args));
        else
            answer(message_dialog(owner, operation, args));
    });
}

void show_message_box(HWND owner, std::string_view title, std::string_view text,
                      std::string_view kind) {
    ::MessageBoxW(owner, com::wide(text).c_str(), com::wide(title).c_str(),
                  MB_OK | icon_for(kind) | MB_SETFOREGROUND);
}

bool ask_message_box(HWND owner, std::string_view title, std::string_view text,
                     std::string_view kind) {
    // A box that could not be shown returns 0 and so counts as No.
    return ::MessageBoxW(owner, com::wide(text).c_str(), com::wide(title).c_str(),
                         MB_YESNO | icon_for(kind) | MB_SETFOREGROUND) == IDYES;
}

}  // namespace brindlow::shell
