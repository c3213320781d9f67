#include "core/intake/archive_import.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "core/intake/archive.hpp"
#include "core/intake/install_presence.hpp"
#include "core/intake/library_folder.hpp"
#include "core/intake/mod_info.hpp"
#include "core/intake/scratch_folder.hpp"
#include "core/storage/file_helpers.hpp"
#include "core/storage/mod_rows.hpp"
#include "core/storage/set_rows.hpp"
#include "platform/fault.hpp"
#include "platform/file_content.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"
#include "platform/text.hpp"

namespace brindlow::intake {

namespace fs = std::filesystem;
using platform::EntryKind;

namespace {

// Inside an add's scratch folder: the unpacked archive, copies of nested mods, and the folders its
// replacements move out of the way until their rows are stored.
constexpr std::string_view kUnpackedDirName = "unpacked";
constexpr std::string_view kIncomingDirName = "incoming";
constexpr std::string_view kMovedOutDirName = "outgoing";
constexpr std::string_view kWithdrawnDirName = "withdrawn";
// Written before a replacement's first rename, so that the start after a kill can tell whether its
// rows were stored and what to put back.
constexpr std::string_view kPlacingNoteName = "placing";
constexpr std::string_view kAddFolderPrefix = "add-";
// A copy of the mod added meanwhile by another add means taking the locks again; this often in a
// row, the library is being changed faster than the add can follow.
constexpr int kLockRounds = 8;

std::unexpected<std::string> failure(std::string text) {
    return std::unexpected(std::move(text));
}

bool stands(const fs::path& path) {
    return platform::entry_kind(path, false) != EntryKind::missing;
}

bool names_folder(const storage::ModRecord& mod, const fs::path& folder) {
    return platform::same_components(platform::path_from_text(mod.local_path), folder);
}

// Names this process's add folders apart from those of an earlier run, which a start may remove
// while adds of its own are running. A forked child is a run of its own.
std::string run_token() {
    static std::mutex mutex;
    static long owner = -1;
    static std::string token;
    const std::lock_guard lock(mutex);
    if (owner != platform::current_process_id()) {
        owner = platform::current_process_id();
        std::random_device random;
        token = fmt::format("{:08x}{:08x}", random(), random());
    }
    return token;
}

std::string next_add_folder_name() {
    static std::atomic<unsigned long long> count{0};
    return fmt::format("{}{}-{}", kAddFolderPrefix, run_token(), ++count);
}

// ---- The placing note -------------------------------------------------------------------------

struct PlacingNote {
    std::string folder_name;            // of the place, in the library root
    std::int64_t new_id = 0;            // the row that is stored with the new folder
    std::vector<std::int64_t> old_ids;  // the rows it replaces
    bool place_taken = false;           // something stood at the place and was moved out
};

Result<> write_placing_note(const fs::path& work, const PlacingNote& note) {
    std::string text = fmt::format("place {}\nnew {}\n", note.folder_name, note.new_id);
    for (const std::int64_t id : note.old_ids) text += fmt::format("old {}\n", id);
    if (note.place_taken) text += "taken\n";
    return platform::write_file_content(work / kPlacingNoteName, text);
}

std::optional<std::int64_t> parse_id(std::string_view text) {
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
}

// Nothing when the note is missing or was cut short: the renames come only after it is whole.
std::optional<PlacingNote> read_placing_note(const fs::path& work) {
    auto text = platform::read_file_content(work / kPlacingNoteName);
    if (!text) return std::nullopt;
    PlacingNote note;
    bool has_new = false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (line.starts_with("place ")) {
            note.folder_name = std::string(line.substr(6));
        } else if (line.starts_with("new ")) {
            const auto id = parse_id(line.substr(4));
            if (!id) return std::nullopt;
            note.new_id = *id;
            has_new = true;
        } else if (line.starts_with("old ")) {
            const auto id = parse_id(line.substr(4));
            if (!id) return std::nullopt;
            note.old_ids.push_back(*id);
        } else if (line == "taken") {
            note.place_taken = true;
        }
    }
    if (note.folder_name.empty() || !has_new) return std::nullopt;
    return note;
}

// ---- Where one mod goes -----------------------------------------------------------------------

std::string trimmed(std::string_view text) {
    return std::string(platform::trim_white_space(text));
}

bool is_same_mod(const ModInfo& info, const ModInfo& wanted) {
    return trimmed(info.name) == wanted.name && trimmed(info.version) == wanted.version;
}

// A folder at the place that no row names is this mod's own earlier copy (an add cut short before
// its row was stored) when its ModInfo.xml names the same mod.
bool holds_same_mod(const fs::path& folder, const ModInfo& wanted) {
    auto text = read_trimmed_text(folder / kModInfoFileName);
    if (!text) return false;
    auto found = read_mod_info(*text);
    return found && is_same_mod(*found, wanted);
}

struct Placement {
    bool place_taken = false;
    std::vector<fs::path> moved_out;  // the folders that make room: the place, the copies' own
};

// What replacing the library's copies of the mod (`copies`, rows of the same trimmed name and
// version) with a folder at `place` moves out of the way, or why it may not: the place holds a
// file or a link, another mod's folder, or a folder that is not one of the library's.
Result<Placement> plan_placement(storage::Connection& db, const fs::path& root,
                                 const ModInfo& wanted, const fs::path& place,
                                 const std::vector<storage::ModRecord>& copies) {
    const std::string place_text = platform::path_to_text(place);
    const EntryKind kind = platform::entry_kind(place, false);
    if (kind != EntryKind::missing && kind != EntryKind::directory) {
        return failure(fmt::format(
            "Library folder {} is taken by a {} that is not a mod folder; move it away and add "
            "the mod again",
            place_text, kind == EntryKind::symlink ? "link" : "file"));
    }
    // Folder names can collide ("a_b" + "c" and "a" + "b_c"): another mod's folder stays its own.
    auto mods = storage::list_mods(db);
    if (!mods) return failure(mods.error().message);
    bool named = false;
    for (const auto& mod : *mods) {
        if (!names_folder(mod, place)) continue;
        if (!is_same_mod(ModInfo{mod.name, {}, {}, {}, mod.version}, wanted)) {
            return failure(
                fmt::format("Library folder {} already belongs to mod {} version {} (id {})",
                            place_text, mod.name, mod.version, mod.id));
        }
        named = true;
    }
    if (kind == EntryKind::directory && !named && !holds_same_mod(place, wanted)) {
        return failure(fmt::format(
            "Library folder {} is not a folder of the library; move it away and add the mod again",
            place_text));
    }

    Placement plan;
    plan.place_taken = kind == EntryKind::directory;
    if (plan.place_taken) plan.moved_out.push_back(place);
    // A copy kept under another folder name (its name or version spelled with other blanks) goes
    // with its row, when it is one of the library root's folders.
    for (const auto& copy : copies) {
        auto folder = resolve_managed_mod_dir(copy.local_path, platform::path_to_text(root));
        if (!folder || platform::entry_kind(*folder, false) != EntryKind::directory) continue;
        const bool listed = std::ranges::any_of(plan.moved_out, [&](const fs::path& out) {
            return platform::same_components(out, *folder);
        });
        if (!listed) plan.moved_out.push_back(*folder);
    }
    return plan;
}

// ---- Replacing rows and folders ---------------------------------------------------------------

// One database step, or the injected error when its fault point is armed.
template <typename Step>
auto db_step(std::string_view point, Step&& step) -> decltype(step()) {
    if (auto fault = platform::fault::check(point)) {
        return std::unexpected(storage::DbError{SQLITE_ERROR, *fault});
    }
    return step();
}

// Replaces the copies' rows by the new one inside the caller's transaction; the copies' set
// memberships follow to the new row's name and version. Answers the new row's id.
Result<std::int64_t> replace_rows(storage::Connection& db, const storage::ModRecord& record,
                                  const std::vector<storage::ModRecord>& copies) {
    for (const auto& copy : copies) {
        auto deleted =
            db_step("resolve_mod.delete", [&] { return storage::delete_mod(db, copy.id); });
        if (!deleted) {
            return failure(fmt::format("Failed to delete from db: {}", deleted.error().message));
        }
        auto moved = storage::move_set_mod_entities(db, copy.name, copy.version, record.name,
                                                    record.version);
        if (!moved) {
            return failure(fmt::format("Failed to delete from db: {}", moved.error().message));
        }
    }
    auto inserted = db_step("resolve_mod.insert", [&] { return storage::insert_mod(db, record); });
    if (!inserted)
        return failure(fmt::format("Failed to insert mod: {}", inserted.error().message));
    return *inserted;
}

// The folders a replacement moved out of the way, so that a failure can put each back.
class MovedOut {
  public:
    explicit MovedOut(fs::path holder) : holder_(std::move(holder)) {}

