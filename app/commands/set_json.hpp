#pragma once
// The JSON form of mod sets and of a batch install's answer.

#include <vector>

#include "app/commands/json_shapes.hpp"
#include "core/engine/batch_install.hpp"
#include "core/engine/mod_sets.hpp"

namespace brindlow::commands {

OrderedJson json_value(const engine::SetView& set);
OrderedJson json_value(const engine::BlockedMod& blocked);
OrderedJson json_value(const engine::SetInstallReadiness& readiness);

// An array of set objects, in the given order.
OrderedJson json_set_views(const std::vector<engine::SetView>& sets);

}  // namespace brindlow::commands
