// Requests that reach the command layer at the same moment, as a double click or a second window
// sends them: whatever order they run in, each is answered once and no mod is left installed
// twice, orphaned or without its library folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/engine/staged_install.hpp"
#include "platform/fault.hpp"
#include "support/time_limits.hpp"
#include "tests/app/commands/command_test_support.hpp"
#include "tests/core/intake/archive_tools.hpp"

namespace brindlow::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::brindlow::test::event_wait;
using nlohmann::json;
using test::call;
using test::id_args;
using test::library_mod_id;
using test::library_mods;
using test::mod_info;

struct Request {
    std::string name;
    std::string args;
};

// Sends requests to one dispatcher whose pool has a thread for each, so that they run side by
// side; answers them in the order sent, once all have come.
class Sender {
  public:
    explicit Sender(unsigned threads) : pool_(make_thread_pool(threads)), dispatcher_(*pool_) {}

    // The request's answer, once it has come.
    std::shared_future<Answer> send(const Request& request) {
        auto promise = std::make_shared<std::promise<Answer>>();
        std::shared_future<Answer> answer = promise->get_future().share();
        const bool handled = dispatcher_.invoke(request.name, request.args,
                                                [promise](Answer a) { promise->set_value(a); });
        EXPECT_TRUE(handled) << request.name;
        return answer;
    }

    std::vector<Answer> at_once(const std::vector<Request>& requests) {
        std::vector<std::shared_future<Answer>> pending;
        for (const auto& request : requests) pending.push_back(send(request));
        std::vector<Answer> answers;
        for (auto& answer : pending) {
            if (answer.wait_for(event_wait()) != std::future_status::ready) {
                ADD_FAILURE() << "a request was never answered";
                answers.push_back(Answer{false, "<no answer>"});
                continue;
            }
            answers.push_back(answer.get());
        }
        return answers;
    }

  private:
    std::unique_ptr<Executor> pool_;
    Dispatcher dispatcher_;
};

// An archive of one mod with 300 files besides its ModInfo.xml, named and filled after `tag`.
std::string tagged_archive(const fs::path& downloads, const std::string& name,
                           const std::string& tag) {
    std::vector<brindlow::test::ZipEntry> entries{
        brindlow::test::stored(name + "/ModInfo.xml", mod_info(name, "1.0"))};
    for (int i = 0; i < 300; ++i) {
        entries.push_back(brindlow::test::stored(name + "/Data/" + tag + std::to_string(i) + ".txt",
                                                 tag + " " + std::to_string(i)));
    }
    const fs::path path = downloads / (name + "-" + tag + ".zip");
    brindlow::test::write_file(path, brindlow::test::make_zip(entries));
    return path.string();
}

// What a library folder holds: each file's path below it and its content.
std::map<std::string, std::string> files_of(const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        files[entry.path().lexically_relative(folder).generic_string()] =
            brindlow::test::read_file(entry.path());
    }
    return files;
}

// The whole folder that the tagged archive of the mod unpacks to.
std::map<std::string, std::string> tagged_copy(const std::string& name, const std::string& tag) {
    std::map<std::string, std::string> files{{"ModInfo.xml", mod_info(name, "1.0")}};
    for (int i = 0; i < 300; ++i) {
        files["Data/" + tag + std::to_string(i) + ".txt"] = tag + " " + std::to_string(i);
    }
    return files;
}

class RequestsAtOnceTest : public test::LibraryTest {
  protected:
    // An archive holding one folder per mod, each with its ModInfo.xml and `files` more files.
    std::string archive(const std::string& file,
                        const std::vector<std::pair<std::string, std::string>>& mods,
                        int files = 1) {
        std::vector<brindlow::test::ZipEntry> entries;
        for (const auto& [name, version] : mods) {
            const std::string top = name + "-" + version;
            entries.push_back(
                brindlow::test::stored(top + "/ModInfo.xml", mod_info(name, version)));
            for (int i = 0; i < files; ++i) {
                entries.push_back(brindlow::test::stored(
                    top + "/Data/part" + std::to_string(i) + ".bin", std::string(4096, 'd')));
            }
        }
        const fs::path path = folder.root() / "downloads" / file;
        brindlow::test::write_file(path, brindlow::test::make_zip(entries));
        return path.string();
    }