    Result<> move(const fs::path& folder) {
        if (auto made = platform::create_directories(holder_); !made) return made;
        const fs::path waiting = holder_ / platform::last_component(folder);
        if (auto moved = platform::rename_no_replace(folder, waiting); !moved) return moved;
        moved_.emplace_back(folder, waiting);
        return {};
    }

    // Answers whether every folder went back; one that could not stays where it waits.
    bool put_back() {
        bool all_back = true;
        for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) {
            if (!platform::rename_no_replace(it->second, it->first)) all_back = false;
        }
        moved_.clear();
        return all_back;
    }

    void drop() {
        (void)platform::remove_tree(holder_);
        moved_.clear();
    }

  private:
    fs::path holder_;
    std::vector<std::pair<fs::path, fs::path>> moved_;  // (place, where it waits)
};

struct LockedCopies {
    ModLocks locks;
    std::vector<storage::ModRecord> copies;
};

bool all_locked(const ModLocks& locks, const std::vector<storage::ModRecord>& copies) {
    return std::ranges::all_of(copies, [&](const storage::ModRecord& copy) {
        return std::ranges::any_of(locks,
                                   [&](const auto& lock) { return lock->mod_id() == copy.id; });
    });
}

// Takes the locks of the library's copies of the mod, refuses when one of them is in a game, and
// begins the transaction that replaces them, which on success is open when this returns. The
// copies are read again inside it: one added since the locks were taken means taking them anew.
Result<LockedCopies> begin_replacement(storage::AppState& state, const ModInfo& info) {
    storage::Connection& db = state.shared_db;
    for (int round = 0; round < kLockRounds; ++round) {
        LockedCopies locked;
        auto locks = lock_library_copies(state, info.name, info.version);
        if (!locks) return failure(std::move(locks.error()));
        locked.locks = std::move(*locks);
        // The old row's install record would be left to a mod id that no longer exists.
        if (auto refused = refuse_replacing_present_mod(state, info.name, info.version); !refused) {
            return std::unexpected(std::move(refused.error()));
        }
        if (auto begun = storage::begin_immediate(db); !begun)
            return failure(begun.error().message);
        auto copies = db_step("resolve_mod.find", [&] {
            return storage::list_mods_by_trimmed_name_version(db, info.name, info.version);
        });
        if (!copies) {
            storage::rollback_quietly(db);
            return failure(copies.error().message);
        }
        if (all_locked(locked.locks, *copies)) {
            locked.copies = std::move(*copies);
            return locked;
        }
        storage::rollback_quietly(db);
    }
    return failure(fmt::format("Failed to insert mod: copies of {} {} kept being added meanwhile",
                               info.name, info.version));
}

