// Times the game search over a generated tree of about 200,000 entries against
// `find ROOT -name 7DaysToDie.exe`, and a managed copy of a generated 2 GiB game folder against
// `cp -r`, on the same disk; medians of at least 5 runs.
// Run by hand: bench_games [work folder] [rounds] [copy MiB].

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/games/game_discovery.hpp"
#include "core/games/managed_copies.hpp"
#include "core/games/managed_copies_internal.hpp"
#include "platform/filesystem.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brindlow;
using Clock = std::chrono::steady_clock;

// 20 x 20 x 10 folders with 48 files each: 4,420 folders and 192,000 files.
constexpr int kTop = 20;
constexpr int kMiddle = 20;
constexpr int kLeaf = 10;
constexpr int kFilesPerLeaf = 48;

// Returns the number of entries below the root, which itself is not counted: 192,000 files, 4,420
// folders and the 3 executables make 196,423.
int generate_search_tree(const fs::path& root) {
    int entries = 0;
    for (int a = 0; a < kTop; ++a) {
        for (int b = 0; b < kMiddle; ++b) {
            for (int c = 0; c < kLeaf; ++c) {
                // The zero-padded names run from lib00 to lib19, pkg00 to pkg19 and dir00 to
                // dir09. The fixed paths used for the executables below rely on this format.
                const fs::path leaf = root / fmt::format("lib{:02}", a) /
                                      fmt::format("pkg{:02}", b) / fmt::format("dir{:02}", c);
                fs::create_directories(leaf);
                for (int f = 0; f < kFilesPerLeaf; ++f) {
                    std::ofstream(leaf / fmt::format("asset{:02}.bin", f)) << f;
                }
                // The leaf folder counts along with its 48 files, so each leaf adds 49.
                entries += kFilesPerLeaf + 1;
            }
            ++entries;
        }
        ++entries;
    }
    // A few installations of the game.
    for (const char* game : {"lib03/pkg07/dir01", "lib11/pkg00/dir09", "lib19/pkg19/dir05"}) {
        // Opening a stream creates no folders, so these three paths must lie within the ranges
        // generated above. If the constants shrink, the write fails silently while the entry is
        // still counted.
        std::ofstream(root / game / "7DaysToDie.exe") << "exe";
        ++entries;
    }
    return entries;
}