    // Sends the adds of the tagged archives of these (mod, tag) at once, round after round: each
    // is answered ok, the adds leave no scratch folder behind, and `check` looks at the library
    // after each round (the later rounds replace the copies the earlier ones added).
    void add_at_once(const std::vector<std::pair<std::string, std::string>>& archives,
                     const std::function<void()>& check) {
        std::vector<Request> adds;
        for (const auto& [name, tag] : archives) {
            const std::string zip = tagged_archive(folder.root() / "downloads", name, tag);
            adds.push_back({"t_resolve_mod", json({{"path", zip}}).dump()});
        }
        Sender sender(static_cast<unsigned>(adds.size()));
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            for (const Answer& answer : sender.at_once(adds)) {
                EXPECT_TRUE(answer.ok) << answer.json;
            }
            check();
            EXPECT_EQ(everything_in(library() / ".temp"), std::vector<std::string>{});
        }
    }

    // What stands in a folder, hidden folders left out.
    static std::vector<std::string> visible_in(const fs::path& dir) {
        std::vector<std::string> names;
        if (!fs::exists(dir)) return names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(".")) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Everything below a folder, at any depth.
    static std::vector<std::string> everything_in(const fs::path& dir) {
        std::vector<std::string> names;
        if (!fs::exists(dir)) return names;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            names.push_back(entry.path().lexically_relative(dir).generic_string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Each removal moves its own folder aside until its rows are gone; another removal must never
// take that folder for one left behind and put it back.
TEST_F(RequestsAtOnceTest, RemovalsOfDifferentModsLeaveNoLibraryFolderBehind) {
    constexpr int kMods = 8;
    constexpr int kRounds = 4;
    std::vector<std::pair<std::string, std::string>> listed;
    for (int i = 0; i < kMods; ++i) listed.emplace_back("Mod" + std::to_string(i), "1.0");
    const std::string pack = archive("pack.zip", listed);
    Sender sender(kMods);

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(call("t_resolve_mod", json({{"path", pack}}).dump()).ok);
        std::vector<Request> removals;
        for (const auto& mod : library_mods())
            removals.push_back({"t_unresolve_mod", id_args(mod["id"])});
        ASSERT_EQ(removals.size(), static_cast<std::size_t>(kMods));

        for (const Answer& answer : sender.at_once(removals)) {
            EXPECT_TRUE(answer.ok) << answer.json;
        }

        EXPECT_EQ(library_mods(), json::array());
        EXPECT_EQ(visible_in(library()), std::vector<std::string>{});
        EXPECT_EQ(everything_in(library() / ".removing"), std::vector<std::string>{});
    }
}

// Holds the first install that reaches its journal there, inside its locks, for `hold`, and tells
// when it got there: a request sent then meets that install half done.
class HoldFirstInstall {
  public:
    explicit HoldFirstInstall(std::chrono::milliseconds hold)
        : watch_(engine::install_faults::upsert_record, [this, hold] {
              if (held_.exchange(true)) return;
              reached_.set_value();
              std::this_thread::sleep_for(hold);
          }) {}

    bool wait_until_reached() {
        return reached_.get_future().wait_for(event_wait()) == std::future_status::ready;
    }

  private:
    std::atomic<bool> held_{false};
    std::promise<void> reached_;
    platform::fault::Watch watch_;
};

// The game loads one mod of a name: of two versions installed at once, one goes in and the other
// is refused as a second version is refused one after the other.
TEST_F(RequestsAtOnceTest, OfTwoVersionsInstalledAtOnceOneGoesInAndTheOtherIsRefused) {
    ASSERT_TRUE(
        call("t_resolve_mod",
             json({{"path", archive("gamma.zip", {{"Gamma", "1.0"}, {"Gamma", "2.0"}})}}).dump())
            .ok);
    const std::int64_t first = library_mod_id("Gamma", "1.0");
    const std::int64_t second = library_mod_id("Gamma", "2.0");
    Sender sender(4);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool first_goes_first = round % 2 == 0;
        const std::int64_t early = first_goes_first ? first : second;
        const std::int64_t late = first_goes_first ? second : first;
        std::vector<Answer> answers;
        {
            // The later install is sent while the earlier one is between its check for another
            // version and the journal entry that puts its own version in.
            HoldFirstInstall hold(300ms);
            auto early_answer = sender.send({"t_install_mod", id_args(early)});
            ASSERT_TRUE(hold.wait_until_reached()) << "the first install held at its record";
            auto late_answer = sender.send({"t_install_mod", id_args(late)});
            answers = {early_answer.get(), late_answer.get()};
        }

        EXPECT_TRUE(answers[0].ok) << answers[0].json;
        ASSERT_FALSE(answers[1].ok);
        const std::string early_version = first_goes_first ? "1.0" : "2.0";
        const std::string late_version = first_goes_first ? "2.0" : "1.0";
        EXPECT_TRUE(answers[1].json.starts_with("Cannot install Gamma " + late_version +
                                                ": version " + early_version + " of Gamma is "))
            << answers[1].json;
        EXPECT_EQ(visible_in(folder.mods()), std::vector<std::string>{"Gamma_" + early_version});

        ASSERT_TRUE(call("t_uninstall_mod", id_args(early)).ok);
        EXPECT_EQ(visible_in(folder.mods()), std::vector<std::string>{});
    }
}

