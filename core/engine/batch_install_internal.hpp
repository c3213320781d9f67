#pragma once
// Inside the module: which issues block a set member. Tests include it; other modules use
// batch_install.hpp.

#include "core/engine/batch_install.hpp"

namespace brindlow::engine {

// The report's own issues when it has any; otherwise one issue chosen by its status.
std::vector<HealthIssue> blocking_issues_for(const ModHealth& health, std::string_view shown_name,
                                             const HealthClock& clock = {});

}  // namespace brindlow::engine
