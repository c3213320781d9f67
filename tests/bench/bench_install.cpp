// Installing a large generated mod (10,000 files in 100 folders, 200 MiB) through
// `t_install_mod`, next to `cp -r` of the same library folder on the same disk. The disk is
// synced before each timed run; the uninstall between runs is not timed.
//
//   bench_install [work folder] [rounds]

#include "bench_support.hpp"

using namespace brindlow;
using namespace brindlow::bench;

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
// Rounds down: 209,715,200 / 10,000 gives 20,971 bytes per file, slightly under 200 MiB in total.
constexpr std::size_t kFileSize = 200u * 1024 * 1024 / (kFolders * kFilesPerFolder);

void generate_mod(const fs::path& dir) {
    write_text(dir / "ModInfo.xml", mod_info_xml("BenchMod", "1.0"));
    std::string content(kFileSize, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    for (int folder = 0; folder < kFolders; ++folder) {
        const fs::path sub = dir / fmt::format("Folder{:03}", folder);
        fs::create_directories(sub);
        for (int file = 0; file < kFilesPerFolder; ++file) {
            // Only the first byte varies, with a period of 26, so files 0 and 26 of a folder have
            // the same content.
            content[0] = static_cast<char>('A' + file % 26);
            std::ofstream out(sub / fmt::format("file{:03}.xml", file), std::ios::binary);
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
    Workspace space(base, "bench-install");
    const fs::path source = space.library() / "BenchMod_1.0";
    generate_mod(source);
    auto db = storage::Connection::open(storage::mods_db_path());
    // The row is inserted directly rather than by a command, so the tables have to exist first.
    if (!db || !storage::init_all_schema(*db)) return 1;
    storage::ModRecord mod;
    mod.name = "BenchMod";
    mod.display_name = "BenchMod";
    mod.version = "1.0";
    // Resolves links and gives an absolute path. It throws for a missing path, so the mod has to
    // be generated before this line.
    mod.local_path = fs::canonical(source).string();
    const auto mod_id = storage::insert_mod(*db, mod);
    if (!mod_id) return 1;
    const std::string args = fmt::format("{{\"id\":{}}}", *mod_id);

    Commands commands;
    (void)commands.call("t_local_mods_list");  // the process's first command reconciles
    const auto synced = [] { return shell("sync"); };
    // Shared by the two lambdas below: the untimed step skips the uninstall in the first round,
    // when nothing is installed yet, and removes the previous round's install in later ones.
    bool installed = false;
    const double ours = median_of(
        rounds,
        [&] {
            if (installed) (void)commands.call("t_uninstall_mod", args);
            return synced();
        },
        [&] {
            (void)commands.call("t_install_mod", args);
            installed = true;
            return true;
        });
    const fs::path copy = space.root() / "Copy";
    // The old copy is removed first, as `cp -r` would otherwise nest the source inside it. In the
    // first round there is nothing to remove, which remove_all accepts.
    const double peer = median_of(
        rounds, [&] { fs::remove_all(copy); return synced(); },
        [&] { return shell(fmt::format("cp -r {} {}", quoted(source), quoted(copy))); });
    // The multiplications bind tighter than the shift, so the whole byte count is converted:
    // 209,710,000 >> 20 prints 199, because of the rounding in kFileSize.
    fmt::print("{} files, {} MiB, median of {}\n", kFolders * kFilesPerFolder,
               kFileSize * kFolders * kFilesPerFolder >> 20, rounds);
    print_row("t_install_mod (goal at most 1.1x)", ours, "cp -r", peer);
    return 0;
}
