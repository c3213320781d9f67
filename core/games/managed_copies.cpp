/*
 * Creates and deletes managed copies of the game folder. Creation validates the name and source,
 * works out a target that does not overlap the source, copies the tree without logs, caches and
 * the like, inspects the result, writes a marker file and records the copy in the registry.
 * Deletion goes the other way and trusts little: it removes a folder only after path checks, a
 * comparison with the source, the marker and a fresh inspection have all passed. The marker is the
 * link between the two, since deletion refuses an existing folder that lacks it.
 */
#include "core/games/managed_copies.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/games/game_discovery.hpp"
#include "core/games/managed_copies_internal.hpp"
#include "platform/file_content.hpp"
#include "platform/filesystem.hpp"
#include "platform/text.hpp"
#include "platform/windows_paths.hpp"

namespace brindlow::games {

namespace fs = std::filesystem;

namespace {

using Kind = GameCopyError::Kind;

std::unexpected<GameCopyError> fail(Kind kind, std::string text) {
    return std::unexpected(GameCopyError{kind, std::move(text)});
}

// Only ASCII is accepted, so each byte of a multi-byte character is turned down.
bool is_copy_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '-' || c == '_';
}

// The nearest existing level of an absolute path, canonical, with the missing levels below it
// appended again; the path unchanged when no level exists.
CopyResult<fs::path> resolve_missing_root(const fs::path& absolute) {
    std::vector<fs::path> missing;
    fs::path level = absolute;
    // Climbs until a level exists. For D:/copies/new/a with only D:/copies present, the list holds
    // a and new, and the loop further down appends them in reverse.
    while (!platform::path_exists(level)) {
        const fs::path name = platform::last_component(level);
        const fs::path parent = platform::parent_path(level);
        // Nothing is left to climb to, for instance when the drive itself is absent; without this
        // exit the loop would not end.
        if (name.empty() || parent.empty()) return absolute;
        missing.push_back(name);
        level = parent;
    }
    // Only an existing level can be made canonical, which is why the missing names were set aside
    // first.
    auto canonical = platform::canonical_path(level);
    if (!canonical) {
        return fail(Kind::InvalidTarget,
                    fmt::format("failed to canonicalize {}: {}", platform::path_to_text(level),
                                canonical.error()));
    }
    fs::path resolved = *canonical;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
    return resolved;
}

// The path without trailing separators, so that looking at it does not look through a link.
fs::path without_trailing_separator(const fs::path& path) {
    const fs::path name = platform::last_component(path);
    const fs::path parent = platform::parent_path(path);
    // A root has no last component, so there is nothing to rebuild.
    if (name.empty()) return path;
    return parent.empty() ? name : parent / name;
}

// "[\"a\", \"b\"]"
std::string label_list(const std::vector<InspectionCheck>& checks) {
    std::string out = "[";
    bool first = true;
    for (const InspectionCheck& check : checks) {
        // Only failed checks are named, because the text explains a refusal.
        if (check.passed) continue;
        if (!first) out += ", ";
        out += fmt::format("\"{}\"", check.label);
        first = false;
    }
    return out + "]";
}

// No parent: a root ("/", "C:\", "\\server\share"), a bare drive ("C:") or ".."; a bare relative
// name still has the working folder as its parent.
bool has_no_parent(const fs::path& path) {
    if (!platform::parent_path(path).empty()) return false;
    // A relative name such as "copy" also has an empty parent but does have a last component, so
    // it is not taken for a root.
    return platform::is_absolute(path) || platform::last_component(path).empty();
}

}  // namespace

fs::path strip_verbatim_prefix(const fs::path& path) {
    return platform::path_from_text(platform::strip_verbatim_prefix(platform::path_to_text(path)));
}

// Both sides lose the prefix first, so \\?\C:\game\a counts as inside C:\game. Mind the order of
// the arguments: the base comes first here, but second in starts_with_components.
bool path_is_inside(const fs::path& base, const fs::path& candidate) {
    return platform::starts_with_components(strip_verbatim_prefix(candidate),
                                            strip_verbatim_prefix(base));
}