// Puts the unpacked mod in place of the library's copies of it only together with its row, so a
// failure at any step leaves either the old copies or the new one, whole. A mod whose folder
// neither holds nor lies inside another mod's folder is moved out of the scratch folder (which lies
// in the library root, so this is a rename); otherwise it is copied, since the other mod still
// needs the files.
Result<> add_mod(storage::AppState& state, const fs::path& root, const fs::path& work,
                 const fs::path& mod_info_file, bool movable) {
    auto text = read_trimmed_text(mod_info_file);
    if (!text) return failure(fmt::format("Failed to read modinfo file: {}", text.error()));
    auto info = read_mod_info(*text);
    if (!info) return failure(info.error());
    const fs::path source = mod_info_file.parent_path();
    ModInfo wanted = *info;
    wanted.name = trimmed(info->name);
    wanted.version = trimmed(info->version);
    auto folder_name = library_dir_name(wanted);
    if (!folder_name) return failure(folder_name.error());
    const fs::path place = root / platform::path_from_text(*folder_name);

    // The tree that goes into the library: the unpacked folder itself, or a copy of it.
    const fs::path incoming = work / kIncomingDirName / platform::path_from_text(*folder_name);
    const fs::path placed_tree = movable ? source : incoming;
    if (!movable) {
        if (auto created = platform::create_directories(incoming); !created) {
            return failure(fmt::format("Failed to create dir: {}", created.error()));
        }
        if (auto copied = storage::copy_dir_recursive(source, incoming); !copied) {
            return failure(fmt::format("Failed to copy file: {} ; {}",
                                       platform::path_to_text(source), copied.error()));
        }
    }

    auto locked = begin_replacement(state, *info);
    if (!locked) return std::unexpected(std::move(locked.error()));
    storage::Connection& db = state.shared_db;
    // A folder that could not be put back keeps the placing note, and with it the add folder, for
    // the next start to settle: removing them would delete an old copy whose row stays.
    const auto abandon = [&](std::string error, bool all_back = true) -> Result<> {
        storage::rollback_quietly(db);
        if (all_back) (void)platform::remove_file(work / kPlacingNoteName);
        return failure(std::move(error));
    };

    auto plan = plan_placement(db, root, wanted, place, locked->copies);
    if (!plan) return abandon(std::move(plan.error()));
    const storage::ModRecord record = new_mod_record(*info, platform::path_to_text(place));
    auto new_id = replace_rows(db, record, locked->copies);
    if (!new_id) return abandon(std::move(new_id.error()));

    PlacingNote note{*folder_name, *new_id, {}, plan->place_taken};
    for (const auto& copy : locked->copies) note.old_ids.push_back(copy.id);
    if (auto noted = write_placing_note(work, note); !noted) {
        return abandon(fmt::format("Failed to create temp dir: {}", noted.error()));
    }
    MovedOut moved_out(work / kMovedOutDirName);
    for (const fs::path& folder : plan->moved_out) {
        if (auto moved = moved_out.move(folder); !moved) {
            const bool all_back = moved_out.put_back();
            return abandon(fmt::format("Failed to remove dir: {}", moved.error()), all_back);
        }
    }
    if (auto placed = platform::rename_no_replace(placed_tree, place); !placed) {
        const bool all_back = moved_out.put_back();
        return abandon(fmt::format("Failed to create dir: {}", placed.error()), all_back);
    }

    auto committed = db_step("resolve_mod.commit", [&] { return storage::commit(db); });
    if (!committed) {
        // The new row is gone with the transaction, so its folder goes too.
        const bool withdrawn = platform::rename_no_replace(place, placed_tree).has_value();
        const bool all_back = moved_out.put_back() && withdrawn;
        return abandon(fmt::format("Failed to insert mod: {}", committed.error().message),
                       all_back);
    }
    moved_out.drop();
    (void)platform::remove_file(work / kPlacingNoteName);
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
                      const fs::path& root, const fs::path& work) {
    const fs::path unpacked = work / kUnpackedDirName;
    if (auto extracted = extract(kind, path, platform::path_to_text(unpacked)); !extracted) {
        return failure(fmt::format("IO Error: {}", extracted.error()));
    }
    const auto mod_infos = storage::find_files_named(unpacked, kModInfoFileName);
    if (mod_infos.empty()) return failure("Failed to find ModInfo.xml");
    for (const auto& mod_info : mod_infos) {
        const bool movable = stands_alone(mod_info.parent_path(), mod_infos);
        if (auto added = add_mod(state, root, work, mod_info, movable); !added) return added;
    }
    return {};
}

