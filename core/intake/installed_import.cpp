/*
 * Brings mods that already lie in the game's Mods folder under management: a scan sorts each
 * direct subfolder into a class, and the import copies the chosen ones into the library and
 * records them as installed. The import never relies on an earlier scan; it scans again and
 * matches the chosen ids against the new result. Each importable candidate then passes path
 * checks, a second duplicate check, the copy and the rows, in that order, so that nothing is
 * written before the checks have passed. A candidate that fails becomes a failed item and the
 * others go on, while a failure of the scan itself ends the whole call. The live folder is only
 * read.
 */
#include "core/intake/installed_import.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/intake/installed_import_internal.hpp"
#include "core/intake/library_folder.hpp"
#include "core/intake/manifest_collector.hpp"
#include "core/intake/mod_info.hpp"
#include "core/intake/mod_locks.hpp"
#include "core/intake/staging_folder.hpp"
#include "core/intake/step_faults.hpp"
#include "core/storage/file_helpers.hpp"
#include "core/storage/mod_rows.hpp"
#include "platform/filesystem.hpp"
#include "platform/result.hpp"
#include "platform/text.hpp"

namespace brindlow::intake {

namespace fs = std::filesystem;
using platform::EntryKind;

namespace {

constexpr std::string_view kReady = "Ready to import";
// Used by the scan, by the selection and by the check just before the copy, so a duplicate reads
// the same whichever step notices it.
constexpr std::string_view kDuplicate = "Library already has this mod name and version";
constexpr std::string_view kMissingModInfo = "Missing ModInfo.xml";
constexpr std::string_view kMultipleModInfo =
    "Multiple ModInfo.xml files found under the directory";
constexpr std::string_view kMissingNameOrVersion = "ModInfo.xml is missing a mod name or version";
constexpr std::string_view kNotImportable = "candidate is not importable";
constexpr std::string_view kVanished =
    "Selected candidate no longer exists in the refreshed preview";
constexpr std::string_view kImported = "Imported installed mod into the managed library";

std::string trimmed(std::string_view text) {
    return std::string(platform::trim_white_space(text));
}

// Called once for each listed candidate after its class is settled, so each candidate raises
// exactly one of the four counters.
void count(InstalledModImportPreview& preview, ImportClassification classification) {
    switch (classification) {
        case ImportClassification::importable:
            ++preview.importable_count;
            break;
        case ImportClassification::duplicate_in_library:
            ++preview.duplicate_count;
            break;
        case ImportClassification::invalid_mod_structure:
            ++preview.invalid_count;
            break;
        case ImportClassification::unsupported_layout:
            ++preview.unsupported_count;
            break;
    }
}

// Fills the candidate's class from its one descriptor; only a database failure is an error.
Result<> classify_descriptor(storage::Connection& shared_db, ImportCandidate& candidate,
                             const fs::path& descriptor) {
    // Returns success: a bad descriptor is a finding about one folder and must not end the scan of
    // the others.
    const auto invalid = [&](std::string reason) -> Result<> {
        candidate.classification = ImportClassification::invalid_mod_structure;
        candidate.reason = std::move(reason);
        return {};
    };
    auto text = read_trimmed_text(descriptor);
    if (!text) {
        return invalid(
            fmt::format("Failed to read {}: {}", platform::path_to_text(descriptor), text.error()));
    }
    auto info = read_mod_info(*text);
    if (!info) {
        return invalid(fmt::format("Failed to parse {}: {}", platform::path_to_text(descriptor),
                                   info.error()));
    }
    const std::string name = trimmed(info->name);
    const std::string version = trimmed(info->version);
    // Both values are trimmed by now, so one made of blanks counts as missing. What could be read
    // is still stored, so that the preview can show which mod it is and which value is lacking.
    if (name.empty() || version.empty()) {
        candidate.name = name;
        candidate.display_name = info->display_name;
        candidate.version = version;
        candidate.author = info->author;
        return invalid(std::string(kMissingNameOrVersion));
    }
    // The folder of the descriptor itself. For Mods/Wrap/Foo/ModInfo.xml this is Mods/Wrap/Foo,
    // while source_dir stays Mods/Wrap: the library copy is made from the first, the install
    // record names the second.
    candidate.installed_dir = platform::path_to_text(descriptor.parent_path());
    candidate.name = name;
    candidate.display_name = platform::is_blank(info->display_name) ? name : info->display_name;
    candidate.version = version;
    candidate.author = info->author;
    candidate.description = info->description;

    auto existing = faultable(import_faults::find_duplicate, [&] {
        return storage::find_mod_by_trimmed_name_version(shared_db, name, version);
    });
    // Without this answer the candidate is neither importable nor a duplicate, so the failure goes
    // up and ends the scan instead of becoming a reason on the candidate.
    if (!existing) {
        return std::unexpected(fmt::format("Failed to check for duplicate mod {} {}: {}", name,
                                           version, existing.error().message));
    }
    if (*existing) {
        candidate.classification = ImportClassification::duplicate_in_library;
        candidate.reason = std::string(kDuplicate);
    } else {
        candidate.classification = ImportClassification::importable;
        candidate.reason = std::string(kReady);
    }
    return {};
}

// Removes whatever stands at the path; a link goes alone, never what it leads to.
void remove_quietly(const fs::path& path) {
    switch (platform::entry_kind(path, false)) {
        // Nothing to do is a normal case: after a failed import both the undo and import_candidate
        // call this for the same folder, and the second call usually finds it gone.
        case EntryKind::missing:
            return;
        case EntryKind::directory:
            (void)platform::remove_tree(path);
            return;
        default:
            (void)platform::remove_file(path);
            return;
    }
}

// Every step's failure is ignored: this runs only on the way out of a failed import.
void rollback_imported_mod(storage::AppState& state, std::int64_t mod_id,
                           const fs::path& destination) {
    (void)storage::delete_install_record(state.install_db, mod_id);
    (void)storage::delete_mod(state.shared_db, mod_id);
    // The folder goes after the rows that name it, so a stop in between leaves a folder without a
    // row, not a row whose folder is missing.
    remove_quietly(destination);
}

// What one candidate's checks established before anything is written.
struct CheckedImport {
    ModInfo record;                // trimmed, display name filled in
    fs::path library_source;       // canonical folder holding the descriptor
    std::string installed_text;    // the live folder as stored (not canonical)
    fs::path installed_canonical;  // the live folder, canonical
    // Empty after check_candidate and filled once the copy has succeeded. import_installed_mod
    // needs it set, as both the row's path and the undo use it.
    fs::path destination;          // the library copy
};

// Writes the mod row, the install record and the manifest in this order, because the record needs
// the mod's id and the manifest needs the record's. The rows lie in two databases, so a failure
// after the insert is taken back step by step through undo. A failed insert returns without undo,
// as there is no row yet; the copied folder is then removed by import_candidate.
Result<ImportResultItem> import_installed_mod(storage::AppState& state,
                                              const std::string& selected_id,
                                              const CheckedImport& checked,
                                              const ManifestCollector& collect_manifest) {
    storage::ModRecord row =
        new_mod_record(checked.record, platform::path_to_text(checked.destination));
    // The mod's files already stand in the game folder, so the row is marked installed from the
    // start and points at that folder; nothing is put into Mods.
    row.installed_path = checked.installed_text;
    row.installed = true;
    auto mod_id = faultable(import_faults::insert_row,
                            [&] { return storage::insert_mod(state.shared_db, row); });
    if (!mod_id) {
        return std::unexpected(
            fmt::format("Failed to insert imported mod row: {}", mod_id.error().message));
    }
    // From here the mod is visible: an install or removal of it waits until it is whole or gone.
    const ModLock lock(*mod_id);
    // Runs while the lock is still held, so an install or removal waiting for this mod goes on
    // only after the rollback has finished.
    const auto undo = [&](std::string text) -> Result<ImportResultItem> {
        rollback_imported_mod(state, *mod_id, checked.destination);
        return std::unexpected(std::move(text));
    };

    auto install_id = faultable(import_faults::install_record, [&] {
        return storage::upsert_install_record(state.install_db, *mod_id, checked.installed_text,
                                              storage::InstallStatus::installed);
    });
    if (!install_id) {
        return undo(fmt::format("Failed to create install record: {}", install_id.error().message));
    }
    // The manifest is built with the live folder's own name. A path without a last component, or a
    // name that does not convert strictly to text, ends the import instead of putting an inexact
    // name into the manifest.
    std::optional<std::string> folder_name;
    if (const fs::path last = platform::last_component(checked.installed_canonical);
        !last.empty()) {
        if (auto exact = platform::path_to_text_strict(last)) folder_name = std::move(*exact);
    }
    if (!folder_name) {
        return undo(fmt::format("Failed to determine installed directory name for {}",
                                platform::path_to_text(checked.installed_canonical)));
    }
    // Collected from the live folder and not from the library copy. With a wrapper folder the two
    // differ: the copy holds only the descriptor's folder, while the manifest is taken over the
    // whole direct child of Mods.
    auto entries = collect_manifest(checked.installed_canonical, *folder_name);
    if (!entries) {
        return undo(fmt::format("Failed to collect install manifest: {}", entries.error()));
    }
    auto saved = faultable(import_faults::save_manifest, [&] {
        return storage::replace_manifest_entries(state.install_db, *install_id, *entries);
    });
    if (!saved) return undo(fmt::format("Failed to persist install manifest: {}", saved.error()));

    return ImportResultItem{selected_id, checked.record.name, checked.record.version,
                            ImportResultStatus::imported, std::string(kImported)};
}

// "Failed to canonicalize {label} {path}: {error}".
Result<std::filesystem::path> canonicalize_with_label(const std::filesystem::path& path,
                                                      std::string_view label);

// The candidate's paths checked again now that the import runs (the folder may have been replaced
// by a link since the scan), and its row's values from what the scan read in its descriptor.
// Reads only.
Result<CheckedImport> check_candidate(const storage::AppState& state,
                                      const ImportCandidate& candidate) {
    // Both the root and the candidate are made canonical before they are compared, so links and
    // different spellings of one place are judged by where they really lead.
    auto mods_root =
        canonicalize_with_label(platform::path_from_text(state.mods_path), "Mods root");
    if (!mods_root) return std::unexpected(std::move(mods_root.error()));
    auto canonical_source =
        canonicalize_with_label(platform::path_from_text(candidate.source_dir), "candidate source");
    if (!canonical_source) return std::unexpected(std::move(canonical_source.error()));
    // With Mods at /g/Mods, the folder /g/Mods/Foo has the parent /g/Mods and passes. If Foo has
    // since become a link to /x/Foo, the parent is /x and the candidate fails before anything is
    // copied.
    const fs::path source_parent = platform::parent_path(*canonical_source);
    if (source_parent.empty() || !platform::same_components(source_parent, *mods_root)) {
        return std::unexpected(fmt::format(
            "Installed mod source {} is no longer a direct child of Mods root {}",
            platform::path_to_text(*canonical_source), platform::path_to_text(*mods_root)));
    }

    // Checked apart from the source folder, because a folder between the two may have become a
    // link that leads elsewhere. The descriptor may lie at any depth, so here it is enough that
    // the path begins with the components of Mods; /g/ModsOld does not begin with those of
    // /g/Mods.
    auto library_source = canonicalize_with_label(platform::path_from_text(candidate.installed_dir),
                                                  "installed mod dir");
    if (!library_source) return std::unexpected(std::move(library_source.error()));
    if (!platform::starts_with_components(*library_source, *mods_root)) {
        return std::unexpected(fmt::format("Installed mod directory {} is outside Mods root {}",
                                           platform::path_to_text(*library_source),
                                           platform::path_to_text(*mods_root)));
    }

    CheckedImport checked;
    // The scan trimmed name and version and put the name in for a blank display name; the row
    // takes every value trimmed.
    checked.record.name = candidate.name;
    // The scan replaces a blank display name but keeps the outer blanks of any other, so trimming
    // is still needed here; name and version arrive trimmed.
    checked.record.display_name = trimmed(candidate.display_name);
    checked.record.description = trimmed(candidate.description);
    checked.record.author = trimmed(candidate.author);
    checked.record.version = candidate.version;
    checked.library_source = *library_source;
    // The live folder is always the direct child of Mods, also when the descriptor lies deeper
    // inside a wrapper folder: only a direct child can be uninstalled again.
    checked.installed_text = candidate.source_dir;
    checked.installed_canonical = *canonical_source;
    return checked;
}

// Creates the root with its parents: "Failed to prepare managed library {}: {}".
Result<std::filesystem::path> prepare_library_root(const std::filesystem::path& root);

// Copies the live folder into a library folder that must not exist yet: it is never
// overwritten, merged or removed, as it may hold what nobody else has.
Result<fs::path> copy_into_library(const fs::path& library_root, const CheckedImport& checked) {
    // Done for each candidate as well, because import_selected_candidates can be called directly
    // with a root that it does not prepare itself.
    auto root = prepare_library_root(library_root);
    if (!root) return std::unexpected(std::move(root.error()));
    auto folder_name = library_dir_name(checked.record);
    if (!folder_name) return std::unexpected(std::move(folder_name.error()));
    fs::path destination = *root / platform::path_from_text(*folder_name);
    // The duplicate check looked at rows only; a folder that no row names is noticed here. Links
    // are not followed, so even a link that leads nowhere counts as taken.
    if (platform::entry_kind(destination, false) != EntryKind::missing) {
        return std::unexpected(fmt::format("Managed library destination already exists: {}",
                                           platform::path_to_text(destination)));
    }
    if (auto copied = storage::copy_dir_recursive(checked.library_source, destination); !copied) {
        return std::unexpected(
            fmt::format("Failed to copy installed mod {} into managed library {}: {}",
                        platform::path_to_text(checked.library_source),
                        platform::path_to_text(destination), copied.error()));
    }
    return destination;
}

// One importable candidate of a fresh scan: its checks, the duplicate check, the copy into the
// library, then the rows; a failure is a failed item.
ImportResultItem import_candidate(storage::AppState& state, const ImportCandidate& candidate,
                                  const fs::path& library_root,
                                  const ManifestCollector& collect_manifest) {
    // Starts out as failed with an empty message. The duplicate exit is the one that changes the
    // status; a success returns the item made by import_installed_mod instead of this one.
    ImportResultItem item{
        candidate.preview_id, candidate.name, candidate.version, ImportResultStatus::failed, {}};
    const auto failed = [&](std::string text) {
        item.status = ImportResultStatus::failed;
        item.message = std::move(text);
        return item;
    };

    auto checked = check_candidate(state, candidate);
    if (!checked) return failed(std::move(checked.error()));

    // Asked again although the scan has just asked, because an earlier candidate of the same run
    // may have added the mod. If Mods/A and Mods/B both hold Foo 1.0, both are scanned as
    // importable; A is imported and B ends here as skipped_duplicate.
    auto existing = faultable(import_faults::find_duplicate, [&] {
        return storage::find_mod_by_trimmed_name_version(state.shared_db, checked->record.name,
                                                         checked->record.version);
    });
    if (!existing) {
        return failed(fmt::format("Failed to check for duplicate mod {} {}: {}",
                                  checked->record.name, checked->record.version,
                                  existing.error().message));
    }
    if (*existing) {
        item.status = ImportResultStatus::skipped_duplicate;
        item.message = std::string(kDuplicate);
        return item;
    }

    // The copy is complete before the first row is written, so no row ever names a library folder
    // that is still being filled.
    auto destination = copy_into_library(library_root, *checked);
    if (!destination) return failed(std::move(destination.error()));
    checked->destination = std::move(*destination);

    auto imported = import_installed_mod(state, candidate.preview_id, *checked, collect_manifest);
    if (!imported) {
        // Needed for a failed row insert, which returns without a rollback. The folder can only be
        // this import's own, since copy_into_library refuses a path that is already taken.
        remove_quietly(checked->destination);
        return failed(std::move(imported.error()));
    }
    return std::move(*imported);
}

}  // namespace

// The switch has no default, which lets a compiler point out an enumerator added later. The last
// return is reached only by a value outside the enumeration, which then reads as not importable.
std::string_view to_word(ImportClassification classification) {
    switch (classification) {
        case ImportClassification::importable:
            return "importable";
        case ImportClassification::duplicate_in_library:
            return "duplicate_in_library";
        case ImportClassification::invalid_mod_structure:
            return "invalid_mod_structure";
        case ImportClassification::unsupported_layout:
            return "unsupported_layout";
    }
    return "invalid_mod_structure";
}

// A value outside the enumeration reads as "failed", so it cannot pass for a finished import.
std::string_view to_word(ImportResultStatus status) {
    switch (status) {
        case ImportResultStatus::imported:
            return "imported";
        case ImportResultStatus::skipped:
            return "skipped";
        case ImportResultStatus::skipped_duplicate:
            return "skipped_duplicate";
        case ImportResultStatus::failed:
            return "failed";
    }
    return "failed";
}

namespace {

// Every regular file named exactly ModInfo.xml below the folder, in walk order; links inside it
// are not followed. The first unreadable part ends the search with "Failed to scan {}: {}".
Result<std::vector<fs::path>> find_mod_info_files(const fs::path& folder) {
    std::vector<fs::path> found;
    // Stops at the first error because the number of descriptors decides the class: with one of
    // two unreadable, a folder with several mods would look like a single importable one.
    auto walked =
        platform::walk(folder, platform::WalkErrors::stop, [&](const platform::WalkEntry& entry) {
            if (entry.kind == EntryKind::file) {
                // A name that does not convert strictly to text cannot be the one sought and is
                // passed over without an error. The comparison is exact, so a folder holding only
                // modinfo.xml is reported as having no descriptor.
                auto name = platform::path_to_text_strict(platform::last_component(entry.path));
                if (name && *name == kModInfoFileName) found.push_back(entry.path);
            }
            return platform::WalkStep::next;
        });
    if (!walked) {
        return std::unexpected(
            fmt::format("Failed to scan {}: {}", platform::path_to_text(folder), walked.error()));
    }
    return found;
}

}  // namespace

// Changes no row and no file. Each direct subfolder of Mods, apart from the staging folder,
// becomes one candidate, broken ones included, so the player sees why a folder cannot be imported.
// A folder that cannot be searched ends the whole preview with an error.
Result<InstalledModImportPreview> preview_installed_mod_import(storage::AppState& state) {
    const fs::path mods_root = platform::path_from_text(state.mods_path);
    auto entries = platform::list_dir(mods_root);
    if (!entries) {
        return std::unexpected(fmt::format("Failed to scan installed mods root {}: {}",
                                           state.mods_path, entries.error()));
    }

    InstalledModImportPreview preview;
    for (const auto& entry : *entries) {
        // The engine's half-done installs are not mods of the player's; importing one would
        // record a live folder that no uninstall can reach.
        if (entry.name == kStagingDirName) continue;
        // Loose files directly in Mods are not mods and appear neither in the list nor in a
        // counter.
        if (!platform::is_directory(entry.path)) continue;

        ImportCandidate candidate;
        candidate.directory_name = entry.name;
        candidate.source_dir = platform::path_to_text(entry.path);
        // The path doubles as the id, so an id chosen in one preview is found again by the later
        // scan as long as the folder keeps its place and name.
        candidate.preview_id = candidate.source_dir;
        // Stands for every candidate without a usable descriptor; classify_descriptor replaces it
        // once name and version are known.
        candidate.installed_dir = candidate.source_dir;

        auto descriptors = find_mod_info_files(entry.path);
        if (!descriptors) return std::unexpected(std::move(descriptors.error()));
        // The number of descriptors is settled before one is read: none makes the folder invalid,
        // two or more make it unsupported because it is unclear which mod it is, and only a single
        // one is parsed.
        if (descriptors->empty()) {
            candidate.classification = ImportClassification::invalid_mod_structure;
            candidate.reason = std::string(kMissingModInfo);
        } else if (descriptors->size() > 1) {
            candidate.classification = ImportClassification::unsupported_layout;
            candidate.reason = std::string(kMultipleModInfo);
        } else if (auto classified =
                       classify_descriptor(state.shared_db, candidate, descriptors->front());
                   !classified) {
            return std::unexpected(std::move(classified.error()));
        }
        count(preview, candidate.classification);
        preview.candidates.push_back(std::move(candidate));
    }

    // std::string compares its bytes as unsigned: UTF-8 byte order.
    std::ranges::stable_sort(preview.candidates, {}, &ImportCandidate::directory_name);
    preview.mods_root = state.mods_path;
    return preview;
}

// The library root is found and created before the scan, so a root that cannot be made fails the
// call once instead of failing every candidate with the same text.
Result<ImportExecutionResult> execute_installed_mod_import(
    storage::AppState& state, const std::vector<std::string>& selected_ids) {
    auto root = resolve_library_path(state);
    if (!root) return std::unexpected(std::move(root.error()));
    if (auto prepared = prepare_library_root(platform::path_from_text(*root)); !prepared) {
        return std::unexpected(std::move(prepared.error()));
    }
    return import_selected_candidates(state, selected_ids, *root, collect_install_manifest);
}

// Takes ids and not candidates, so each choice is judged by what the disk and the library hold
// now; a folder that was importable when the player chose it may come out as skipped.
Result<ImportExecutionResult> import_selected_candidates(
    storage::AppState& state, const std::vector<std::string>& selected_ids,
    const std::string& library_root, const ManifestCollector& collect_manifest) {
    if (!state.inited) return std::unexpected(std::string(storage::kStateNotInited));
    auto preview = preview_installed_mod_import(state);
    if (!preview) return std::unexpected(std::move(preview.error()));
    // Holds pointers into preview->candidates, so that vector must not change while the map is in
    // use.
    std::unordered_map<std::string, const ImportCandidate*> fresh;
    for (const auto& candidate : preview->candidates) {
        fresh.try_emplace(candidate.preview_id, &candidate);
    }

    ImportExecutionResult result;
    std::unordered_set<std::string> handled;
    const fs::path root = platform::path_from_text(library_root);
    for (const std::string& id : selected_ids) {
        // An id chosen twice gives one result, and the results keep the order of first mention: A,
        // B, A yields A and B.
        if (!handled.insert(id).second) continue;
        const auto found = fresh.find(id);
        if (found == fresh.end()) {
            // Name and version stay empty, because nothing but the id is known of a folder that
            // the new scan did not find.
            result.results.push_back(
                ImportResultItem{id, {}, {}, ImportResultStatus::skipped, std::string(kVanished)});
            continue;
        }
        const ImportCandidate& candidate = *found->second;
        switch (candidate.classification) {
            case ImportClassification::duplicate_in_library:
                result.results.push_back(ImportResultItem{id, candidate.name, candidate.version,
                                                          ImportResultStatus::skipped_duplicate,
                                                          std::string(kDuplicate)});
                break;
            case ImportClassification::invalid_mod_structure:
            case ImportClassification::unsupported_layout:
                // The text is general on purpose of being short; the exact reason stands on the
                // candidate in the preview.
                result.results.push_back(ImportResultItem{id, candidate.name, candidate.version,
                                                          ImportResultStatus::skipped,
                                                          std::string(kNotImportable)});
                break;
            case ImportClassification::importable:
                result.results.push_back(
                    import_candidate(state, candidate, root, collect_manifest));
                break;
        }
    }
    // Skipped items other than duplicates have no counter, so the counts may add up to less than
    // the list: one imported, one vanished and one failed give 1 imported, 0 duplicates and 1
    // failed for three results.
    for (const auto& item : result.results) {
        if (item.status == ImportResultStatus::imported) ++result.imported_count;
        if (item.status == ImportResultStatus::skipped_duplicate) ++result.skipped_duplicate_count;
        if (item.status == ImportResultStatus::failed) ++result.failed_count;
    }
    return result;
}

namespace {

// Hands the root back as it was given, not in canonical form, so the library paths stored in the
// rows keep the spelling of the configured root.
Result<fs::path> prepare_library_root(const fs::path& root) {
    if (auto created = platform::create_directories(root); !created) {
        return std::unexpected(fmt::format("Failed to prepare managed library {}: {}",
                                           platform::path_to_text(root), created.error()));
    }
    return root;
}

// Three different paths of one candidate pass through here, and the label is what tells in the
// failed item's message which of them could not be resolved.
Result<fs::path> canonicalize_with_label(const fs::path& path, std::string_view label) {
    auto canonical = platform::canonical_path(path);
    if (!canonical) {
        return std::unexpected(fmt::format("Failed to canonicalize {} {}: {}", label,
                                           platform::path_to_text(path), canonical.error()));
    }
    return std::move(*canonical);
}

}  // namespace

}  // namespace brindlow::intake
