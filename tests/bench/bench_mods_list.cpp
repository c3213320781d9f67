// `t_local_mods_list` of 5,000 mods (2,000 of them installed) through the command dispatcher,
// next to the `sqlite3` shell selecting the same rows from the same file.
//
//   bench_mods_list [work folder] [rounds]

#include "bench_support.hpp"

using namespace brindlow;
using namespace brindlow::bench;

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
    if (!has_tool("sqlite3")) {
        std::fprintf(stderr, "needs the sqlite3 shell\n");
        return 2;
    }
    Workspace space(base, "bench-mods-list");
    seed_library(space, {.mods = 5000, .files = 1, .installed = 2000, .history = 0});
    Commands commands;
    (void)commands.call("t_local_mods_list");  // the process's first command reconciles

    std::size_t answer_size = 0;
    const double ours = median_of(
        rounds, [] { return true; },
        [&] {
            answer_size = commands.call("t_local_mods_list").size();
            return true;
        });
    const std::string db = quoted(space.data() / "mods.db");
    const double peer = median_of(
        rounds, [] { return true; },
        [&] { return shell(fmt::format("sqlite3 {} 'SELECT * FROM mods'", db)); });
    fmt::print("5,000 mods, answer of {} bytes, median of {}\n", answer_size, rounds);
    print_row("t_local_mods_list (goal at most 3x)", ours, "sqlite3 select", peer);
    return 0;
}
