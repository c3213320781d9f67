#pragma once
// Adding the mods of one archive to the managed library. Each add works in a scratch folder of its
// own below <library root>/.temp (scratch_folder.hpp), so adds run side by side: the archive is
// unpacked there, and every ModInfo.xml found becomes one library folder <name>_<version> and one
// `mods` row. Names and versions count trimmed of white space, as everywhere a mod is compared
// with itself: the folder is named after the trimmed values, and the add replaces the library's
// copies of the same mod, rows and folders. What it replaces or deletes in the library root is
// only ever its own: a folder there that no row names is refused unless it holds this very mod.

#include <expected>
#include <string>
#include <string_view>

#include "core/storage/app_state.hpp"
#include "platform/result.hpp"

namespace brindlow::intake {

// Where a replacement cut short may have left the old copy of a mod, beside the mod folders in the
// library root; a copy there whose place stands empty while a row names it is put back.
inline constexpr std::string_view kOutgoingDirName = ".outgoing";

// Fault points: "resolve_mod.find", "resolve_mod.delete", "resolve_mod.insert",
// "resolve_mod.commit" (the database steps of one mod).
Result<> resolve_mod(storage::AppState& state, const std::string& path);

// What adds cut short (the program killed) left in the library root: the scratch folders of adds
// of an earlier run of the program are removed, and a replacement that had not stored its rows
// puts back the folders it had moved out. Nothing is reported: what cannot be settled now waits
// for the next start.
void settle_interrupted_adds(storage::AppState& state);

}  // namespace brindlow::intake