// ---- What interrupted adds left ---------------------------------------------------------------

// A copy left in `.outgoing` whose place stands empty while a row names it goes back. Nothing else
// there is touched: the folder may be the user's.
void put_back_outgoing(storage::Connection& db, const fs::path& root) {
    const fs::path outgoing = root / kOutgoingDirName;
    if (platform::entry_kind(outgoing, false) != EntryKind::directory) return;
    auto entries = platform::list_dir(outgoing);
    auto mods = storage::list_mods(db);
    if (!entries || !mods) return;
    bool put_back = false;
    for (const auto& entry : *entries) {
        const fs::path place = root / entry.path.filename();
        if (stands(place)) continue;
        const bool named = std::ranges::any_of(
            *mods, [&](const storage::ModRecord& mod) { return names_folder(mod, place); });
        if (named && platform::rename_no_replace(entry.path, place)) put_back = true;
    }
    auto left = platform::list_dir(outgoing);
    if (put_back && left && left->empty()) (void)platform::remove_entry(outgoing);
}

// Whether the add's row was stored: a row of its id names its place. The id alone proves nothing,
// as the next add draws again the id of one whose transaction was rolled back. Nothing when the
// library cannot be read.
std::optional<bool> row_stored(storage::Connection& db, const fs::path& place,
                               const PlacingNote& note) {
    auto mod = storage::get_mod(db, note.new_id);
    if (!mod) return std::nullopt;
    return mod->has_value() && names_folder(**mod, place);
}

