#include "core/intake/archive_import.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <vector>

#include "core/intake/archive.hpp"
#include "core/intake/install_presence.hpp"
#include "core/intake/library_folder.hpp"
#include "core/intake/mod_info.hpp"
#include "core/storage/file_helpers.hpp"
#include "core/storage/mod_rows.hpp"
#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"

namespace brindlow::intake {

namespace fs = std::filesystem;
using platform::EntryKind;

namespace {

std::unexpected<std::string> failure(std::string text) {
    return std::unexpected(std::move(text));
}

bool stands(const fs::path& path) {
    return platform::entry_kind(path, false) != EntryKind::missing;
}

// Drops a holding folder once nothing is left in it.
void drop_if_empty(const fs::path& folder) {
    auto entries = platform::list_dir(folder);
    if (entries && entries->empty()) (void)platform::remove_tree(folder);
}

// A replacement cut short between its two renames leaves the old copy in the outgoing folder and
// nothing at its place: put it back. Copies whose place is filled again are stale.
Result<> recover_interrupted_swaps(const fs::path& root) {
    const fs::path outgoing = root / kOutgoingDirName;
    if (platform::entry_kind(outgoing, false) == EntryKind::directory) {
        auto entries = platform::list_dir(outgoing);
        if (!entries) return failure(fmt::format("Failed to remove dir: {}", entries.error()));
        for (const auto& entry : *entries) {
            const fs::path place = root / entry.path.filename();
            auto done = stands(place) ? platform::remove_entry(entry.path)
                                      : platform::rename_no_replace(entry.path, place);
            if (!done) return failure(fmt::format("Failed to remove dir: {}", done.error()));
        }
    }
    if (auto removed = platform::remove_entry(root / kIncomingDirName); !removed) {
        return failure(fmt::format("Failed to remove dir: {}", removed.error()));
    }
    return {};
}

// The library folder must not be another mod's: folder names can collide ("a_b" + "c" and
// "a" + "b_c"), and replacing it would delete that mod's files.
Result<> refuse_foreign_folder(storage::Connection& db, const ModInfo& info,
                               const fs::path& library_folder) {
    auto mods = storage::list_mods(db);
    if (!mods) return failure(mods.error().message);
    for (const auto& mod : *mods) {
        if (mod.name == info.name && mod.version == info.version) continue;
        if (platform::same_components(platform::path_from_text(mod.local_path), library_folder)) {
            return failure(
                fmt::format("Library folder {} already belongs to mod {} version {} (id {})",
                            platform::path_to_text(library_folder), mod.name, mod.version, mod.id));
        }
    }
    return {};
}

// A file or a link where the mod's folder goes is the user's, not an older copy of this mod:
// replacing it would delete it (or what the link leads to would be taken for the mod).
Result<> refuse_non_folder(const fs::path& library_folder) {
    const EntryKind kind = platform::entry_kind(library_folder, false);
    if (kind == EntryKind::missing || kind == EntryKind::directory) return {};
    return failure(fmt::format(
        "Library folder {} is taken by a {} that is not a mod folder; move "
        "it away and add the mod again",
        platform::path_to_text(library_folder), kind == EntryKind::symlink ? "link" : "file"));
}

// One database step, or the injected error when its fault point is armed.
template <typename Step>
auto db_step(std::string_view point, Step&& step) -> decltype(step()) {
    if (auto fault = platform::fault::check(point)) {
        return std::unexpected(storage::DbError{SQLITE_ERROR, *fault});
    }
    return step();
}

// Replaces the rows of this name and version by the new one, inside the caller's transaction.
Result<> replace_rows(storage::Connection& db, const storage::ModRecord& record) {
    auto existing = db_step("resolve_mod.find", [&] {
        return storage::find_mod_by_name_version(db, record.name, record.version);
    });
    if (!existing) return failure(existing.error().message);
    if (*existing) {
        auto deleted = db_step("resolve_mod.delete", [&] {
            return storage::delete_mod_by_name_version(db, record.name, record.version);
        });
        if (!deleted) {
            return failure(fmt::format("Failed to delete from db: {}", deleted.error().message));
        }
    }
    auto inserted = db_step("resolve_mod.insert", [&] { return storage::insert_mod(db, record); });
    if (!inserted)
        return failure(fmt::format("Failed to insert mod: {}", inserted.error().message));
    return {};
}

// Puts the unpacked mod in place of its library folder only together with its row, so a failure
// at any step leaves either the old mod or the new one, whole. A mod whose folder neither holds nor
// lies inside another mod's folder is moved out of the scratch folder (the scratch folder lies in
// the library root, so this is a rename); otherwise it is copied, since the other mod still needs
// the files.
Result<> add_mod(storage::AppState& state, const fs::path& root, const fs::path& mod_info_file,
                 bool movable) {
    auto text = read_trimmed_text(mod_info_file);
    if (!text) return failure(fmt::format("Failed to read modinfo file: {}", text.error()));
    auto info = read_mod_info(*text);
    if (!info) return failure(info.error());
    const fs::path source = mod_info_file.parent_path();
    auto folder_name = library_dir_name(*info);
    if (!folder_name) return failure(folder_name.error());

    const fs::path library_folder = root / platform::path_from_text(*folder_name);
    if (auto refused = refuse_foreign_folder(state.shared_db, *info, library_folder); !refused) {
        return refused;
    }
    if (auto refused = refuse_non_folder(library_folder); !refused) return refused;
    // The old row's install record would be left to a mod id that no longer exists; an install
    // of the old copy running meanwhile would be left so too.
    auto locks = lock_library_copies(state, info->name, info->version);
    if (!locks) return failure(std::move(locks.error()));
    if (auto refused = refuse_replacing_present_mod(state, info->name, info->version); !refused) {
        return refused;
    }
    if (auto recovered = recover_interrupted_swaps(root); !recovered) return recovered;

    const fs::path incoming_root = root / kIncomingDirName;
    const fs::path outgoing_root = root / kOutgoingDirName;
    const fs::path incoming = incoming_root / platform::path_from_text(*folder_name);
    const fs::path outgoing = outgoing_root / platform::path_from_text(*folder_name);
    const auto tidy = [&] {
        (void)platform::remove_entry(incoming_root);
        drop_if_empty(outgoing_root);
    };

    // The tree that goes into the library: the unpacked folder itself, or a copy of it.
    const fs::path placed_tree = movable ? source : incoming;
    if (!movable) {
        if (auto created = platform::create_directories(incoming); !created) {
            tidy();
            return failure(fmt::format("Failed to create dir: {}", created.error()));
        }
        if (auto copied = storage::copy_dir_recursive(source, incoming); !copied) {
            tidy();
            return failure(fmt::format("Failed to copy file: {} ; {}",
                                       platform::path_to_text(source), copied.error()));
        }
    }

    storage::ModRecord record;
    record.name = info->name;
    record.display_name = info->display_name;
    record.description = info->description;
    record.author = info->author;
    record.version = info->version;
    record.local_path = platform::path_to_text(library_folder);

    storage::Connection& db = state.shared_db;
    if (auto begun = storage::begin_immediate(db); !begun) {
        tidy();
        return failure(begun.error().message);
    }
    const auto abandon = [&](std::string error) -> Result<> {
        storage::rollback_quietly(db);
        tidy();
        return failure(std::move(error));
    };
    if (auto replaced = replace_rows(db, record); !replaced) return abandon(replaced.error());

    const bool had_old = stands(library_folder);
    if (had_old) {
        if (auto made = platform::create_directories(outgoing_root); !made) {
            return abandon(fmt::format("Failed to remove dir: {}", made.error()));
        }
        if (auto moved = platform::rename_no_replace(library_folder, outgoing); !moved) {
            return abandon(fmt::format("Failed to remove dir: {}", moved.error()));
        }
    }
    const auto put_old_back = [&] {
        if (had_old) (void)platform::rename_no_replace(outgoing, library_folder);
    };
    if (auto placed = platform::rename_no_replace(placed_tree, library_folder); !placed) {
        put_old_back();
        return abandon(fmt::format("Failed to create dir: {}", placed.error()));
    }

    auto committed = db_step("resolve_mod.commit", [&] { return storage::commit(db); });
    if (!committed) {
        // The new row is gone with the transaction, so its folder goes too.
        (void)platform::rename_no_replace(library_folder, placed_tree);
        put_old_back();
        return abandon(fmt::format("Failed to insert mod: {}", committed.error().message));
    }
    if (had_old) (void)platform::remove_entry(outgoing);
    tidy();
    return {};
}

Result<> extract(ArchiveKind kind, const std::string& archive, const std::string& destination) {
    switch (kind) {
        case ArchiveKind::zip:
            return extract_zip(archive, destination);
        case ArchiveKind::rar:
            return extract_rar(archive, destination);
        case ArchiveKind::seven_zip:
            return extract_7z(archive, destination);
    }
    return failure("unknown archive kind");
}

// Whether no other mod's folder lies inside this one or holds it.
bool stands_alone(const fs::path& folder, const std::vector<fs::path>& mod_infos) {
    for (const auto& other : mod_infos) {
        const fs::path other_folder = other.parent_path();
        if (platform::same_components(other_folder, folder)) continue;
        if (platform::starts_with_components(other_folder, folder) ||
            platform::starts_with_components(folder, other_folder)) {
            return false;
        }
    }
    return true;
}

Result<> add_unpacked(storage::AppState& state, ArchiveKind kind, const std::string& path,
                      const fs::path& root, const fs::path& scratch) {
    auto canonical_root = storage::ensure_dir(root);
    if (!canonical_root) {
        return failure(fmt::format("Failed to create Mods dir: {}", canonical_root.error()));
    }
    if (auto extracted = extract(kind, path, platform::path_to_text(scratch)); !extracted) {
        return failure(fmt::format("IO Error: {}", extracted.error()));
    }
    const auto mod_infos = storage::find_files_named(scratch, kModInfoFileName);
    if (mod_infos.empty()) return failure("Failed to find ModInfo.xml");
    for (const auto& mod_info : mod_infos) {
        const bool movable = stands_alone(mod_info.parent_path(), mod_infos);
        if (auto added = add_mod(state, *canonical_root, mod_info, movable); !added) return added;
    }
    return {};
}

}  // namespace

Result<> resolve_mod(storage::AppState& state, const std::string& path) {
    if (!state.inited) return failure(std::string(storage::kStateNotInited));
    if (!platform::path_exists(platform::path_from_text(path))) {
        return failure(fmt::format("path {} does not exist", path));
    }
    const auto kind = archive_kind(path);
    if (!kind) return failure(fmt::format("cant resolve file: {}", path));
    auto checked = *kind == ArchiveKind::zip ? check_zip_archive(path) : check_archive_file(path);
    if (!checked) return failure(fmt::format("Failed to resolve mod: {}", checked.error()));

    auto root_text = resolve_library_path(state);
    if (!root_text) return failure(root_text.error());
    const fs::path root = platform::path_from_text(*root_text);
    auto scratch = storage::fresh_temp_dir(root);
    if (!scratch) return failure(fmt::format("Failed to create temp dir: {}", scratch.error()));
    // The unpacked archive is not kept, whatever the outcome: a large mod would otherwise hold its
    // size twice on the disk until the next add.
    auto added = add_unpacked(state, *kind, path, root, *scratch);
    (void)storage::fresh_temp_dir(root);
    return added;
}

}  // namespace brindlow::intake
