#pragma once
// The per-command context that the command layer builds before it calls a core entry point and
// drops when the command ends. The core reads it, never closes or replaces its connections, and
// keeps nothing of it after a call returns.

#include <string>

#include "core/storage/sqlite.hpp"

namespace brindlow::storage {

struct AppState {
    std::string mods_path;   // the active profile's Mods folder (need not exist)
    std::string exe_path;    // the active profile's game executable
    std::string profile_id;  // the active profile's id
    Connection shared_db;    // <data folder>/mods.db with the library schema
    Connection install_db;   // the active profile's install database with the install schema
    bool inited = false;     // true once built to the end
};

inline constexpr std::string_view kStateNotInited = "state is not inited";

}  // namespace brindlow::storage
