#pragma once
// Moving the whole managed library to another root: a preview of what would move where and what
// collides there, then the move itself with a skip-or-overwrite decision for every collision. Each
// moved mod's row follows its folder, the scratch folder `.temp` goes last (unless a `.temp` of
// the user's stands at the destination), and only then is the new root stored as `library_path`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/app_state.hpp"
#include "platform/result.hpp"

namespace brindlow::intake {

enum class MigrationDecision { skip, overwrite };
using MigrationDecisions = std::map<std::int64_t, MigrationDecision>;

struct MigrationMove {
    std::int64_t mod_id = 0;
    std::string source_dir;       // canonical
    std::string destination_dir;  // destination root joined with the source folder's name
};

struct LibraryMigrationPreview {
    std::string current_root;      // canonical
    std::string destination_root;  // canonical when it exists, else made absolute
    std::vector<MigrationMove> candidates;
    std::vector<MigrationMove> conflicts;  // candidates whose destination already exists
    std::vector<std::int64_t> excluded_mod_ids;
    bool has_temp_dir = false;
};

struct LibraryMigrationResult {
    std::vector<std::int64_t> moved_mod_ids;
    std::vector<std::int64_t> skipped_mod_ids;
    std::vector<std::int64_t> excluded_mod_ids;
    bool temp_dir_moved = false;
    std::string new_library_root;
};

// Fault points of one mod's move: "migration.get_mod", "migration.update_mod".
namespace migration_faults {
inline constexpr const char* get_mod = "migration.get_mod";
inline constexpr const char* update_mod = "migration.update_mod";
}  // namespace migration_faults

Result<LibraryMigrationPreview> preview_library_migration(storage::AppState& state,
                                                          std::string_view destination_root);

// Stores the new root as `library_path` after every move succeeded.
Result<LibraryMigrationResult> execute_library_migration(storage::AppState& state,
                                                         std::string_view destination_root,
                                                         const MigrationDecisions& decisions);

// Runs once the destination holds the whole folder and before the source goes; its failure
// undoes the move (the destination is dropped, or a rename turned back) and ends it.
using BeforeSourceRemoved = std::function<Result<>()>;

std::string strip_verbatim_prefix(std::string_view path);

}  // namespace brindlow::intake
