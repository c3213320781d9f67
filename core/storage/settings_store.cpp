#include "core/storage/settings_store.hpp"

#include <fmt/format.h>
#include <leveldb/db.h>
#include <leveldb/options.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "core/storage/data_folder.hpp"
#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"
#include "platform/text.hpp"
#include "platform/trace.hpp"

namespace brindlow::storage {

namespace {

// The store stays open from its first use to the end of the process (or until the data folder
// changes): LevelDB writes and syncs a new log and manifest on every open, which every command
// paid several times over. LevelDB's folder lock is per process, so this process still never holds
// two handles, and another process that finds the store held fails at once. Every operation takes
// this lock from its open to its close, so operations of this process never interleave.
std::mutex g_store_mutex;
std::atomic<std::thread::id> g_store_owner{};

struct OpenStore {
    std::string path;
    long process = 0;  // a child forked from this process must not use the parent's handle
    leveldb::DB* db = nullptr;
};
// Never destroyed: closing LevelDB while the program's last threads end is not worth the risk, and
// every write was synced before its call returned.
OpenStore& open_store() {
    static auto* store = new OpenStore;
    return *store;
}

void close_open_store(OpenStore& store) {
    if (store.process == platform::current_process_id()) {
        delete store.db;  // LevelDB releases its folder lock here
    }
    // In a forked child the handle and its background thread belong to the parent: left alone.
    store.db = nullptr;
    store.path.clear();
}

constexpr std::string_view kExePathKey = "exe_path";
constexpr std::string_view kModsPathKey = "mods_path";
constexpr std::string_view kLibraryPathKey = "library_path";
constexpr std::string_view kOnceInitedKey = "once_inited";

leveldb::Slice slice(std::string_view text) {
    return {text.data(), text.size()};
}

}  // namespace

struct KvStore::Impl {
    std::unique_lock<std::mutex> lock;
    leveldb::DB* db = nullptr;  // the process's open store

