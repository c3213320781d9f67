#pragma once
// Counts the syncs SQLite asks of the disk: while alive, connections opened afterwards go through
// a file layer that passes everything to the system's own and counts its syncs. What a crash
// keeps depends on which commits were synced before which file work, and this shows it.

namespace brindlow::test {

class SyncCount {
public:
    SyncCount();
    ~SyncCount();
    SyncCount(const SyncCount&) = delete;
    SyncCount& operator=(const SyncCount&) = delete;

    // Syncs of every file of the counted connections since the count began.
    int syncs() const;
};

}  // namespace brindlow::test