// A re-added archive replaces the library's row and folder of its mod: never under an install of
// that mod, which would go on for a row that no longer exists and leave its folder in the game.
TEST_F(RequestsAtOnceTest, AModReAddedWhileItInstallsIsRefusedAndTheInstallStaysOwned) {
    const std::string alpha = archive("alpha.zip", {{"Alpha", "1.0"}}, 20);
    ASSERT_TRUE(call("t_resolve_mod", json({{"path", alpha}}).dump()).ok);
    Sender sender(4);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::int64_t id = library_mod_id("Alpha", "1.0");
        std::vector<Answer> answers;
        {
            HoldFirstInstall hold(300ms);
            auto installed = sender.send({"t_install_mod", id_args(id)});
            ASSERT_TRUE(hold.wait_until_reached()) << "the first install held at its record";
            auto added = sender.send({"t_resolve_mod", json({{"path", alpha}}).dump()});
            answers = {installed.get(), added.get()};
        }

        EXPECT_TRUE(answers[0].ok) << answers[0].json;
        ASSERT_FALSE(answers[1].ok);
        EXPECT_EQ(answers[1].json,
                  "Cannot add Alpha 1.0 again: the library's copy is installed in game profile "
                  "main; uninstall it first");
        // The install belongs to the mod the library lists, which can take it out again.
        EXPECT_EQ(library_mod_id("Alpha", "1.0"), id);
        EXPECT_EQ(json::parse(call("t_get_mod_by_id", id_args(id)).json)["installed"], true);
        ASSERT_TRUE(call("t_uninstall_mod", id_args(id)).ok);
        EXPECT_EQ(visible_in(folder.mods()), std::vector<std::string>{});

        // Not installed, it is replaced at once.
        ASSERT_TRUE(call("t_resolve_mod", json({{"path", alpha}}).dump()).ok);
        EXPECT_NE(library_mod_id("Alpha", "1.0"), id);
    }
}

// Each add unpacks and replaces in a scratch folder of its own: two adds of different mods at
// once both end with their whole copy.
TEST_F(RequestsAtOnceTest, TwoModsAddedAtOnceBothEndWithCompleteCopies) {
    add_at_once({{"Alpha", "a"}, {"Beta", "b"}}, [&] {
        EXPECT_EQ(library_mods().size(), 2u);
        EXPECT_EQ(files_of(library() / "Alpha_1.0"), tagged_copy("Alpha", "a"));
        EXPECT_EQ(files_of(library() / "Beta_1.0"), tagged_copy("Beta", "b"));
        EXPECT_EQ(visible_in(library()), (std::vector<std::string>{"Alpha_1.0", "Beta_1.0"}));
    });
}

// Two adds of one mod at once, from archives that differ in every file: one replaces the other,
// and the library ends with one row and one whole copy, never a mix of the two.
TEST_F(RequestsAtOnceTest, TheSameModAddedTwiceAtOnceEndsWithOneWholeCopy) {
    add_at_once({{"Twin", "a"}, {"Twin", "b"}}, [&] {
        EXPECT_EQ(library_mods().size(), 1u);
        const auto copy = files_of(library() / "Twin_1.0");
        EXPECT_TRUE(copy == tagged_copy("Twin", "a") || copy == tagged_copy("Twin", "b"))
            << copy.size() << " files";
        EXPECT_EQ(visible_in(library()), std::vector<std::string>{"Twin_1.0"});
    });
}

}  // namespace
}  // namespace brindlow::commands
