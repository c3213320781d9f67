/*
 * Puts a thin SQLite VFS in front of the default one, so that xSync calls can be counted while all
 * file work still reaches the system layer. Constructing a SyncCount registers this VFS as the
 * default; a connection opened then gets its files through counted_open, which attaches a method
 * table whose entries forward to the wrapped file. The counter and the wrapped layer are
 * process-wide, so overlapping counts share one number and each new count resets it.
 */
#include "support/sync_count.hpp"

#include <sqlite3.h>

#include <atomic>
#include <stdexcept>

namespace brindlow::test {
namespace {

std::atomic<int> g_syncs{0};
sqlite3_vfs* g_system = nullptr;  // the layer every call is passed on to

// Our file first, the system layer's file right behind it in the same block.
struct CountedFile {
    sqlite3_file base;
};

// Adding 1 to a CountedFile pointer steps over our header: where that is 8 bytes, the system's
// file starts at byte 8 of the block SQLite allocated.
sqlite3_file* inner(sqlite3_file* file) {
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<CountedFile*>(file) + 1);
}

int counted_close(sqlite3_file* f) {
    return inner(f)->pMethods->xClose(inner(f));
}
int counted_read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    return inner(f)->pMethods->xRead(inner(f), buffer, amount, offset);
}
int counted_write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    return inner(f)->pMethods->xWrite(inner(f), buffer, amount, offset);
}
int counted_truncate(sqlite3_file* f, sqlite3_int64 size) {
    return inner(f)->pMethods->xTruncate(inner(f), size);
}
int counted_sync(sqlite3_file* f, int flags) {
    // Counted before forwarding, so a sync that fails is included too.
    ++g_syncs;
    return inner(f)->pMethods->xSync(inner(f), flags);
}
int counted_file_size(sqlite3_file* f, sqlite3_int64* size) {
    return inner(f)->pMethods->xFileSize(inner(f), size);
}
int counted_lock(sqlite3_file* f, int level) {
    return inner(f)->pMethods->xLock(inner(f), level);
}
int counted_unlock(sqlite3_file* f, int level) {
    return inner(f)->pMethods->xUnlock(inner(f), level);
}
int counted_check_reserved(sqlite3_file* f, int* out) {
    return inner(f)->pMethods->xCheckReservedLock(inner(f), out);
}
int counted_file_control(sqlite3_file* f, int op, void* arg) {
    return inner(f)->pMethods->xFileControl(inner(f), op, arg);
}
int counted_sector_size(sqlite3_file* f) {
    return inner(f)->pMethods->xSectorSize(inner(f));
}
int counted_device(sqlite3_file* f) {
    return inner(f)->pMethods->xDeviceCharacteristics(inner(f));
}
int counted_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return inner(f)->pMethods->xShmMap(inner(f), region, size, extend, out);
}
int counted_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return inner(f)->pMethods->xShmLock(inner(f), offset, n, flags);
}
void counted_shm_barrier(sqlite3_file* f) {
    inner(f)->pMethods->xShmBarrier(inner(f));
}
int counted_shm_unmap(sqlite3_file* f, int remove) {
    return inner(f)->pMethods->xShmUnmap(inner(f), remove);
}
int counted_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    return inner(f)->pMethods->xFetch(inner(f), offset, amount, out);
}
int counted_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
    return inner(f)->pMethods->xUnfetch(inner(f), offset, page);
}

// Version 3 tells SQLite that the shared-memory (xShm*) and xFetch/xUnfetch entries are present.
// The order must match the fields of sqlite3_io_methods.
const sqlite3_io_methods kCountedMethods = {
    3,
    counted_close,
    counted_read,
    counted_write,
    counted_truncate,
    counted_sync,
    counted_file_size,
    counted_lock,
    counted_unlock,
    counted_check_reserved,
    counted_file_control,
    counted_sector_size,
    counted_device,
    counted_shm_map,
    counted_shm_lock,
    counted_shm_barrier,
    counted_shm_unmap,
    counted_fetch,
    counted_unfetch,
};

int counted_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                 int* out_flags) {
    // SQLite calls xClose after a failed open if pMethods is set, so it stays null until the
    // system layer has set its own.
    file->pMethods = nullptr;
    const int rc = g_system->xOpen(g_system, name, inner(file), flags, out_flags);
    // Without methods the system layer opened nothing, and SQLite will not close it.
    if (inner(file)->pMethods != nullptr) file->pMethods = &kCountedMethods;
    return rc;
}

// Never freed: a connection opened through it may outlive the count.
sqlite3_vfs* counted_vfs() {
    // Built on the first call from a copy of *g_system, which must be set by then. Methods other
    // than xOpen stay the system's own.
    static sqlite3_vfs* vfs = [] {
        auto* made = new sqlite3_vfs(*g_system);
        made->pNext = nullptr;
        made->zName = "brindlow-sync-count";
        // SQLite allocates szOsFile bytes per file, so this must cover both parts: 8 + 120 gives
        // 128.
        made->szOsFile = static_cast<int>(sizeof(CountedFile)) + g_system->szOsFile;
        made->xOpen = counted_open;
        return made;
    }();
    return vfs;
}

}  // namespace

SyncCount::SyncCount() {
    // Looked up only once: while a count is alive the default is our own VFS, and wrapping that
    // would make counted_open call itself.
    if (g_system == nullptr) g_system = sqlite3_vfs_find(nullptr);
    if (g_system == nullptr || sqlite3_vfs_register(counted_vfs(), 1) != SQLITE_OK) {
        throw std::runtime_error("cannot count syncs");
    }
    g_syncs = 0;
}

SyncCount::~SyncCount() {
    // Makes the system layer the default again. Ours stays registered, and connections already
    // opened through it keep counting.
    sqlite3_vfs_register(g_system, 1);
}

int SyncCount::syncs() const {
    return g_syncs.load();
}

}  // namespace brindlow::test
