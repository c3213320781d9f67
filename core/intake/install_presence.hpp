#pragma once
// Whether a library mod stands in a game profile's Mods folder as far as the journals say: an
// install record in any state but `not_installed`, or an unfinished operation. The game loads
// mods by their name and never two of one name, and an install record belongs to a mod id: so a
// mod that is present may neither be replaced in the library nor joined by another version.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/intake/mod_locks.hpp"
#include "core/storage/app_state.hpp"
#include "core/storage/mod_rows.hpp"
#include "core/storage/sqlite.hpp"
#include "platform/result.hpp"

namespace brindlow::intake {

struct InstallPresence {
    std::string profile_id;
    std::string state;  // the record's status word, or "mid-operation"
};

// Names and versions are compared trimmed of white space, as the import of installed mods stores
// them (storage::list_mods_named_trimmed): a name with a trailing blank is the same mod.

// The locks of every library mod of this name and version, taken in id order. Held from the
// presence check to the replacement of the row, so that no install of the old copy starts or ends
// in between: the replacement would orphan it.
using ModLocks = std::vector<std::unique_ptr<ModLock>>;
Result<ModLocks> lock_library_copies(storage::AppState& state, const std::string& name,
                                     const std::string& version);

// "Cannot add {name} {version} again: the library's copy is {state} in game profile {id};
// uninstall it first" when a library mod of this name and version is present anywhere (named as
// the library has it).
Result<> refuse_replacing_present_mod(storage::AppState& state, const std::string& name,
                                      const std::string& version);

struct OtherVersion {
    storage::ModRecord mod;
    std::string state;
};

// Another library mod of the same name (another version, or another copy) that is present in the
// active profile.
Result<std::optional<OtherVersion>> present_other_version(storage::AppState& state,
                                                          const storage::ModRecord& mod);

// "Cannot install {name} {version}: version {other} of {name} is {state} in this game profile;
// uninstall it first"
std::string other_version_refusal(const storage::ModRecord& mod, const OtherVersion& other);

}  // namespace brindlow::intake
