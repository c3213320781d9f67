// Every install looks up the other versions of its mod by trimmed name. In a library of 20,000
// mods: the trimmed-name lookup next to the exact-name one on the same database (with the plan
// SQLite chooses for it), and `t_install_mod` of one mod and `t_install_mods_in_set` of a set of
// 100 through the command dispatcher, next to the same installs in a library of only those mods.
// The uninstall between runs is not timed.
//
//   bench_large_library [work folder] [rounds]

#include <sqlite3.h>

#include "bench_support.hpp"

using namespace brindlow;
using namespace brindlow::bench;

namespace {

constexpr int kLargeLibrary = 20000;
constexpr int kSetSize = 100;
constexpr int kLookups = 20000;

struct InstallFigures {
    double install = 0;
    double set_install = 0;
};

// The median of `rounds` runs of `install`, each after an untimed `uninstall` of the one before.
double median_install(int rounds, const std::function<bool()>& install,
                      const std::function<void()>& uninstall) {
    bool installed = false;
    return median_of(
        rounds,
        [&] {
            if (installed) uninstall();
            return true;
        },
        [&] {
            installed = true;
            return install();
        });
}

// One install of the first mod and one of the set of the next kSetSize, in a library of `mods`.
InstallFigures measure_installs(const fs::path& base, int mods, int rounds) {
    Workspace space(base, fmt::format("bench-large-library-{}", mods));
    const auto ids = seed_library(space, {.mods = mods, .files = 1});
    Commands commands;
    (void)commands.call("t_local_mods_list");  // the process's first command reconciles

    const std::string one = fmt::format("{{\"id\":{}}}", ids.front());
    InstallFigures figures;
    figures.install = median_install(
        rounds, [&] { return !commands.call("t_install_mod", one).empty(); },
        [&] { (void)commands.call("t_uninstall_mod", one); });

    const std::string set_id =
        commands.call("t_create_set", R"({"name":"Bench","description":"100 mods"})");
    for (int member = 1; member <= kSetSize; ++member) {
        (void)commands.call("t_push_mod_to_set",
                            fmt::format("{{\"setId\":{},\"modId\":{}}}", set_id, ids[member]));
    }
    const std::string set = fmt::format("{{\"setId\":{}}}", set_id);
    figures.set_install = median_install(
        rounds,
        [&] {
            const std::string readiness = commands.call("t_install_mods_in_set", set);
            return readiness.find("\"blocked\":[]") != std::string::npos;
        },
        [&] { (void)commands.call("t_uninstall_mods_in_set", set); });
    return figures;
}

// The statements a connection runs, as SQLite sees them.
int record_statement(unsigned, void* statements, void*, void* sql) {
    static_cast<std::vector<std::string>*>(statements)->emplace_back(static_cast<const char*>(sql));
    return 0;
}

// Seconds for kLookups lookups of each kind, over the names of the whole library; the plan of the
// trimmed one.
void measure_lookups(const fs::path& base, int rounds, double& trimmed, double& exact,
                     std::vector<std::string>& plan) {
    Workspace space(base, "bench-large-library-lookups");
    (void)seed_library(space, {.mods = kLargeLibrary, .files = 1});
    auto db = storage::Connection::open(storage::mods_db_path());
    if (!db || !storage::init_all_schema(*db)) std::exit(1);
    const auto name_of = [](int i) { return fmt::format("Mod{:05}", (i * 7919) % kLargeLibrary); };
    trimmed = median_of(
        rounds, [] { return true; },
        [&] {
            for (int i = 0; i < kLookups; ++i) {
                if (!storage::list_mods_named_trimmed(*db, name_of(i))) return false;
            }
            return true;
        });
    exact = median_of(
        rounds, [] { return true; },
        [&] {
            for (int i = 0; i < kLookups; ++i) {
                if (!storage::find_mod_by_name_version(*db, name_of(i), "1.0")) {
                    return false;
                }
            }
            return true;
        });

    std::vector<std::string> statements;
    sqlite3_trace_v2(db->handle(), SQLITE_TRACE_STMT, record_statement, &statements);
    (void)storage::list_mods_named_trimmed(*db, "Mod00001");
    sqlite3_trace_v2(db->handle(), 0, nullptr, nullptr);
    if (statements.empty()) return;
    auto explained = db->prepare("EXPLAIN QUERY PLAN " + statements.front());
    if (!explained) return;
    while (explained->step().value_or(false)) plan.push_back(explained->text_at(3).value_or(""));
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;

    double trimmed = 0;
    double exact = 0;
    std::vector<std::string> plan;
    measure_lookups(base, rounds, trimmed, exact, plan);
    const InstallFigures small = measure_installs(base, 1 + kSetSize, rounds);
    const InstallFigures large = measure_installs(base, kLargeLibrary, rounds);

    fmt::print("{} mods, {} lookups a run, median of {}\n", kLargeLibrary, kLookups, rounds);
    for (const auto& step : plan)
        fmt::print("EXPLAIN QUERY PLAN (trimmed-name lookup): {}\n", step);
    print_row("trimmed-name lookup (goal at most 1.1x)", trimmed, "exact-name lookup", exact);
    print_row("t_install_mod, 20,000 mods", large.install, "t_install_mod, 101 mods",
              small.install);
    print_row("t_install_mods_in_set of 100, 20,000 mods", large.set_install, "same set, 101 mods",
              small.set_install);
    return 0;
}
