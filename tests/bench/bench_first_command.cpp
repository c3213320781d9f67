// The first command of a process on a large library: building its state runs the start-up
// reconciliation over every mod. 5,000 mods, 2,000 of them installed, and 10,000, then 50,000,
// then 100,000 rows of install history, to show whether the time grows with the history.
//
//   bench_first_command [work folder] [rounds]

#include <atomic>

#include "app/commands/app_state_builder.hpp"
#include "bench_support.hpp"
#include "core/engine/reconcile.hpp"

using namespace brindlow;
using namespace brindlow::bench;

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
    Workspace space(base, "bench-first-command");
    fmt::print("seeding 5,000 mods, 2,000 installed, 10,000 operations...\n");
    const auto ids = seed_library(space, {.mods = 5000, .files = 4, .installed = 2000,
                                          .history = 10'000});

    int history = 10'000;
    for (const int wanted : {10'000, 50'000, 100'000}) {
        if (wanted > history) {
            auto db = storage::Connection::open(storage::mods_db_path());
            if (!db || !db->execute("BEGIN")) return 1;
            for (int h = history; h < wanted; ++h) {
                const std::int64_t mod_id = ids[static_cast<std::size_t>(h) % ids.size()];
                if (!storage::insert_operation(*db, mod_id, storage::OperationKind::install,
                                               storage::OperationStatus::completed, "completed",
                                               std::string("finished"))) {
                    return 1;
                }
            }
            if (!db->execute("COMMIT")) return 1;
            history = wanted;
        }
        const double first = median_of(
            rounds, [] { return true; },
            [] {
                // A fresh flag makes this build the first of its process.
                std::atomic<bool> started{false};
                auto state =
                    commands::build_app_state(started, engine::run_startup_reconciliation);
                return state.has_value();
            });
        fmt::print(
            "first command, 5,000 mods / 2,000 installed / {:>7} operations: {:.4f} s "
            "(median of {}; goal at most 0.3 s, flat as the history grows)\n",
            history, first, rounds);
    }
    return 0;
}
