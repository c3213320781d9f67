// Adding a large generated mod (10,000 files, 200 MB) from a ZIP archive through
// `t_resolve_mod`, the whole command, next to `bsdtar -xf` of the same archive onto the same
// disk; the same for a 7z archive when 7-Zip is there to pack one.
//
//   bench_archive_import [work folder] [rounds]

#include <clocale>

#include "bench_support.hpp"

using namespace brindlow;
using namespace brindlow::bench;

namespace {

constexpr int kFiles = 10'000;
constexpr std::size_t kFileSize = 20'000;  // 10,000 x 20 kB = 200 MB

// Half of each file is noise, half is text, roughly like a mod's mix of assets and XML.
void generate_mod(const fs::path& root) {
    write_text(root / "ModInfo.xml", mod_info_xml("BenchMod", "1.0"));
    std::uint32_t seed = 12345;
    std::string content(kFileSize, '\0');
    for (int i = 0; i < kFiles; ++i) {
        const fs::path folder =
            root / fmt::format("Folder{}", i / 250) / fmt::format("Sub{}", (i / 25) % 10);
        if (i % 25 == 0) fs::create_directories(folder);
        for (std::size_t b = 0; b < kFileSize / 2; ++b) {
            seed = seed * 1664525u + 1013904223u;
            content[b] = static_cast<char>(seed >> 24);
        }
        for (std::size_t b = kFileSize / 2; b < kFileSize; ++b) {
            content[b] = "<item name=\"value\" count=\"12\"/>\n"[b % 32];
        }
        std::ofstream(folder / fmt::format("file{}.bin", i), std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
    if (!has_tool("bsdtar")) {
        std::fprintf(stderr, "needs bsdtar\n");
        return 2;
    }
    Workspace space(base, "bench-archive-import");
    fmt::print("generating {} files of {} bytes\n", kFiles, kFileSize);
    const fs::path source = space.root() / "src";
    generate_mod(source / "BenchMod");
    std::vector<std::pair<std::string, fs::path>> archives;
    const fs::path zip = space.root() / "mod.zip";
    if (!shell(fmt::format("cd {} && bsdtar -a -cf {} BenchMod", quoted(source), quoted(zip)))) {
        std::fprintf(stderr, "packing the ZIP failed\n");
        return 2;
    }
    archives.emplace_back("ZIP", zip);
    for (const char* seven_zip : {"7zz", "7z"}) {
        const fs::path seven = space.root() / "mod.7z";
        if (has_tool(seven_zip) &&
            shell(fmt::format("cd {} && {} a -t7z -m0=LZMA2 {} BenchMod", quoted(source),
                              seven_zip, quoted(seven)))) {
            archives.emplace_back("7z", seven);
            break;
        }
    }

    Commands commands;
    (void)commands.call("t_local_mods_list");  // the process's first command reconciles
    const fs::path out = space.root() / "out";
    const auto synced = [] { return shell("sync"); };
    // Each run adds the mod afresh, as `bsdtar` extracts into an emptied folder: the copy added
    // by the run before goes first, untimed (adding it again would time its replacement too).
    const auto library_emptied = [&] {
        auto db = storage::Connection::open_kept(storage::mods_db_path());
        if (!db) return false;
        auto mods = storage::list_mods(*db);
        if (!mods) return false;
        for (const auto& mod : *mods) {
            fs::remove_all(mod.local_path);
            if (!storage::delete_mod(*db, mod.id)) return false;
        }
        return synced();
    };
    fmt::print("median of {}, the disk synced before each run\n", rounds);
    for (const auto& [label, archive] : archives) {
        const std::string args = fmt::format("{{\"path\":\"{}\"}}", archive.string());
        const double ours = median_of(rounds, library_emptied, [&] {
            (void)commands.call("t_resolve_mod", args);
            return true;
        });
        const double peer = median_of(
            rounds,
            [&] {
                fs::remove_all(out);
                fs::create_directories(out);
                return synced();
            },
            [&] { return shell(fmt::format("bsdtar -xf {} -C {}", quoted(archive), quoted(out))); });
        print_row(fmt::format("t_resolve_mod, {} of 10,000 files (goal 1.1x)", label), ours,
                  "bsdtar -xf", peer);
    }
    return 0;
}
