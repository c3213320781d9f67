#pragma once
// The settings store: text values under text keys in a LevelDB folder `<data folder>/kv_db`,
// opened on first use and kept open for the life of the process. Writes reach the disk before the
// call returns. Beside it, the cleanup manifest `uninstall_cleanup.ini` repeats the game executable
// and the library root for the uninstaller.
//
// Inside this process every operation, from open to close, runs under one lock, so two commands
// wait for each other; another process finds the store held and fails at once.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace brindlow::storage {

struct KvError {
    enum class Kind { UnusableKey, UnableGetData, UnableSaveData, OtherError };
    Kind kind = Kind::OtherError;
    std::string detail;  // the key, the text, or the inner error's text

    static KvError unusable_key() { return {Kind::UnusableKey, {}}; }
    static KvError unable_get_data(std::string key) {
        return {Kind::UnableGetData, std::move(key)};
    }
    static KvError unable_save_data(std::string text) {
        return {Kind::UnableSaveData, std::move(text)};
    }
    static KvError other_error(std::string inner) { return {Kind::OtherError, std::move(inner)}; }

    std::string text() const;
};

inline constexpr std::string_view kCleanupManifestName = "uninstall_cleanup.ini";

// An open settings store. Holding one keeps every other settings operation of this process
// waiting; a second open on the same thread is refused rather than deadlocking.
class KvStore {
  public:
    struct Impl;  // defined where the store is opened; nothing else can make one

    explicit KvStore(std::unique_ptr<Impl> impl);
    KvStore(KvStore&&) noexcept;
    KvStore& operator=(KvStore&&) noexcept;
    ~KvStore();

    Impl& impl() { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

// Fault points: "settings.open", "settings.write". Opens the store of the current data folder on
// first use; a store left open for another data folder is closed first. Error kinds: a second
// open on one thread is `refused`, a store that cannot be opened, read or written is `io`, a
// stored value that is not UTF-8 or not a boolean is `corrupt`.
Result<KvStore> open_kv_db();
// Closes the store kept open by this process; the next operation opens it again. For a data
// folder that is about to be deleted (tests), or a process that wants its files closed.
void close_settings_store();
// "Key '{}' not found in the database." (`not_found`) for a missing key; prints
// "load value : {}".
Result<std::string> read_kv_string(KvStore& store, std::string_view key);
// Replaces the value and syncs it to disk; prints "save value : {}".
Result<> write_kv_string(KvStore& store, std::string_view key, std::string_view value);

Result<std::string> load_exe_path();
// Rewrites the cleanup manifest after a successful save; a failure of that is ignored.
Result<> save_exe_path(std::string_view value);
Result<std::string> load_mods_path();
Result<> save_mods_path(std::string_view value);
// Rewrites the cleanup manifest after a successful save; a failure of that is ignored.
Result<> save_library_path(std::string_view value);

Result<bool> load_once_inited();
Result<> save_once_inited(bool inited);

// Any key but `exe_path` and `once_inited` ("Unusable Key", `refused`); a missing key is
// "Unable to get data: <key>" (`not_found`).
Result<std::string> load_kv_value(std::string_view key);
// Any key; prints "save map : <key>-<value>" and, for `library_path`, rewrites the cleanup
// manifest (ignoring a failure of that).
Result<> save_kv_value(std::string_view key, std::string_view value);

// Writes "[cleanup]\nexe_path=...\nlibrary_path=...\n" next to the store, line breaks removed
// from the values. A missing key gives an empty value; a store that cannot be opened or read
// fails the call and leaves the file as it was.
Result<> sync_cleanup_manifest();

}  // namespace brindlow::storage