    ~Impl() {
        if (lock.owns_lock()) {
            g_store_owner.store(std::thread::id{});
            lock.unlock();
        }
    }
};

KvStore::KvStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
KvStore::KvStore(KvStore&&) noexcept = default;
KvStore& KvStore::operator=(KvStore&&) noexcept = default;
KvStore::~KvStore() = default;

std::string KvError::text() const {
    switch (kind) {
        case Kind::UnusableKey:
            return "Unusable Key";
        case Kind::UnableGetData:
            return fmt::format("Unable to get data: {}", detail);
        case Kind::UnableSaveData:
            return fmt::format("Unable to save data: {}", detail);
        case Kind::OtherError:
            break;
    }
    return fmt::format("Some other error: {}", detail);
}

namespace {

constexpr std::string_view kClosedAfterFailure = "settings store was closed after a failure";

// A store that failed a read or a write is closed, so the next operation opens it afresh.
Error failed(KvStore& store, const leveldb::Status& status) {
    close_open_store(open_store());
    store.impl().db = nullptr;
    return Error(ErrorKind::io, status.ToString());
}

// The stored value, none for a missing key; a value that is not UTF-8 is an error.
Result<std::optional<std::string>> get_value(KvStore& store, std::string_view key) {
    if (store.impl().db == nullptr)
        return fail_with(ErrorKind::io, std::string(kClosedAfterFailure));
    std::string value;
    const leveldb::Status status = store.impl().db->Get(leveldb::ReadOptions{}, slice(key), &value);
    if (status.IsNotFound()) return std::optional<std::string>{};
    if (!status.ok()) return std::unexpected(failed(store, status));
    if (!platform::is_valid_utf8(value)) {
        return fail_with(ErrorKind::corrupt,
                         fmt::format("stored value of key '{}' is not valid UTF-8", key));
    }
    return std::optional<std::string>{std::move(value)};
}

Result<> put_value(KvStore& store, std::string_view key, std::string_view value) {
    if (auto fault = platform::fault::check("settings.write")) return std::unexpected(*fault);
    if (store.impl().db == nullptr)
        return fail_with(ErrorKind::io, std::string(kClosedAfterFailure));
    leveldb::WriteOptions options;
    options.sync = true;
    const leveldb::Status status = store.impl().db->Put(options, slice(key), slice(value));
    if (!status.ok()) return std::unexpected(failed(store, status));
    return {};
}

Result<std::string> load_text(std::string_view key) {
    auto store = open_kv_db();
    if (!store) return std::unexpected(store.error());
    return read_kv_string(*store, key);
}

Result<> save_text(std::string_view key, std::string_view value) {
    auto store = open_kv_db();
    if (!store) return std::unexpected(store.error());
    return write_kv_string(*store, key, value);
}

// One read for the manifest: a missing key is the empty text, any other failure is returned.
Result<std::string> load_for_manifest(std::string_view key) {
    auto store = open_kv_db();
    if (!store) return std::unexpected(store.error());
    auto value = get_value(*store, key);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::string{};
    platform::trace("load value : {}", **value);
    return std::move(**value);
}

std::string without_line_breaks(std::string text) {
    std::erase(text, '\n');
    std::erase(text, '\r');
    return text;
}

}  // namespace

Result<KvStore> open_kv_db() {
    if (g_store_owner.load() == std::this_thread::get_id()) {
        return fail_with(ErrorKind::refused, "settings store is already open on this thread");
    }
    auto impl = std::make_unique<KvStore::Impl>();
    impl->lock = std::unique_lock<std::mutex>(g_store_mutex);
    g_store_owner.store(std::this_thread::get_id());
    if (auto fault = platform::fault::check("settings.open")) return std::unexpected(*fault);

    OpenStore& open = open_store();
    const std::string path = kv_db_path();
    if (open.db != nullptr &&
        (open.path != path || open.process != platform::current_process_id())) {
        close_open_store(open);
    }
    if (open.db == nullptr) {
        leveldb::Options options;
        options.create_if_missing = true;
        leveldb::DB* raw = nullptr;
        const leveldb::Status status = leveldb::DB::Open(options, path, &raw);
        if (!status.ok()) return fail_with(ErrorKind::io, status.ToString());
        open = OpenStore{path, platform::current_process_id(), raw};
    }
    impl->db = open.db;
    return KvStore(std::move(impl));
}

void close_settings_store() {
    const std::lock_guard lock(g_store_mutex);
    close_open_store(open_store());
}

Result<std::string> read_kv_string(KvStore& store, std::string_view key) {
    auto value = get_value(store, key);
    if (!value) return std::unexpected(value.error());
    if (!*value) {
        return fail_with(ErrorKind::not_found,
                         fmt::format("Key '{}' not found in the database.", key));
    }
    platform::trace("load value : {}", **value);
    return std::move(**value);
}

Result<> write_kv_string(KvStore& store, std::string_view key, std::string_view value) {
    if (auto written = put_value(store, key, value); !written) return written;
    platform::trace("save value : {}", value);
    return {};
}

Result<std::string> load_exe_path() {
    return load_text(kExePathKey);
}

Result<> save_exe_path(std::string_view value) {
    if (auto saved = save_text(kExePathKey, value); !saved) return saved;
    (void)sync_cleanup_manifest();
    return {};
}

Result<std::string> load_mods_path() {
    return load_text(kModsPathKey);
}

Result<> save_mods_path(std::string_view value) {
    return save_text(kModsPathKey, value);
}

Result<> save_library_path(std::string_view value) {
    if (auto saved = save_text(kLibraryPathKey, value); !saved) return saved;
    (void)sync_cleanup_manifest();
    return {};
}

Result<bool> load_once_inited() {
    auto text = load_text(kOnceInitedKey);
    if (!text) return std::unexpected(text.error());
    if (*text == "true") return true;
    if (*text == "false") return false;
    return fail_with(ErrorKind::corrupt, "provided string was not `true` or `false`");
}

Result<> save_once_inited(bool inited) {
    return save_text(kOnceInitedKey, inited ? "true" : "false");
}

Result<std::string> load_kv_value(std::string_view key) {
    if (key == kExePathKey || key == kOnceInitedKey) {
        return fail_with(ErrorKind::refused, KvError::unusable_key().text());
    }
    auto store = open_kv_db();
    if (!store) return std::unexpected(store.error());
    auto value = get_value(*store, key);
    if (!value) return std::unexpected(value.error());
    if (!*value) {
        return fail_with(ErrorKind::not_found, KvError::unable_get_data(std::string(key)).text());
    }
    platform::trace("load value : {}", **value);
    return std::move(**value);
}

Result<> save_kv_value(std::string_view key, std::string_view value) {
    {
        auto store = open_kv_db();
        if (!store) return std::unexpected(store.error());
        if (auto written = put_value(*store, key, value); !written) return written;
        platform::trace("save map : {}-{}", key, value);
    }
    if (key == kLibraryPathKey) (void)sync_cleanup_manifest();
    return {};
}

Result<> sync_cleanup_manifest() {
    auto exe_path = load_for_manifest(kExePathKey);
    if (!exe_path) return std::unexpected(exe_path.error());
    auto library_path = load_for_manifest(kLibraryPathKey);
    if (!library_path) return std::unexpected(library_path.error());

    const auto folder = platform::path_from_text(kv_db_path()).parent_path();
    if (auto created = platform::create_directories(folder); !created) return created;
    const auto file = folder / kCleanupManifestName;
    const std::string content = fmt::format("[cleanup]\nexe_path={}\nlibrary_path={}\n",
                                            without_line_breaks(std::move(*exe_path)),
                                            without_line_breaks(std::move(*library_path)));

    errno = 0;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (out) out.close();
    if (!out) {
        const int code = errno != 0 ? errno : EIO;
        return fail_with(ErrorKind::io,
                         fmt::format("failed to write {}: {}", platform::path_to_text(file),
                                     platform::system_error_text(code)));
    }
    return {};
}

}  // namespace brindlow::storage
