#pragma once
// What the benchmarks share: a private data folder with a fake game, the command dispatcher as
// the front end calls it, timing with medians, and the reference tools run from the shell.

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/dispatcher.hpp"
#include "app/commands/executor.hpp"
#include "core/intake/library_folder.hpp"
#include "core/storage/data_folder.hpp"
#include "core/storage/install_store.hpp"
#include "core/storage/library_db.hpp"
#include "core/storage/mod_rows.hpp"
#include "core/storage/settings_store.hpp"
#include "platform/filesystem.hpp"
#include "platform/trace.hpp"

namespace brindlow::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

// Runs `work` `rounds` times, with `setup` untimed before each run; the median in seconds, or a
// negative figure when a run failed.
inline double median_of(int rounds, const std::function<bool()>& setup,
                        const std::function<bool()>& work) {
    std::vector<double> spent;
    for (int round = 0; round < rounds; ++round) {
        if (!setup()) return -1;
        const auto start = Clock::now();
        if (!work()) return -1;
        spent.push_back(seconds_since(start));
    }
    return median(std::move(spent));
}

inline std::string quoted(const fs::path& path) {
    return fmt::format("'{}'", path.string());
}

// A shell command with its output dropped; true when it exited 0.
inline bool shell(const std::string& command) {
    return std::system(fmt::format("{} >/dev/null 2>&1", command).c_str()) == 0;
}

inline bool has_tool(std::string_view name) {
    return shell(fmt::format("command -v {}", name));
}

inline void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::string mod_info_xml(std::string_view name, std::string_view version) {
    return fmt::format(
        "<ModInfo><Name value=\"{}\"/><DisplayName value=\"{}\"/><Version value=\"{}\"/>"
        "<Author value=\"bench\"/><Description value=\"generated\"/></ModInfo>",
        name, name, version);
}

// A work folder of its own with a data folder, a game with its Mods folder and a library root,
// every setting a first start would leave; removed at the end.
class Workspace {
  public:
    explicit Workspace(const fs::path& base, std::string_view name)
        : root_(base / fmt::format("brindlow-{}", name)) {
        std::error_code ec;
        fs::remove_all(root_, ec);
        fs::create_directories(game() / "Mods");
        fs::create_directories(library());
        write_text(game() / "7DaysToDie.exe", "exe");
        // Trace lines of every command would swamp the figures.
        platform::set_line_sink([](platform::Stream, std::string_view) {});
        platform::set_roaming_dir_override(root_ / "roaming");
        (void)storage::save_exe_path((game() / "7DaysToDie.exe").string());
        (void)storage::save_mods_path((game() / "Mods").string());
        (void)storage::save_kv_value(intake::kLibraryPathKey, library().string());
    }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const fs::path& root() const { return root_; }
    fs::path game() const { return root_ / "Game"; }
    fs::path mods() const { return game() / "Mods"; }
    fs::path library() const { return root_ / "Library"; }
    fs::path data() const { return root_ / "roaming" / "quorvale"; }

  private:
    fs::path root_;
};

// The dispatcher as the window calls it, with task commands run on the calling thread.
class Commands {
  public:
    Commands() : tasks_(commands::make_inline_executor()), dispatcher_(*tasks_) {}

    // The answer's JSON text; stops the benchmark on an error answer.
    std::string call(std::string_view name, std::string_view args = "{}") {
        commands::Answer answer{false, "no answer"};
        dispatcher_.invoke(name, args, [&](commands::Answer given) { answer = std::move(given); });
        if (!answer.ok) {
            std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(name.size()), name.data(),
                         answer.json.c_str());
            std::exit(1);
        }
        return answer.json;
    }

  private:
    std::unique_ptr<commands::Executor> tasks_;
    commands::Dispatcher dispatcher_;
};

// A library as years of use leave it, written straight into the databases: `mods` mods with
// `files` files each in the library, the first `installed` of them also in the game's Mods folder
// with their install records and manifests, and `history` finished install and uninstall
// operations spread over all mods.
struct LibraryShape {
    int mods = 0;
    int files = 4;
    int installed = 0;
    int history = 0;
    std::string prefix = "Mod";  // mod names are the prefix and a number
};

inline std::vector<std::int64_t> seed_library(const Workspace& space, const LibraryShape& shape) {
    auto db = storage::Connection::open(storage::mods_db_path());
    if (!db || !storage::init_all_schema(*db) || !db->execute("BEGIN")) {
        std::fprintf(stderr, "cannot open the library database\n");
        std::exit(1);
    }
    const fs::path mods_dir = fs::canonical(space.mods());
    std::vector<std::int64_t> ids;
    for (int m = 0; m < shape.mods; ++m) {
        const std::string name = fmt::format("{}{:05}", shape.prefix, m);
        const fs::path folder = space.library() / (name + "_1.0");
        write_text(folder / "ModInfo.xml", mod_info_xml(name, "1.0"));
        const int folders = std::max(1, shape.files / 10);
        for (int f = 1; f < shape.files; ++f) {
            write_text(
                folder / fmt::format("Config{:02}", f % folders) / fmt::format("f{:03}.xml", f),
                "<configs/>");
        }
        storage::ModRecord mod;
        mod.name = name;
        mod.display_name = name;
        mod.version = "1.0";
        mod.local_path = fs::canonical(folder).string();
        auto id = storage::insert_mod(*db, mod);
        if (!id) std::exit(1);
        ids.push_back(*id);
        if (m >= shape.installed) continue;
        const fs::path target = mods_dir / folder.filename();
        fs::create_directories(target);
        fs::copy(folder, target, fs::copy_options::recursive);
        auto install_id = storage::upsert_install_record(*db, *id, target.string(),
                                                         storage::InstallStatus::installed);
        if (!install_id) std::exit(1);
        std::vector<storage::NewManifestEntry> entries;
        for (const auto& entry : fs::recursive_directory_iterator(target)) {
            entries.push_back({(folder.filename() / fs::relative(entry.path(), target)).string(),
                               entry.is_directory() ? "dir" : "file", true});
        }
        entries.push_back({folder.filename().string(), "dir", true});
        if (!storage::insert_manifest_entries(*db, *install_id, entries)) std::exit(1);
    }
    for (int h = 0; h < shape.history && !ids.empty(); ++h) {
        const std::int64_t mod_id = ids[static_cast<std::size_t>(h) % ids.size()];
        const auto kind =
            h % 2 == 0 ? storage::OperationKind::install : storage::OperationKind::uninstall;
        if (!storage::insert_operation(*db, mod_id, kind, storage::OperationStatus::completed,
                                       "completed", std::string("finished"))) {
            std::exit(1);
        }
    }
    if (!db->execute("COMMIT")) std::exit(1);
    return ids;
}

// "ours / peer" with both figures, as every benchmark prints its rows.
inline void print_row(std::string_view work, double ours, std::string_view peer_name, double peer) {
    fmt::print("{:<48} ours {:>9.4f} s   {:<22} {:>9.4f} s   ratio {:>6.2f}x\n", work, ours,
               peer_name, peer, peer > 0 ? ours / peer : 0.0);
}

}  // namespace brindlow::bench