// Compared without regard to ASCII case, and asked at every depth of the tree, so a folder named
// Cache deep inside the game is left out as well.
bool skip_copy_dir(std::string_view name, bool include_mods) {
    const std::string lower = platform::ascii_lower(name);
    // Mods is the one folder whose fate depends on the caller; create_game_copy later makes an
    // empty one if it was skipped.
    if (lower == "mods") return !include_mods;
    constexpr std::array<std::string_view, 6> always = {"temp",  "logs",         "saves",
                                                        "cache", "crashreports", "generatedworlds"};
    return std::find(always.begin(), always.end(), lower) != always.end();
}

bool skip_copy_file(std::string_view name) {
    const std::string lower = platform::ascii_lower(name);
    // Matches the beginning, so output_log_client.txt is skipped although its ending is not in the
    // list below.
    if (lower.starts_with("output_log")) return true;
    constexpr std::array<std::string_view, 4> endings = {".log", ".tmp", ".bak", ".old"};
    return std::any_of(endings.begin(), endings.end(),
                       [&](std::string_view ending) { return lower.ends_with(ending); });
}

// Returns the trimmed name, and callers go on with that one: " test " becomes "test". The
// character test at the end would already turn down dots, slashes and colons; the earlier tests
// exist to give the more precise message, so they have to stay in front of it.
CopyResult<std::string> validate_copy_name(std::string_view name) {
    const std::string trimmed(platform::trim_white_space(name));
    if (trimmed.empty()) return fail(Kind::InvalidName, "name is empty");
    if (trimmed.find("..") != std::string::npos) {
        return fail(Kind::InvalidName, fmt::format("{} contains '..'", trimmed));
    }
    if (trimmed.find_first_of("/\\") != std::string::npos) {
        return fail(Kind::InvalidName, fmt::format("{} contains a path separator", trimmed));
    }
    if (platform::has_drive_prefix(trimmed)) {
        return fail(Kind::InvalidName, fmt::format("{} contains a drive prefix", trimmed));
    }
    if (!std::all_of(trimmed.begin(), trimmed.end(), is_copy_name_char)) {
        return fail(Kind::InvalidName, fmt::format("{} contains unsupported characters", trimmed));
    }
    return trimmed;
}

namespace {

// An existing folder holding a regular file 7DaysToDie.exe; returned as given.
CopyResult<std::string> validate_copy_source(std::string_view source) {
    const fs::path folder = platform::path_from_text(source);
    // Goes from the general to the specific, so that the message names the first thing that is
    // wrong.
    if (!platform::path_exists(folder)) {
        return fail(Kind::InvalidSource, fmt::format("{} does not exist", source));
    }
    if (!platform::is_directory(folder)) {
        return fail(Kind::InvalidSource, fmt::format("{} is not a directory", source));
    }
    if (!platform::is_regular_file(folder / kGameExeName)) {
        return fail(Kind::InvalidSource, fmt::format("{} does not contain 7DaysToDie.exe", source));
    }
    return std::string(source);
}

}  // namespace