// The folder at the place holds the new copy that the replacement put there before it was cut
// short: it had moved out whatever stood there (or nothing stood there), and no row that came
// later names the place.
bool holds_withdrawn_copy(storage::Connection& db, const fs::path& place, const PlacingNote& note,
                          bool occupant_moved_out) {
    if (!stands(place) || (note.place_taken && !occupant_moved_out)) return false;
    auto mods = storage::list_mods(db);
    if (!mods) return false;
    return std::ranges::none_of(*mods, [&](const storage::ModRecord& mod) {
        return names_folder(mod, place) &&
               std::ranges::find(note.old_ids, mod.id) == note.old_ids.end();
    });
}

// One add folder of an earlier run. A replacement whose new row was stored only leaves old copies
// behind; one whose row was not puts the folders it moved out back and takes its new copy away.
// Answers whether the folder holds nothing the library needs any more.
bool settle_add_folder(storage::Connection& db, const fs::path& root, const fs::path& work) {
    const auto note = read_placing_note(work);
    if (!note) return true;
    const fs::path place = root / platform::path_from_text(note->folder_name);
    const auto stored = row_stored(db, place, *note);
    if (!stored) return false;
    if (*stored) return true;
    const fs::path moved_out = work / kMovedOutDirName;
    if (holds_withdrawn_copy(db, place, *note,
                             stands(moved_out / platform::path_from_text(note->folder_name)))) {
        if (!platform::rename_no_replace(place, work / kWithdrawnDirName)) return false;
    }
    // A copy whose place was filled again since is stale and goes with the folder.
    bool settled = true;
    if (auto entries = platform::list_dir(moved_out)) {
        for (const auto& entry : *entries) {
            const fs::path back = root / entry.path.filename();
            if (!stands(back) && !platform::rename_no_replace(entry.path, back)) settled = false;
        }
    }
    return settled;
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
    // Canonical, and so is the add folder made below it: on Windows both are "\\?\" paths.
    auto root = storage::ensure_dir(platform::path_from_text(*root_text));
    if (!root) return failure(fmt::format("Failed to create Mods dir: {}", root.error()));
    auto area = scratch_area(*root, storage::kTempDirName);
    if (!area) return failure(fmt::format("Failed to create temp dir: {}", area.error()));
    auto work = make_scratch_folder(*area, next_add_folder_name());
    if (!work) return failure(fmt::format("Failed to create temp dir: {}", work.error()));
    put_back_outgoing(state.shared_db, *root);
    // The unpacked archive is not kept, whatever the outcome: a large mod would otherwise hold its
    // size twice on the disk.
    auto added = add_unpacked(state, *kind, path, *root, *work);
    // Unless an add left its note for the next start (a folder it could not put back).
    if (!platform::path_exists(*work / kPlacingNoteName))
        (void)platform::remove_tree(*work);
    return added;
}

void settle_interrupted_adds(storage::AppState& state) {
    const auto root = existing_library_root(state);
    if (!root) return;
    storage::Connection& db = state.shared_db;
    // Held while folders move, as a running add holds it for its own renames; the deletions come
    // after, so that a large unpacked archive does not keep other writers waiting.
    if (!storage::begin_immediate(db)) return;
    put_back_outgoing(db, *root);
    const std::string own_prefix = fmt::format("{}{}-", kAddFolderPrefix, run_token());
    std::vector<fs::path> settled;
    for (const fs::path& area : scratch_areas(*root, storage::kTempDirName)) {
        auto entries = platform::list_dir(area);
        if (!entries) continue;
        for (const auto& entry : *entries) {
            if (!entry.name.starts_with(kAddFolderPrefix) || entry.name.starts_with(own_prefix) ||
                !is_scratch_folder(entry.path)) {
                continue;
            }
            if (settle_add_folder(db, *root, entry.path)) settled.push_back(entry.path);
        }
    }
    storage::rollback_quietly(db);
    for (const fs::path& work : settled) (void)platform::remove_tree(work);
}

}  // namespace brindlow::intake