// 7DaysToDie.exe, a Mods folder, 12 packs of 128 MiB and 2,048 files of 256 KiB.
std::uintmax_t generate_game(const fs::path& game, std::uintmax_t mib) {
    fs::create_directories(game / "Mods");
    fs::create_directories(game / "Data" / "Bundles");
    std::ofstream(game / "7DaysToDie.exe") << "exe";
    std::string chunk(1 << 20, '\0');
    // The pattern repeats every 251 bytes and takes each value from 0 to 250 once per period, so
    // the files are not runs of zeros.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 % 251);
    // A quarter of the size goes to small files and the rest to packs. For 2048 that is 512 MiB of
    // small files and 1536 / 12 = 128 MiB per pack. Division rounds down, so other sizes can come
    // out smaller: 100 gives 25 + 12 x 6 = 97 MiB, which is why the bytes written are counted and
    // returned.
    const std::uintmax_t small_mib = mib / 4;
    const std::uintmax_t packs = 12;
    const std::uintmax_t pack_mib = (mib - small_mib) / packs;
    std::uintmax_t written = 0;
    for (std::uintmax_t p = 0; p < packs; ++p) {
        std::ofstream out(game / "Data" / fmt::format("pack{:02}.bundle", p), std::ios::binary);
        for (std::uintmax_t m = 0; m < pack_mib; ++m) {
            // Makes neighbouring mebibytes of a pack differ in their first byte.
            chunk[0] = static_cast<char>(m);
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        written += pack_mib << 20;
    }
    const std::size_t small_size = 256 * 1024;
    const std::uintmax_t small_files = (small_mib << 20) / small_size;
    for (std::uintmax_t f = 0; f < small_files; ++f) {
        // Spreads the files over at most 32 folders by remainder: file 33 becomes
        // set01/asset0033.bin, and 2,048 files put 64 in each folder.
        const fs::path dir = game / "Data" / "Bundles" / fmt::format("set{:02}", f % 32);
        fs::create_directories(dir);
        std::ofstream out(dir / fmt::format("asset{:04}.bin", f), std::ios::binary);
        out.write(chunk.data(), static_cast<std::streamsize>(small_size));
        written += small_size;
    }
    return written;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's samples in measuring order. An even count yields
// the upper of the two middle values: with 6 samples, the fourth. The list must not be empty,
// which the minimum of five rounds ensures.
double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

// The quotes keep the shell from splitting a path at spaces or expanding dollar signs in it.
std::string quoted(const fs::path& path) {
    return fmt::format("'{}'", path.string());
}

bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "bench_games";
    // Text that is not a number reads as 0 and, like any count below 5, is raised to 5.
    const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
    const std::uintmax_t copy_mib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 2048;
    // The work folder is emptied here and deleted at the end, so the first argument must name a
    // folder whose contents can be lost.
    fs::remove_all(work);
    fs::create_directories(work);

    // ---- the game search ----
    const fs::path tree = work / "tree";
    const int entries = generate_search_tree(tree);
    std::vector<double> ours;
    std::vector<double> find;
    std::size_t hits = 0;
    const std::vector<fs::path> roots = {tree};
    // Without this run the first timed search would pay for reading the folders from disk and the
    // later ones would not.
    run(fmt::format("find {} -name 7DaysToDie.exe > /dev/null", quoted(tree)));  // warm the cache
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        const auto found = games::find_game_executables(roots);
        ours.push_back(seconds_since(start));
        // Overwritten in each round, so the report shows the last search's count, or 0 if that
        // search failed.
        hits = found ? found->size() : 0;
        start = Clock::now();
        if (!run(fmt::format("find {} -name 7DaysToDie.exe > /dev/null", quoted(tree)))) return 1;
        find.push_back(seconds_since(start));
    }
    fmt::print(
        "search: {} entries, {} executables found; find_game_executables {:.3f} s, "
        "find {:.3f} s, ratio {:.2f}\n",
        entries, hits, median(ours), median(find), median(ours) / median(find));
    fs::remove_all(tree);

    // ---- the managed copy ----
    const fs::path game = work / "game";
    const std::uintmax_t bytes = generate_game(game, copy_mib);
    std::vector<double> copy;
    std::vector<double> cp;
    std::vector<double> cp_flushed;
    std::vector<double> tree_only;
    for (int round = 0; round < rounds; ++round) {
        // A new registry for each round, so the copy registered in the round before, whose folder
        // has been deleted, is not in it.
        const fs::path registry = work / fmt::format("registry{}.json", round);
        // Writes out what generating, copying or deleting left pending, so that this work is not
        // charged to the next timed step. The same holds for the syncs below.
        run("sync");
        auto start = Clock::now();
        const auto created = games::create_game_copy(game.string(), "Bench Copy",
                                                     (work / "copies").string(), registry, false);
        copy.push_back(seconds_since(start));
        if (!created) {
            fmt::print(stderr, "copy failed: {}\n",
                       games::display_game_copy_error(created.error()));
            return 1;
        }
        fs::remove_all(work / "copies");
        run("sync");
        start = Clock::now();
        // Timed apart from create_game_copy so that the cost of the files can be told from the
        // cost of the whole operation.
        if (!games::copy_game_tree(game, work / "tree-copy", false)) return 1;
        tree_only.push_back(seconds_since(start));
        fs::remove_all(work / "tree-copy");
        run("sync");
        start = Clock::now();
        if (!run(fmt::format("cp -r {} {}", quoted(game), quoted(work / "cp-copy")))) return 1;
        cp.push_back(seconds_since(start));
        // Must go before the next copy: given an existing target folder, `cp -r` would put the
        // game inside it as cp-copy/game.
        fs::remove_all(work / "cp-copy");
        // The copy's registry is flushed to the disk, which on most file systems flushes the
        // copied data with it: `cp -r` followed by one fsync is the like-for-like figure.
        run("sync");
        start = Clock::now();
        if (!run(fmt::format("cp -r {} {} && sync {}", quoted(game), quoted(work / "cp-copy"),
                             quoted(work / "cp-copy" / "7DaysToDie.exe")))) {
            return 1;
        }
        cp_flushed.push_back(seconds_since(start));
        fs::remove_all(work / "cp-copy");
    }
    fmt::print(
        "copy: {} MiB; create_game_copy {:.3f} s, cp -r {:.3f} s (ratio {:.2f}), "
        "cp -r with one fsync {:.3f} s (ratio {:.2f}); the tree copy alone {:.3f} s "
        "(ratio {:.2f} to cp -r)\n",
        bytes >> 20, median(copy), median(cp), median(copy) / median(cp), median(cp_flushed),
        median(copy) / median(cp_flushed), median(tree_only), median(tree_only) / median(cp));
    fs::remove_all(work);
    return 0;
}
