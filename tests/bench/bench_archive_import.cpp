// Unpacking and adding a large generated mod (about 10,000 files, 200 MB) from a ZIP (Deflate)
// and a 7z (LZMA2) archive, timed next to `bsdtar -xf` of the same archive onto the same disk.
//
//   bench_archive_import [work folder]   (default: the system's temporary folder)
//
// Needs 7-Zip (7zz or 7z) to pack and bsdtar to compare. Each timing is the best of three runs.

#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "core/intake/archive.hpp"
#include "core/intake/archive_import.hpp"
#include "core/intake/library_folder.hpp"
#include "core/storage/library_db.hpp"
#include "core/storage/settings_store.hpp"
#include "platform/trace.hpp"

namespace fs = std::filesystem;
using namespace brindlow;

namespace {

constexpr int kFiles = 10'000;
constexpr std::size_t kFileSize = 20'000;  // 10,000 x 20 kB = 200 MB

std::string quote(const fs::path& path) {
    return fmt::format("'{}'", path.string());
}

bool run(const std::string& command) {
    return std::system(fmt::format("{} >/dev/null 2>&1", command).c_str()) == 0;
}

std::optional<std::string> tool(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (run(fmt::format("command -v {}", name))) return std::string(name);
    }
    return std::nullopt;
}

// Half of each file is noise, half is text, roughly like a mod's mix of assets and XML.
void generate_mod(const fs::path& root) {
    fs::create_directories(root);
    std::ofstream(root / "ModInfo.xml")
        << "<ModInfo><Name value=\"BenchMod\"/><Version value=\"1.0\"/></ModInfo>";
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

double best_of_three(const std::function<bool()>& setup, const std::function<bool()>& work) {
    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
        if (!setup()) return -1;
        const auto start = std::chrono::steady_clock::now();
        if (!work()) return -1;
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        best = std::min(best, spent.count());
    }
    return best;
}

bool fresh(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    return fs::create_directories(folder, ec) && !ec;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    const auto seven_zip = tool({"7zz", "7z"});
    if (!seven_zip || !tool({"bsdtar"})) {
        std::fprintf(stderr, "needs 7-Zip (7zz) and bsdtar\n");
        return 2;
    }
    std::error_code ec;
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path(ec);
    const fs::path work = base / "brindlow-bench";
    fs::remove_all(work, ec);
    fs::create_directories(work);
    // Trace lines of the settings store and the extractors would swamp the figures.
    platform::set_line_sink([](platform::Stream, std::string_view) {});

    std::printf("generating %d files of %zu bytes in %s\n", kFiles, kFileSize, work.c_str());
    generate_mod(work / "src" / "BenchMod");
    const fs::path zip = work / "mod.zip";
    const fs::path seven = work / "mod.7z";
    const std::string source = quote(work / "src");
    if (!run(fmt::format("cd {} && {} a -tzip -mm=Deflate {} BenchMod", source, *seven_zip,
                         quote(zip))) ||
        !run(fmt::format("cd {} && {} a -t7z -m0=LZMA2 {} BenchMod", source, *seven_zip,
                         quote(seven)))) {
        std::fprintf(stderr, "packing failed\n");
        return 2;
    }

    ::setenv("XDG_CONFIG_HOME", (work / "roaming").c_str(), 1);
    if (!storage::save_kv_value(intake::kLibraryPathKey, (work / "Library").string())) return 2;
    auto shared = storage::Connection::open((work / "mods.db").string());
    auto install = storage::Connection::open((work / "mods.db").string());
    if (!shared || !install || !storage::init_library_schema(*shared)) return 2;
    storage::AppState state{"", "", "main", std::move(*shared), std::move(*install), true};

    const fs::path out = work / "out";
    std::printf("%-8s %12s %12s %8s %14s\n", "archive", "bsdtar s", "ours s", "ratio",
                "resolve_mod s");
    for (const auto& [label, archive] : {std::pair{"zip", zip}, std::pair{"7z", seven}}) {
        const bool is_zip = std::string(label) == "zip";
        const double reference = best_of_three(
            [&] { return fresh(out); },
            [&] { return run(fmt::format("bsdtar -xf {} -C {}", quote(archive), quote(out))); });
        const double ours = best_of_three(
            [&] { return fresh(out); },
            [&] {
                const auto done = is_zip ? intake::extract_zip(archive.string(), out.string())
                                         : intake::extract_7z(archive.string(), out.string());
                if (!done) std::fprintf(stderr, "%s\n", done.error().c_str());
                return done.has_value();
            });
        const double whole =
            best_of_three([] { return true; },
                          [&] {
                              const auto done = intake::resolve_mod(state, archive.string());
                              if (!done) std::fprintf(stderr, "%s\n", done.error().c_str());
                              return done.has_value();
                          });
        std::printf("%-8s %12.3f %12.3f %8.2f %14.3f\n", label, reference, ours, ours / reference,
                    whole);
    }
    fs::remove_all(work, ec);
    return 0;
}
