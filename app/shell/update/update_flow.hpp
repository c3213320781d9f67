#pragma once
// The update facility apart from moving bytes: what a check's answer means to the page, the
// offers this run has made, what a download needs before its first byte, and how a downloaded
// package becomes the installer that starts. Each host carries the bytes with its own network
// library (Qt on Linux, WinHTTP on Windows) and answers the page through these, so both give the
// same answers and the same failure texts.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/shell/command_port.hpp"
#include "app/shell/update/minisign.hpp"
#include "app/shell/update/update_release.hpp"
#include "app/shell/update/update_settings.hpp"
#include "platform/opener.hpp"

namespace brindlow::shell {

inline constexpr std::string_view update_check_failed = "update check failed";
inline constexpr std::string_view update_install_failed = "update install failed";

// Failures of the steps each host takes itself around a download.
inline constexpr std::string_view no_download_folder = "no private folder for the download";
inline constexpr std::string_view download_file_not_created =
    "the download file could not be created";
inline constexpr std::string_view package_not_written = "the package could not be written to disk";

// A value for the page, as JSON text.
CommandAnswer update_value(const nlohmann::json& value);
// "<what>: <why>" for the page; the same line goes to the error trace.
CommandAnswer update_failure(std::string_view what, std::string_view why);
// What the page hears for any operation but "check" and "download_and_install".
CommandAnswer update_operation_unavailable(std::string_view operation);

// ---- One transfer, whichever library carries it ----------------------------------------------

// The HTTP status once the whole body is in, or why the transfer failed.
using TransferOutcome = std::expected<int, std::string>;

// How long one transfer may take in all, counted from its request, besides the watch on silence:
// `head` until the answer's head has come, then `whole` of the length the head declares.
struct TransferDeadline {
    std::chrono::milliseconds head{};
    std::chrono::milliseconds ceiling{};
    std::int64_t min_bytes_per_second = 0;  // none: the whole answer gets no more than `head`

    std::chrono::milliseconds whole(std::optional<std::int64_t> declared) const;
};

// A check's answer: the release deadline for all of it.
TransferDeadline release_deadline(const UpdateSettings& settings);
// A package: its base, then its declared length at the slowest rate taken, up to the ceiling.
TransferDeadline package_deadline(const UpdateSettings& settings);

// "brindlow-updater/1.2.7".
std::string update_user_agent(const UpdateSettings& settings);

std::string invalid_url_failure(std::string_view url);
std::string connect_timeout_failure(std::chrono::milliseconds limit);
std::string silence_failure(std::chrono::milliseconds limit);
std::string deadline_failure(std::chrono::milliseconds limit);
std::string too_large_failure(std::int64_t limit);
std::string unreachable_failure(std::string_view why);

// Whether a body is whole: no length was declared, or all of it came. A connection closed before
// the declared Content-Length is a failed transfer, whatever its status said.
std::expected<void, std::string> check_body_length(std::optional<std::int64_t> declared,
                                                   std::int64_t received);

// ---- check -----------------------------------------------------------------------------------

struct UpdateCheck {
    std::string url;
    SemanticVersion current;
};

// Where the check asks for this program's target; a reason when the program's own version is not
// a semantic version.
std::expected<UpdateCheck, std::string> plan_check(const UpdateSettings& settings);

// A newer release that carries a package for this program, or none (no content, or a release
// that is not newer); a reason when the answer is a failure or no release description.
std::expected<std::optional<UpdateOffer>, std::string> read_check_answer(
    const TransferOutcome& outcome, std::string_view body, const SemanticVersion& current);

// What the page gets for an offer: {available, version, currentVersion, date, body, rawJson, rid}.
nlohmann::json update_handle(const UpdateOffer& offer, std::string_view current_version,
                             long long id);

// The offers this run has handed to the page, by the id their handle carries. Any thread may use
// it: a check may end on a worker while the page asks for a download.
class UpdateOffers {
  public:
    // The id the offer is known by from now on; ids start at 1 and are never reused.
    long long keep(UpdateOffer offer);
    // The offer whose handle the page sends back as {"rid": id}; none for any other argument.
    std::optional<UpdateOffer> find(const nlohmann::json& args) const;

  private:
    mutable std::mutex mutex_;
    std::map<long long, UpdateOffer> offers_;
    long long next_id_ = 1;
};

// The page's answer to a finished check: null, the handle of an offer kept in `offers`, or a
// failure.
CommandAnswer answer_check(UpdateOffers& offers, const UpdateSettings& settings,
                           const SemanticVersion& current, const TransferOutcome& outcome,
                           std::string_view body);

// ---- download_and_install --------------------------------------------------------------------

struct UpdateDownload {
    UpdateOffer offer;
    MinisignKey key;
    MinisignSignature signature;
};

// What a download checks before its first byte: the handle names an offer of this run, the build
// has a key, the signature is minisign's and made with that key. A reason otherwise.
std::expected<UpdateDownload, std::string> plan_download(const UpdateOffers& offers,
                                                         const UpdateSettings& settings,
                                                         const nlohmann::json& args);

// Whether the package's transfer ended with a success status and every byte on disk.
std::expected<void, std::string> check_package_transfer(const TransferOutcome& outcome,
                                                        bool written);

// Off the window's thread (it reads the package and may unpack it): checks the package against
// its signature (by the digest taken while it streamed in, or by its bytes for the older form),
// turns it into the one installer in `folder` and gives that installer's command line, which hands
// on `own_arguments`.
std::expected<platform::ProgramStart, std::string> prepare_update_installer(
    const UpdateDownload& download, const std::array<std::uint8_t, 64>& digest,
    const std::filesystem::path& package, const std::filesystem::path& folder,
    std::span<const std::string> own_arguments);

// Starts the installer through the platform's opener. Once it runs, `keep_folder` is called
// (the installer's folder is the installer's, or the system's, to clean), then the program ends
// through `exit` when the settings say so, else the page hears null. When it does not run, the
// page hears why.
void start_update_installer(const platform::ProgramStart& command, const UpdateSettings& settings,
                            const std::function<void()>& keep_folder,
                            const std::function<void(int)>& exit, const CommandResponder& answer);

}  // namespace brindlow::shell
