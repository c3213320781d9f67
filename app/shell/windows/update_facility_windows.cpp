/*
 * Answers the page's update requests by moving the slow work onto worker threads. A request is
 * first planned on the calling thread, where a refusal is answered at once; `run` then starts a
 * worker that fetches over `http_get`. `check` gathers the release description in memory and
 * passes it on with `offers_`, which `plan_download` reads when an install is asked for. `install`
 * takes the package through a fixed order: private folder, file and hash, close, verification,
 * installer start. Workers use this object's members, so they have to be joined before those go.
 */
#include "app/shell/windows/update_facility_windows.hpp"

#include <filesystem>
#include <span>
#include <utility>

#include "app/shell/update/minisign.hpp"
#include "app/shell/windows/update_folder_windows.hpp"
#include "app/shell/windows/update_http_windows.hpp"
#include "platform/win32.hpp"

namespace brindlow::shell {

using nlohmann::json;

namespace {

// The package file, written by this process alone while it streams in; closed before it is
// mapped for verification or renamed into the installer.
class PackageFile {
  public:
    // Share mode 0 keeps others from opening the file while this handle lives, and CREATE_NEW
    // fails if the name is taken instead of writing over what is there. A failure shows in
    // `is_open`.
    explicit PackageFile(const std::filesystem::path& path)
        : handle_(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~PackageFile() { close(); }
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

    bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }

    // WriteFile may take fewer bytes than offered, so the rest is offered again. A write that
    // succeeds with 0 bytes counts as a failure, or the loop would not end. An empty span succeeds
    // without a call.
    bool write(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            DWORD written = 0;
            if (!::WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                             nullptr) ||
                written == 0)
                return false;
            bytes = bytes.subspan(written);
        }
        return true;
    }

    // The handle is cleared even when CloseHandle fails, so the destructor does not close it a
    // second time after an explicit close.
    bool close() {
        if (!is_open()) return true;
        return ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0;
    }

  private:
    HANDLE handle_;
};

}  // namespace

WindowsUpdateFacility::WindowsUpdateFacility(UpdateSettings settings,
                                             std::vector<std::string> own_arguments,
                                             std::function<void(int)> exit)
    : settings_(std::move(settings)),
      own_arguments_(std::move(own_arguments)),
      exit_(std::move(exit)) {}

WindowsUpdateFacility::~WindowsUpdateFacility() {
    // All workers are told to stop before the first is joined. Left to the jthread destructors in
    // `clear`, each would hear of it only after the one before had ended, and their waits would
    // add up.
    for (auto& worker : workers_) worker.thread.request_stop();
    workers_.clear();
}

void WindowsUpdateFacility::handle(std::string_view, std::string_view operation, const json& args,
                                   CommandResponder answer) {
    if (operation == "check") return check(std::move(answer));
    if (operation == "download_and_install") return download_and_install(args, std::move(answer));
    answer(update_operation_unavailable(operation));
}

void WindowsUpdateFacility::run(std::function<void(std::stop_token)> work) {
    // Finished workers are joined here, at the next request. `done` is set as the thread's last
    // step, so this join hardly waits.
    workers_.remove_if([](const Worker& worker) { return worker.done.load(); });
    // The worker thread holds a reference to `done`, so the element must not move: a std::list
    // keeps its address while others come and go.
    Worker& worker = workers_.emplace_back();
    worker.thread =
        std::jthread([&done = worker.done, work = std::move(work)](std::stop_token stop) {
            work(stop);
            done = true;
        });
}

void WindowsUpdateFacility::check(CommandResponder answer) {
    auto planned = plan_check(settings_);
    if (!planned) return answer(update_failure(update_check_failed, planned.error()));
    run([this, check = std::move(*planned), answer = std::move(answer)](std::stop_token stop) {
        std::string body;
        const TransferOutcome outcome = http_get(
            settings_,
            {check.url, "application/json", settings_.max_release_bytes,
             release_deadline(settings_)},
            stop, [&body](std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
                // `http_get` counts a chunk against `max_release_bytes` before handing it over, so
                // `body` cannot grow past that limit.
                body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                return {};
            });
        if (stop.stop_requested()) return;
        answer(answer_check(offers_, settings_, check.current, outcome, body));
    });
}

void WindowsUpdateFacility::download_and_install(const json& args, CommandResponder answer) {
    // `args` is a reference and is read here, before the worker starts; the worker gets the
    // finished plan instead.
    auto plan = plan_download(offers_, settings_, args);
    if (!plan) return answer(update_failure(update_install_failed, plan.error()));
    run([this, download = std::move(*plan), answer = std::move(answer)](std::stop_token stop) {
        install(download, answer, stop);
    });
}

void WindowsUpdateFacility::install(const UpdateDownload& download, const CommandResponder& answer,
                                    std::stop_token stop) const {
    // Declared before `file`, so on an early return the file is closed first. The folder's removal
    // would otherwise meet a package still held open without sharing.
    auto folder = DownloadFolder::create();
    if (!folder) return answer(update_failure(update_install_failed, no_download_folder));
    const std::filesystem::path package = folder->path() / L"package.download";
    PackageFile file(package);
    if (!file.is_open())
        return answer(update_failure(update_install_failed, download_file_not_created));

    PackageHasher hasher;
    const TransferOutcome outcome = http_get(
        settings_,
        {download.offer.package.url, "application/octet-stream", settings_.max_package_bytes,
         package_deadline(settings_)},
        stop, [&](std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
            // Written first, then hashed: the digest covers the chunks that reached the file, and
            // a failed write ends the transfer with this text.
            if (!file.write(chunk)) return std::unexpected(std::string(package_not_written));
            hasher.update(chunk);
            return {};
        });
    // The exclusive handle has to go before the package can be opened for verification. A failed
    // close counts as a failed write, even after a complete transfer.
    const bool written = file.close();
    if (stop.stop_requested()) return;
    if (auto complete = check_package_transfer(outcome, written); !complete)
        return answer(update_failure(update_install_failed, complete.error()));

    const auto command = prepare_update_installer(download, hasher.digest(), package,
                                                  folder->path(), own_arguments_);
    if (!command) return answer(update_failure(update_install_failed, command.error()));
    if (stop.stop_requested()) return;  // the program is ending: no installer behind its back
    // The folder is removed when this method returns unless the callback has called `keep`, since
    // the installer runs from inside it.
    start_update_installer(
        *command, settings_, [&] { folder->keep(); }, exit_, answer);
}

}  // namespace brindlow::shell
