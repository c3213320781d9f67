#pragma once
// Adding the mods of one archive to the managed library: unpack into <library root>/.temp, then
// every ModInfo.xml found there becomes one library folder <name>_<version> and one `mods` row,
// replacing an earlier mod of the same name and version.

#include <expected>
#include <string>
#include <string_view>

#include "core/storage/app_state.hpp"
#include "platform/result.hpp"

namespace brindlow::intake {

// Beside the mod folders in the library root while one mod is being replaced. Neither name has
// an underscore, so neither can be a mod's folder.
inline constexpr std::string_view kIncomingDirName = ".incoming";
inline constexpr std::string_view kOutgoingDirName = ".outgoing";

// Fault points: "resolve_mod.find", "resolve_mod.delete", "resolve_mod.insert",
// "resolve_mod.commit" (the database steps of one mod).
Result<> resolve_mod(storage::AppState& state, const std::string& path);

}  // namespace brindlow::intake
