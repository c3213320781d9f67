#pragma once
// Builds the per-command state: fresh connections to the shared library database and to the
// active game profile's install database. Nothing is cached from one command to the next.

#include <atomic>
#include <expected>
#include <functional>
#include <string>

#include "core/storage/app_state.hpp"
#include "core/storage/sqlite.hpp"
#include "platform/result.hpp"

namespace brindlow::commands {

// The start-up reconciliation, run by the first complete build of the process.
using Reconciliation = std::function<Result<>(storage::AppState&)>;

// The full state of the active profile, or the text of the step that failed.
Result<storage::AppState> init_store();

// The shared library database alone, its tables created; or the database's error text.
Result<storage::Connection> open_shared_db();

// init_store with its process-wide parts passed in: the flag that lets exactly one build run the
// reconciliation, and the reconciliation itself.
Result<storage::AppState> build_app_state(std::atomic<bool>& reconciliation_started,
                                          const Reconciliation& reconcile);

}  // namespace brindlow::commands