// Works out where a copy would go and creates nothing. The checks compare canonical paths, because
// a link or a relative spelling could otherwise hide that target and source overlap.
CopyResult<fs::path> resolve_copy_target(std::string_view source, std::string_view destination_root,
                                         std::string_view name) {
    auto valid_source = validate_copy_source(source);
    if (!valid_source) return std::unexpected(std::move(valid_source.error()));
    auto trimmed = validate_copy_name(name);
    if (!trimmed) return std::unexpected(std::move(trimmed.error()));

    const fs::path root = platform::path_from_text(destination_root);
    const fs::path target = root / platform::path_from_text(*trimmed);
    // Insisting on a new folder is what lets create_game_copy remove the whole target when copying
    // fails.
    if (platform::path_exists(target)) {
        return fail(Kind::InvalidTarget,
                    fmt::format("{} already exists", platform::path_to_text(target)));
    }

    auto canonical_source = platform::canonical_path(platform::path_from_text(source));
    if (!canonical_source) {
        return fail(Kind::InvalidSource,
                    fmt::format("failed to canonicalize {}: {}", source, canonical_source.error()));
    }

    // The destination root may not exist yet. An existing one is made canonical directly;
    // otherwise its nearest existing level is, and the missing levels are appended.
    fs::path resolved_root;
    if (platform::path_exists(root)) {
        auto canonical = platform::canonical_path(root);
        if (!canonical) {
            return fail(Kind::InvalidTarget, fmt::format("failed to canonicalize {}: {}",
                                                         destination_root, canonical.error()));
        }
        resolved_root = std::move(*canonical);
    } else {
        fs::path absolute = root;
        // A relative root is taken from the working folder, because resolve_missing_root climbs an
        // absolute path.
        if (!platform::is_absolute(root)) {
            auto cwd = platform::current_dir();
            if (!cwd) {
                return fail(Kind::InvalidTarget,
                            fmt::format("failed to resolve cwd: {}", cwd.error()));
            }
            absolute = *cwd / root;
        }
        auto resolved = resolve_missing_root(absolute);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        resolved_root = std::move(*resolved);
    }

    const fs::path last = platform::last_component(target);
    if (last.empty()) return fail(Kind::InvalidTarget, "target has no name");
    // With the root D:/copies and the name "test one" this is D:/copies/test one; the name itself
    // is not resolved, since the target does not exist.
    const fs::path resolved_target = resolved_root / last;

    // Tested before the containment checks so that an identical path gets its own message.
    if (platform::same_components(resolved_target, *canonical_source)) {
        return fail(Kind::InvalidTarget, "target equals source");
    }
    // A target below the source would make the copy run into its own output.
    if (path_is_inside(*canonical_source, resolved_target)) {
        return fail(Kind::InvalidTarget, "target is inside source");
    }
    // With the source below the target, removing the copy would remove the original game too.
    if (path_is_inside(resolved_target, *canonical_source)) {
        return fail(Kind::InvalidTarget, "source is inside target");
    }
    return strip_verbatim_prefix(resolved_target);
}

// Copies depth first and stops at the first failure. What was copied until then stays in place;
// the outer caller, create_game_copy, clears it away. The folder is made before its entries are
// read, so empty folders are copied as well.
CopyResult<void> copy_game_tree(const fs::path& from, const fs::path& to, bool include_mods) {
    if (auto made = platform::create_directories(to); !made) {
        return fail(Kind::CopyFailed, fmt::format("failed to create {}: {}",
                                                  platform::path_to_text(to), made.error()));
    }
    auto entries = platform::list_dir(from);
    if (!entries) {
        return fail(Kind::CopyFailed, fmt::format("failed to read {}: {}",
                                                  platform::path_to_text(from), entries.error()));
    }
    for (const platform::DirEntry& entry : *entries) {
        // A name that is not Unicode is never matched by the skip rules.
        const auto name = platform::path_to_text_strict(platform::last_component(entry.path));
        const fs::path destination = to / platform::last_component(entry.path);
        switch (entry.kind) {
            case platform::EntryKind::symlink:
            case platform::EntryKind::missing:
                continue;  // links and junctions are neither copied nor followed
            case platform::EntryKind::other:
                continue;  // a pipe or device would block or stream for ever; a game has none
            case platform::EntryKind::directory: {
                // The skip applies to the whole subtree, since the folder is never entered.
                if (name && skip_copy_dir(*name, include_mods)) continue;
                if (auto copied = copy_game_tree(entry.path, destination, include_mods); !copied) {
                    return copied;
                }
                break;
            }
            case platform::EntryKind::file: {
                if (name && skip_copy_file(*name)) continue;
                if (auto copied = platform::copy_file_replace(entry.path, destination); !copied) {
                    return fail(Kind::CopyFailed,
                                fmt::format("failed to copy {} to {}: {}",
                                            platform::path_to_text(entry.path),
                                            platform::path_to_text(destination), copied.error()));
                }
                break;
            }
        }
    }
    return {};
}

// Looks at the disk as it is now and ignores the status stored in the record. Every check is kept
// with its label, passed or not, so that a refusal can list the failures.
GameDirInspection inspect_game_dir(const GameCopyRecord& record) {
    const fs::path path = platform::path_from_text(record.path);
    GameDirInspection inspection;
    const bool exists = platform::path_exists(path);
    inspection.checks.push_back({"path exists", exists});
    // The remaining checks would all fail for the same reason, so a missing folder gets its own
    // status and a single entry.
    if (!exists) {
        inspection.status = GameCopyStatus::missing;
        return inspection;
    }
    inspection.checks.push_back({"path is a directory", platform::is_directory(path)});
    inspection.checks.push_back(
        {"7DaysToDie.exe exists", platform::is_regular_file(path / kGameExeName)});
    inspection.checks.push_back(
        {"Mods directory exists", platform::is_directory(path / kModsDirName)});
    // Compares the two texts only; delete_managed_copy compares the canonical folders itself and
    // so also notices different spellings.
    inspection.checks.push_back(
        {"path is not the source directory", record.path != record.source_path});
    const bool all_passed = std::all_of(inspection.checks.begin(), inspection.checks.end(),
                                        [](const InspectionCheck& check) { return check.passed; });
    inspection.status = all_passed ? GameCopyStatus::ready : GameCopyStatus::invalid;
    return inspection;
}

