/*
 * Turns the results of network transfers into answers for the page and into an installer that can
 * be started. A check plans its URL, reads the server's answer and keeps any offer under an id,
 * which the page sends back to request the download. The download is planned from that kept offer,
 * and the finished package must pass its signature check before it is prepared and started.
 * Expected failures travel as text in std::expected, and the kept offers are the shared state,
 * guarded by a mutex.
 */
#include "app/shell/update/update_flow.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "app/shell/identity.hpp"
#include "app/shell/update/update_mapped_file.hpp"
#include "app/shell/update/update_package.hpp"
#include "platform/filesystem.hpp"
#include "platform/trace.hpp"

namespace brindlow::shell {

using nlohmann::json;

namespace {

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

std::optional<std::string> system_root() {
    const char* root = std::getenv("SYSTEMROOT");
    // An empty value counts as unset; otherwise the msiexec path would start at "\System32".
    if (root == nullptr || *root == '\0') return std::nullopt;
    return std::string(root);
}

std::expected<void, std::string> verify_package(const UpdateDownload& download,
                                                const std::array<std::uint8_t, 64>& digest,
                                                const std::filesystem::path& package) {
    // The signature's own form decides what is verified. The digest suffices for a prehashed one,
    // while the older form needs the whole package as one run of bytes, hence the mapping.
    if (download.signature.prehashed)
        return verify_minisign(download.key, download.signature, digest);
    const auto mapped = MappedFile::map(package);
    if (!mapped)
        return std::unexpected(mapped.error() == MapFailure::open
                                   ? "the downloaded package could not be read"
                                   : "the downloaded package could not be mapped");
    return verify_minisign(download.key, download.signature, mapped->bytes());
}

}  // namespace

CommandAnswer update_value(const json& value) {
    // By default dump throws on text that is not valid UTF-8; replace substitutes such bytes, so a
    // server's bad text still yields an answer. The -1 keeps the JSON on one line.
    return {true, value.dump(-1, ' ', false, json::error_handler_t::replace)};
}

CommandAnswer update_failure(std::string_view what, std::string_view why) {
    platform::trace_error("update: {}: {}", what, why);
    return {false, fmt::format("{}: {}", what, why)};
}

// Unlike update_failure, this writes nothing to the trace.
CommandAnswer update_operation_unavailable(std::string_view operation) {
    return {false, fmt::format("plugin:updater|{} is not available", operation)};
}

// Adds the time the declared length needs at the slowest rate to head, capped at ceiling. With
// head 10 s, a rate of 1000 bytes per second and 2500 bytes declared, that is 10 s + 2 s + 500 ms
// = 12.5 s. An unknown or negative length gets the full ceiling.
std::chrono::milliseconds TransferDeadline::whole(std::optional<std::int64_t> declared) const {
    if (min_bytes_per_second <= 0) return head;
    if (!declared || *declared < 0) return ceiling;
    // In whole seconds first: a declared length near the largest number must not overflow.
    const std::int64_t seconds = *declared / min_bytes_per_second;
    // Returning here also keeps a huge count of seconds from overflowing when it is converted to
    // milliseconds below.
    if (seconds >= std::chrono::duration_cast<std::chrono::seconds>(ceiling).count())
        return ceiling;
    const auto transfer =
        std::chrono::seconds(seconds) +
        std::chrono::milliseconds((*declared % min_bytes_per_second) * 1000 / min_bytes_per_second);
    return std::min(ceiling, head + transfer);
}

TransferDeadline release_deadline(const UpdateSettings& settings) {
    // The rate of 0 makes whole() return head, whatever length the server declares.
    return {settings.release_deadline, settings.release_deadline, 0};
}

TransferDeadline package_deadline(const UpdateSettings& settings) {
    return {settings.package_deadline_base, settings.package_deadline_ceiling,
            settings.package_min_bytes_per_second};
}

std::string update_user_agent(const UpdateSettings& settings) {
    return fmt::format("{}-updater/{}", product_name, settings.current_version);
}

std::string invalid_url_failure(std::string_view url) {
    return fmt::format("not a valid URL: {}", url);
}

std::string connect_timeout_failure(std::chrono::milliseconds limit) {
    return fmt::format("no connection to the update server within {} ms", limit.count());
}

std::string silence_failure(std::chrono::milliseconds limit) {
    return fmt::format("the update server stopped answering for {} ms", limit.count());
}

std::string deadline_failure(std::chrono::milliseconds limit) {
    return fmt::format("the update server did not send its whole answer within {} ms",
                       limit.count());
}

std::string too_large_failure(std::int64_t limit) {
    return fmt::format("the answer is larger than {} bytes", limit);
}

std::string unreachable_failure(std::string_view why) {
    return fmt::format("the update server could not be reached: {}", why);
}

std::expected<void, std::string> check_body_length(std::optional<std::int64_t> declared,
                                                   std::int64_t received) {
    // More bytes than declared also pass; only a shortfall fails, such as 500 received of 1000.
    if (!declared || received >= *declared) return {};
    return std::unexpected(
        fmt::format("the download was cut short after {} of its {} bytes", received, *declared));
}

// The version is parsed up front, so an invalid one fails before any request; the parsed form is
// returned for the later comparison with the release.
std::expected<UpdateCheck, std::string> plan_check(const UpdateSettings& settings) {
    auto current = parse_semantic_version(settings.current_version);
    if (!current) return std::unexpected("the program's version is invalid");
    return UpdateCheck{
        endpoint_url(settings.endpoint, settings.current_version, "windows", "x86_64"),
        std::move(*current)};
}

// The outer result tells failure from success, the inner optional tells an offer from no update.
// The body is read only after the transfer and its status have passed.
std::expected<std::optional<UpdateOffer>, std::string> read_check_answer(
    const TransferOutcome& outcome, std::string_view body, const SemanticVersion& current) {
    if (!outcome) return std::unexpected(outcome.error());
    // Must come before the success test: 204 lies within 200 to 299, and its missing body would
    // otherwise be parsed as a release.
    if (*outcome == 204) return std::nullopt;
    if (!is_success(*outcome))
        return std::unexpected(fmt::format("the update server answered HTTP {}", *outcome));
    auto release = parse_release(body);
    if (!release) return std::unexpected(release.error());
    return decide_update(std::move(*release), current);
}

// A missing date or note is sent as null, so the page finds the same keys in each handle. The raw
// text is parsed with exceptions turned off.
json update_handle(const UpdateOffer& offer, std::string_view current_version, long long id) {
    const Release& release = offer.release;
    return {{"available", true},
            {"version", release.version_text},
            {"currentVersion", current_version},
            {"date", release.pub_date ? json(*release.pub_date) : json()},
            {"body", release.notes ? json(*release.notes) : json()},
            {"rawJson", json::parse(release.raw_json, nullptr, false)},
            {"rid", id}};
}

long long UpdateOffers::keep(UpdateOffer offer) {
    // Taking the id and storing the offer under one lock keeps two checks that end together from
    // sharing an id.
    const std::lock_guard lock(mutex_);
    const long long id = next_id_++;
    offers_.emplace(id, std::move(offer));
    return id;
}

std::optional<UpdateOffer> UpdateOffers::find(const json& args) const {
    const auto rid = args.find("rid");
    // A missing rid, or one that is text or a fraction, counts as an unknown handle; checking the
    // type first keeps get from throwing.
    if (rid == args.end() || !rid->is_number_integer()) return std::nullopt;
    const std::lock_guard lock(mutex_);
    const auto offer = offers_.find(rid->get<long long>());
    if (offer == offers_.end()) return std::nullopt;
    // Returns a copy, which stays valid after the lock is released.
    return offer->second;
}

CommandAnswer answer_check(UpdateOffers& offers, const UpdateSettings& settings,
                           const SemanticVersion& current, const TransferOutcome& outcome,
                           std::string_view body) {
    auto offer = read_check_answer(outcome, body, current);
    if (!offer) return update_failure(update_check_failed, offer.error());
    if (!*offer) return update_value(nullptr);
    // The offer is copied into the store because the handle below still reads it, and it is stored
    // first because the handle carries its id.
    const long long id = offers.keep(**offer);
    return update_value(update_handle(**offer, settings.current_version, id));
}

// Uses only what is already in memory: the kept offer, the configured key and the offer's
// signature. The parsed key and signature go into the result, so the later check of the package
// uses the very ones accepted here.
std::expected<UpdateDownload, std::string> plan_download(const UpdateOffers& offers,
                                                         const UpdateSettings& settings,
                                                         const json& args) {
    auto offer = offers.find(args);
    if (!offer) return std::unexpected("no update of this run has that handle");
    if (settings.public_key.empty()) return std::unexpected("this build has no update public key");
    auto key = parse_minisign_key(settings.public_key);
    if (!key) return std::unexpected(key.error());
    auto signature = parse_minisign_signature(offer->package.signature);
    if (!signature) return std::unexpected(signature.error());
    if (auto same = check_key_id(*key, *signature); !same) return std::unexpected(same.error());
    return UpdateDownload{std::move(*offer), *key, std::move(*signature)};
}

// The transfer's error comes first, then the status, then the disk, so an HTTP 404 is reported as
// such even when nothing was written.
std::expected<void, std::string> check_package_transfer(const TransferOutcome& outcome,
                                                        bool written) {
    if (!outcome) return std::unexpected(outcome.error());
    if (!is_success(*outcome))
        return std::unexpected(fmt::format("the package server answered HTTP {}", *outcome));
    if (!written) return std::unexpected(std::string(package_not_written));
    return {};
}

std::expected<platform::ProgramStart, std::string> prepare_update_installer(
    const UpdateDownload& download, const std::array<std::uint8_t, 64>& digest,
    const std::filesystem::path& package, const std::filesystem::path& folder,
    std::span<const std::string> own_arguments) {
    // Must stay ahead of prepare_installer, so that a package that fails its signature is neither
    // unpacked nor given a command line. The digest must be of this same package file.
    if (auto verified = verify_package(download, digest, package); !verified)
        return std::unexpected(verified.error());
    const auto installer = prepare_installer(package, folder);
    if (!installer) return std::unexpected(installer.error());
    return installer_command(installer->kind, platform::path_to_text(installer->path),
                             own_arguments, system_root());
}

void start_update_installer(const platform::ProgramStart& command, const UpdateSettings& settings,
                            const std::function<void()>& keep_folder,
                            const std::function<void(int)>& exit, const CommandResponder& answer) {
    // If the start fails, keep_folder is not called and the program keeps running.
    if (auto started = platform::current_opener().start(command); !started)
        return answer(update_failure(update_install_failed, started.error()));
    // Has to precede exit, which may not return. The callback may be empty.
    if (keep_folder) keep_folder();
    platform::trace("update: started {}", command.program);
    if (settings.exit_after_install) {
        if (exit) exit(0);
        // On this path the page gets no answer, because the program is meant to end.
        return;
    }
    answer(update_value(nullptr));
}

}  // namespace brindlow::shell
