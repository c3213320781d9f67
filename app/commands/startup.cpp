#include "app/commands/startup.hpp"

#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>

#include "app/commands/set_commands.hpp"
#include "core/storage/migration.hpp"
#include "core/storage/settings_store.hpp"
#include "core/storage/sqlite.hpp"
#include "platform/trace.hpp"

namespace brindlow::commands {

namespace {

struct DefaultSet {
    std::string_view name;
    std::string_view description;
};

constexpr std::array<DefaultSet, 4> kDefaultSets{{
    {"ALL", "All mods"},
    {"UI", "UI-related game mods"},
    {"Tools", "Tool game mods"},
    {"Model", "Character model game mods"},
}};

// Whether the default sets are due. Only a store that was read and lacks the key is a first
// start: a store that cannot be read (another instance holds it) or a flag that is no boolean
// would otherwise create the default sets again on every start.
bool default_sets_due() {
    auto inited = storage::load_once_inited();
    if (inited) return !*inited;
    platform::trace("read once_inited error: {}", inited.error());
    return inited.error().kind() == ErrorKind::not_found;
}

// The flag is saved only when every default set was created, so a start without a game path
// (when no state can be built) tries again next time.
void create_default_sets() {
    bool all_created = true;
    for (const auto& set : kDefaultSets) {
        if (!store_create_set(std::string(set.name), std::string(set.description))) {
            all_created = false;
        }
    }
    if (!all_created) return;
    if (auto saved = storage::save_once_inited(true); !saved) {
        platform::trace("{}", saved.error());
    }
}

}  // namespace

void run_startup_chores() {
    if (default_sets_due()) create_default_sets();
    if (auto synced = storage::sync_cleanup_manifest(); !synced) {
        platform::trace("sync cleanup manifest error: {}", synced.error());
    }
    if (auto migrated = storage::run_installed_path_migration(); !migrated) {
        platform::trace("installed path migration error: {}", migrated.error());
    }
}

void close_process_stores() {
    storage::close_kept_connections();
    storage::close_settings_store();
}

}  // namespace brindlow::commands
