// Times the staged install of a generated mod (10,000 small files, 200 MiB) against `cp -r` of
// the same folder on the same disk. Run by hand: bench_install [work folder] [rounds].

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/engine/staged_install.hpp"
#include "core/engine/staged_uninstall.hpp"
#include "core/storage/library_db.hpp"
#include "core/storage/mod_rows.hpp"
#include "platform/filesystem.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brindlow;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr std::size_t kFileSize = 200u * 1024 * 1024 / (kFolders * kFilesPerFolder);

void generate_mod(const fs::path& dir) {
    std::string content(kFileSize, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    for (int folder = 0; folder < kFolders; ++folder) {
        const fs::path sub = dir / fmt::format("Folder{:03}", folder);
        fs::create_directories(sub);
        for (int file = 0; file < kFilesPerFolder; ++file) {
            content[0] = static_cast<char>('A' + file % 26);
            std::ofstream out(sub / fmt::format("file{:03}.xml", file), std::ios::binary);
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
        }
    }
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

std::string quoted(const fs::path& path) {
    return fmt::format("'{}'", path.string());
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::string pattern = (base / "bench-install-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "cannot create a work folder in %s\n", base.c_str());
        return 1;
    }
    const fs::path work = pattern;
    const fs::path source = work / "Library" / "BenchMod";
    const fs::path mods = work / "Game" / "Mods";
    fs::create_directories(mods);
    generate_mod(source);
    ::sync();

    auto shared = storage::Connection::open((work / "mods.db").string());
    auto install = storage::Connection::open((work / "mods.db").string());
    if (!shared || !install || !storage::init_all_schema(*shared)) {
        std::fprintf(stderr, "cannot open the database\n");
        return 1;
    }
    storage::AppState state{mods.string(),       "",  "main", std::move(*shared),
                            std::move(*install), true};
    storage::ModRecord mod;
    mod.name = "BenchMod";
    mod.version = "1.0";
    mod.local_path = source.string();
    const auto id = storage::insert_mod(state.shared_db, mod);
    if (!id) return 1;

    std::vector<double> installs;
    std::vector<double> copies;
    for (int round = 0; round < rounds; ++round) {
        const fs::path copy_target = work / "Copy";
        auto start = Clock::now();
        if (std::system(("cp -r " + quoted(source) + " " + quoted(copy_target)).c_str()) != 0) {
            std::fprintf(stderr, "cp -r failed\n");
            return 1;
        }
        copies.push_back(seconds_since(start));
        fs::remove_all(copy_target);
        ::sync();

        start = Clock::now();
        if (auto installed = engine::run_staged_install(state, *id); !installed) {
            std::fprintf(stderr, "install failed: %s\n", installed.error().c_str());
            return 1;
        }
        installs.push_back(seconds_since(start));
        if (auto removed = engine::run_staged_uninstall(state, *id); !removed) {
            std::fprintf(stderr, "uninstall failed: %s\n", removed.error().c_str());
            return 1;
        }
        ::sync();
        fmt::print("round {}: install {:.3f} s, cp -r {:.3f} s\n", round + 1, installs.back(),
                   copies.back());
    }

    const double install_time = median(installs);
    const double copy_time = median(copies);
    fmt::print("{} files, {} MiB, median of {} rounds (timed without sync; synced between runs)\n",
               kFolders * kFilesPerFolder, kFileSize * kFolders * kFilesPerFolder / (1024 * 1024),
               rounds);
    fmt::print("staged install: {:.3f} s\ncp -r:          {:.3f} s\nratio:          {:.2f}x\n",
               install_time, copy_time, install_time / copy_time);
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