// The order keeps failures cheap and the registry honest: everything that can be checked is
// checked before the first file is copied, and the record is saved only after the copy has been
// inspected and marked. The registry therefore never gains a copy from this call that did not
// pass.
CopyResult<CreatedGameCopy> create_game_copy(std::string_view source, std::string_view name,
                                             std::string_view destination_root,
                                             const fs::path& registry_path, bool include_mods) {
    auto trimmed = validate_copy_name(name);
    if (!trimmed) return std::unexpected(std::move(trimmed.error()));
    auto valid_source = validate_copy_source(source);
    if (!valid_source) return std::unexpected(std::move(valid_source.error()));
    auto target = resolve_copy_target(*valid_source, destination_root, *trimmed);
    if (!target) return std::unexpected(std::move(target.error()));

    // Loaded before copying, so an unreadable registry or a name already in use is reported before
    // the long part of the work begins.
    auto registry = load_game_copy_registry(registry_path);
    if (!registry) return std::unexpected(std::move(registry.error()));
    const bool taken =
        std::any_of(registry->copies.begin(), registry->copies.end(),
                    [&](const GameCopyRecord& record) { return record.name == *trimmed; });
    if (taken) return fail(Kind::Registry, fmt::format("copy name {} already exists", *trimmed));

    // Only the levels above the target are made here; copy_game_tree makes the target itself.
    const fs::path parent = platform::parent_path(*target);
    if (!parent.empty()) {
        if (auto made = platform::create_directories(parent); !made) {
            return fail(Kind::InvalidTarget,
                        fmt::format("failed to create {}: {}", platform::path_to_text(parent),
                                    made.error()));
        }
    }

    const fs::path source_path = platform::path_from_text(*valid_source);
    // resolve_copy_target has refused an existing target, so the tree removed here is the one this
    // call began. A failed removal is reported together with the copy error, but only if something
    // is still there.
    if (auto copied = copy_game_tree(source_path, *target, include_mods); !copied) {
        if (auto removed = platform::remove_tree(*target);
            !removed && platform::path_exists(*target)) {
            return fail(Kind::CopyFailed,
                        fmt::format("{}; failed to clean partial target {}: {}",
                                    display_game_copy_error(copied.error()),
                                    platform::path_to_text(*target), removed.error()));
        }
        return std::unexpected(std::move(copied.error()));
    }

    // When include_mods is false, or the source has no Mods folder, none was copied, yet the
    // inspection below requires one.
    const fs::path mods = *target / kModsDirName;
    if (!platform::path_exists(mods)) {
        if (auto made = platform::create_directories(mods); !made) {
            return fail(Kind::CopyFailed, fmt::format("failed to create {}: {}",
                                                      platform::path_to_text(mods), made.error()));
        }
    }

    GameCopyRecord record;
    record.name = *trimmed;
    record.path = platform::path_to_text(*target);
    record.source_path = *valid_source;
    record.created_at = storage::utc_now();
    // The inspection follows at once, so both times are the same.
    record.last_inspected_at = record.created_at;
    record.status = GameCopyStatus::unknown;

    GameDirInspection inspection = inspect_game_dir(record);
    // copy_game_tree leaves links out without an error, so a copy can finish and still lack the
    // executable; this catches it.
    if (inspection.status != GameCopyStatus::ready) {
        (void)platform::remove_tree(*target);
        return fail(Kind::CopyFailed, fmt::format("copied target {} failed inspection",
                                                  platform::path_to_text(*target)));
    }

    // Not flushed to the disk: a marker lost in a crash only makes a later deletion refuse.
    const fs::path marker = *target / kCopyMarkerName;
    // Written only after the inspection has passed, so a folder that failed it never becomes one
    // that delete_managed_copy would accept by its marker.
    if (auto written = platform::write_file_content(marker, kCopyMarkerContent); !written) {
        return fail(Kind::CopyFailed, fmt::format("failed to write marker {}: {}",
                                                  platform::path_to_text(marker), written.error()));
    }
    record.status = GameCopyStatus::ready;

    // Stored as a copy, because the record itself is moved into the result below.
    registry->copies.push_back(record);
    if (auto saved = save_game_copy_registry(registry_path, *registry); !saved) {
        return std::unexpected(std::move(saved.error()));
    }
    return CreatedGameCopy{std::move(record), std::move(*target), std::move(inspection)};
}

