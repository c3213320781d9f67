// `t_get_mod_health` as the front end sends it after every library fetch: 1,000 requests in a
// row for 1,000 installed mods with manifests of 100 entries, each a command with its own state.
// Then one mod of 10,000 files next to `find -type d` over its installed folder.
//
//   bench_mod_health [work folder] [rounds]

#include "bench_support.hpp"

using namespace brindlow;
using namespace brindlow::bench;

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
    Workspace space(base, "bench-mod-health");
    fmt::print("seeding 1,000 installed mods of 100 files and one of 10,000...\n");
    const auto ids = seed_library(space, {.mods = 1000, .files = 100, .installed = 1000});
    const auto big = seed_library(
        space, {.mods = 1, .files = 10'000, .installed = 1, .prefix = "Big"});
    Commands commands;
    (void)commands.call("t_local_mods_list");  // the process's first command reconciles

    const double all = median_of(
        rounds, [] { return true; },
        [&] {
            for (const std::int64_t id : ids) {
                (void)commands.call("t_get_mod_health", fmt::format("{{\"id\":{}}}", id));
            }
            return true;
        });
    fmt::print("1,000 t_get_mod_health requests in a row, 100-entry manifests: {:.4f} s "
               "(median of {}; goal at most 2 s)\n", all, rounds);

    const std::string args = fmt::format("{{\"id\":{}}}", big.front());
    const double one = median_of(rounds, [] { return true; }, [&] {
        (void)commands.call("t_get_mod_health", args);
        return true;
    });
    const fs::path target = fs::canonical(space.mods()) / "Big00000_1.0";
    const double find = median_of(rounds, [] { return true; }, [&] {
        return shell(fmt::format("find {} -type d", quoted(target)));
    });
    print_row("t_get_mod_health, one mod of 10,000 files", one, "find -type d", find);
    return 0;
}
