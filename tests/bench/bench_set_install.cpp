// Installing and uninstalling a set of 500 small mods (2,000 files) through the command
// dispatcher, next to `cp -r` and `rm -rf` of the same folders on the same disk. The disk is
// synced before each timed run; no run's own time includes a final sync.
//
//   bench_set_install [work folder] [rounds]

#include "bench_support.hpp"

using namespace brindlow;
using namespace brindlow::bench;

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
    Workspace space(base, "bench-set-install");
    const auto ids = seed_library(space, {.mods = 500, .files = 4});
    Commands commands;
    const std::string set_id =
        commands.call("t_create_set", R"({"name":"Bench","description":"500 mods"})");
    for (const std::int64_t id : ids) {
        (void)commands.call("t_push_mod_to_set",
                            fmt::format("{{\"setId\":{},\"modId\":{}}}", set_id, id));
    }
    const std::string args = fmt::format("{{\"setId\":{}}}", set_id);
    const auto synced = [] { return shell("sync"); };

    std::vector<double> installs;
    std::vector<double> uninstalls;
    for (int round = 0; round < rounds; ++round) {
        (void)synced();
        auto start = Clock::now();
        const std::string readiness = commands.call("t_install_mods_in_set", args);
        installs.push_back(seconds_since(start));
        if (readiness.find("\"blocked\":[]") == std::string::npos) {
            std::fprintf(stderr, "members were blocked: %.300s\n", readiness.c_str());
            return 1;
        }
        (void)synced();
        start = Clock::now();
        (void)commands.call("t_uninstall_mods_in_set", args);
        uninstalls.push_back(seconds_since(start));
    }

    const fs::path copy = space.root() / "Copy";
    const double cp = median_of(
        rounds, [&] { fs::remove_all(copy); return synced(); },
        [&] { return shell(fmt::format("cp -r {} {}", quoted(space.library()), quoted(copy))); });
    const double rm = median_of(
        rounds,
        [&] {
            fs::remove_all(copy);
            return shell(fmt::format("cp -r {} {}", quoted(space.library()), quoted(copy))) &&
                   synced();
        },
        [&] { return shell(fmt::format("rm -rf {}", quoted(copy))); });

    fmt::print("500 mods of 4 files, median of {}\n", rounds);
    print_row("t_install_mods_in_set (goal at most 10x)", median(installs), "cp -r", cp);
    print_row("t_uninstall_mods_in_set (goal at most 3x)", median(uninstalls), "rm -rf", rm);
    return 0;
}