// Every refusal comes before the removal, which is the last step, so a refused deletion has
// changed nothing on the disk. The registry is not touched here; dropping the record is a separate
// step, remove_game_copy_record.
CopyResult<void> delete_managed_copy(const GameCopyRecord& record) {
    const std::string& text = record.path;
    // A blank path names no folder and must not reach the path functions.
    if (platform::is_blank(text)) return fail(Kind::DeleteRefused, "path is empty");
    const fs::path path = platform::path_from_text(text);
    if (has_no_parent(path)) {
        return fail(Kind::DeleteRefused, fmt::format("refusing to delete root path {}", text));
    }
    // Judged by the text alone, so "C:" is refused even where the path functions read it as an
    // ordinary name.
    if (text.size() < 4 && text.ends_with(':')) {
        return fail(Kind::DeleteRefused, fmt::format("refusing to delete drive root {}", text));
    }
    // A copy that is already gone counts as deleted, without asking for its marker or an
    // inspection.
    if (!platform::path_exists(path)) return {};
    // Removing through a link would empty whatever folder it leads to.
    if (platform::is_link(without_trailing_separator(path))) {
        return fail(Kind::DeleteRefused, fmt::format("{} is a link", text));
    }

    // The canonical form serves the comparisons with the source, where links and other spellings
    // must not hide an overlap.
    auto canonical = platform::canonical_path(path);
    if (!canonical) {
        return fail(Kind::DeleteRefused,
                    fmt::format("failed to canonicalize {}: {}", text, canonical.error()));
    }
    const fs::path source = platform::path_from_text(record.source_path);
    // If the original game is gone there is nothing to compare with, and the copy can still be
    // deleted; the marker and the inspection apply either way.
    if (platform::path_exists(source)) {
        auto canonical_source = platform::canonical_path(source);
        if (!canonical_source) {
            return fail(Kind::DeleteRefused,
                        fmt::format("failed to canonicalize source {}: {}", record.source_path,
                                    canonical_source.error()));
        }
        if (platform::same_components(*canonical, *canonical_source)) {
            return fail(Kind::DeleteRefused, "copy path equals source path");
        }
        if (path_is_inside(*canonical_source, *canonical)) {
            return fail(Kind::DeleteRefused,
                        fmt::format("{} is inside source {}", text, record.source_path));
        }
        // The dangerous direction: removing the copy's folder would take the original game with
        // it.
        if (path_is_inside(*canonical, *canonical_source)) {
            return fail(Kind::DeleteRefused,
                        fmt::format("source {} is inside {}", record.source_path, text));
        }
    }

    // The marker itself must be a file: a link named like it proves nothing.
    if (platform::entry_kind(path / kCopyMarkerName, false) != platform::EntryKind::file) {
        return fail(Kind::DeleteRefused, fmt::format("{} is not a managed brindcopy (missing {})",
                                                     text, kCopyMarkerName));
    }
    // Inspected afresh instead of relying on the stored status. A copy whose Mods folder has been
    // removed is refused, and the message ends in ["Mods directory exists"], the label of the
    // check that failed.
    const GameDirInspection inspection = inspect_game_dir(record);
    if (inspection.status != GameCopyStatus::ready) {
        return fail(Kind::DeleteRefused,
                    fmt::format("{} failed inspection: {}", text, label_list(inspection.checks)));
    }

    if (auto removed = platform::remove_tree(path); !removed) {
        return fail(Kind::DeleteFailed,
                    fmt::format("failed to delete {}: {}", text, removed.error()));
    }
    return {};
}

}  // namespace brindlow::games
