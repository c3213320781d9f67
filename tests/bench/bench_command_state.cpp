// What every command pays before its own work: building its state (databases, settings, the
// active profile) on an empty library, alone and inside read-only commands through the command
// dispatcher. Then whether read-only commands write or sync anything: the data folder is
// compared before and after 100 of them, and the system calls of such a run are counted when
// strace is there.
//
//   bench_command_state [work folder] [rounds]

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "app/commands/app_state_builder.hpp"
#include "bench_support.hpp"

using namespace brindlow;
using namespace brindlow::bench;

namespace {

constexpr const char* kReadOnly[][2] = {
    {"t_local_mods_list", "{}"}, {"t_get_sets", "{}"},         {"t_load_kv", R"({"k":"language"})"},
    {"t_load_env", "{}"},        {"t_list_game_profiles", "{}"}, {"t_list_pending_operations", "{}"},
};

void run_read_only(Commands& commands, int count) {
    for (int i = 0; i < count; ++i) {
        const auto& [name, args] = kReadOnly[i % std::size(kReadOnly)];
        (void)commands.call(name, args);
    }
}

// Every file below the data folder with its size and change time.
std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> snapshot(const fs::path& folder) {
    std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0) continue;
        files[entry.path().string()] = {static_cast<std::uintmax_t>(info.st_size),
                                        info.st_mtim.tv_sec * 1'000'000'000 + info.st_mtim.tv_nsec};
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    // The child of the system-call count: 100 read-only commands on an existing work folder.
    if (argc > 2 && std::string_view(argv[1]) == "--read-only") {
        platform::set_line_sink([](platform::Stream, std::string_view) {});
        platform::set_roaming_dir_override(fs::path(argv[2]) / "roaming");
        Commands commands;
        (void)commands.call("t_local_mods_list");
        run_read_only(commands, 100);
        return 0;
    }
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
    Workspace space(base, "bench-command-state");
    (void)storage::save_kv_value("language", "en");
    Commands commands;
    (void)commands.call("t_local_mods_list");  // the process's first command reconciles

    constexpr int kPerRound = 200;
    const double build = median_of(rounds, [] { return true; }, [] {
        for (int i = 0; i < kPerRound; ++i) {
            if (!commands::init_store()) return false;
        }
        return true;
    });
    const double read_only = median_of(rounds, [] { return true; }, [&] {
        run_read_only(commands, kPerRound);
        return true;
    });
    fmt::print("state of one command, empty library: {:.3f} ms (goal at most 3 ms)\n",
               build / kPerRound * 1000);
    fmt::print("read-only command through the dispatcher, empty library: {:.3f} ms\n",
               read_only / kPerRound * 1000);

    const auto before = snapshot(space.data());
    run_read_only(commands, 100);
    const auto after = snapshot(space.data());
    int changed = 0;
    for (const auto& [path, stamp] : after) {
        const auto found = before.find(path);
        if (found == before.end() || found->second != stamp) ++changed;
    }
    for (const auto& [path, stamp] : before) changed += after.contains(path) ? 0 : 1;
    fmt::print("files of the data folder created, changed or removed by 100 read-only commands: "
               "{} (goal 0)\n", changed);

    if (has_tool("strace")) {
        // The child opens the settings store itself, which one process at a time may hold.
        storage::close_settings_store();
        const fs::path counts = space.root() / "strace.txt";
        char self[4096] = {};
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (length > 0 &&
            shell(fmt::format("strace -f -c -o {} -e trace=fsync,fdatasync,rename,unlink,"
                              "pwrite64,write {} --read-only {}",
                              quoted(counts), quoted(self), quoted(space.root())))) {
            std::ifstream in(counts);
            std::string line;
            fmt::print("system calls of one process running 101 read-only commands "
                       "(the first reconciles):\n");
            while (std::getline(in, line)) fmt::print("  {}\n", line);
        }
    }
    return 0;
}
