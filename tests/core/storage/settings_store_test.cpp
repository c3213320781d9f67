/*
 * Tests a store of text settings in the data folder and the small cleanup manifest derived from
 * it. Saves and loads open the store for the length of the call, and print a trace line when they
 * succeed; saving certain keys then rewrites the manifest by reading the store again. An open
 * handle owns the store: other threads wait for it, while a second open on the same thread or from
 * another process is refused. That is why many tests close their handle in an inner block before
 * they call a load or save. Named fault points stand in for a store that cannot be opened or
 * written.
 */
#include "core/storage/settings_store.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault.hpp"
#include "platform/result.hpp"
#include "platform/trace.hpp"
#include "support/roaming_dir.hpp"
#include "support/temp_dir.hpp"
#include "support/time_limits.hpp"

namespace brindlow::storage {
namespace {

using namespace std::chrono_literals;
using platform::fault::FaultGuard;

// Points the data folder at a private temporary folder and captures the trace lines.
class SettingsStoreTest : public testing::Test {
  protected:
    void SetUp() override {
        // Redirects the data folder before any store is opened, so a test does not touch the
        // user's real settings.
        roaming_.emplace(home_.path());
        previous_sink_ =
            platform::set_line_sink([this](platform::Stream stream, std::string_view line) {
                std::lock_guard lock(lines_mutex_);
                // Keeps lines of the normal output alone and drops the data folder notice, so that
                // tests can compare the complete list.
                if (stream == platform::Stream::out && !line.starts_with("Public data directory")) {
                    lines_.emplace_back(line);
                }
            });
    }

    void TearDown() override {
        // The sink captures this fixture, so it is put back while the fixture still exists. The
        // folder redirection ends next, before the temporary folder is removed.
        platform::set_line_sink(previous_sink_);
        roaming_.reset();
    }

    // Hands over the lines and empties the list, so each call returns what was printed since the
    // last one.
    std::vector<std::string> take_lines() {
        std::lock_guard lock(lines_mutex_);
        return std::exchange(lines_, {});
    }

    std::filesystem::path data() const { return home_ / "quorvale"; }
    std::filesystem::path manifest() const { return data() / "uninstall_cleanup.ini"; }

    test::TempDir home_;
    std::optional<test::RoamingDirGuard> roaming_;
    platform::LineSink previous_sink_;
    // Guards lines_, because a line may be printed from a thread other than the one that runs the
    // test.
    std::mutex lines_mutex_;
    std::vector<std::string> lines_;
};

using Lines = std::vector<std::string>;

TEST(KvErrorTest, Texts) {
    EXPECT_EQ(KvError::unusable_key().text(), "Unusable Key");
    EXPECT_EQ(KvError::unable_get_data("language").text(), "Unable to get data: language");
    EXPECT_EQ(KvError::unable_save_data("disk full").text(), "Unable to save data: disk full");
    EXPECT_EQ(KvError::other_error("IO error: x").text(), "Some other error: IO error: x");
}

TEST_F(SettingsStoreTest, TypedValuesRoundTripWithTheirTraceLines) {
    ASSERT_TRUE(save_mods_path("/games/7 Days/Mods"));
    ASSERT_TRUE(save_once_inited(true));
    ASSERT_TRUE(save_kv_value("language", "en"));
    // The typed saves print the value alone, while save_kv_value prints key and value joined by a
    // dash. Loads share one form.
    EXPECT_EQ(take_lines(), (Lines{"save value : /games/7 Days/Mods", "save value : true",
                                   "save map : language-en"}));

    EXPECT_EQ(load_mods_path().value(), "/games/7 Days/Mods");
    EXPECT_EQ(load_once_inited().value(), true);
    EXPECT_EQ(load_kv_value("language").value(), "en");
    EXPECT_EQ(take_lines(),
              (Lines{"load value : /games/7 Days/Mods", "load value : true", "load value : en"}));

    ASSERT_TRUE(save_once_inited(false));
    EXPECT_EQ(load_once_inited().value(), false);
}

TEST_F(SettingsStoreTest, MissingKeysFailWithTheirOwnTexts) {
    // A missing key is worded in two ways: the generic load has its own text, while the typed
    // loads and read_kv_string name the key in another.
    EXPECT_EQ(load_kv_value("language").error(), "Unable to get data: language");
    EXPECT_EQ(load_exe_path().error(), "Key 'exe_path' not found in the database.");
    EXPECT_EQ(load_mods_path().error(), "Key 'mods_path' not found in the database.");
    EXPECT_EQ(load_once_inited().error(), "Key 'once_inited' not found in the database.");
    auto store = open_kv_db();
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(read_kv_string(*store, "nothing").error(),
              "Key 'nothing' not found in the database.");
    // A load that fails prints no trace line.
    EXPECT_TRUE(take_lines().empty());
}

TEST_F(SettingsStoreTest, GenericLoadRefusesExePathAndOnceInitedWithoutOpening) {
    ASSERT_TRUE(save_exe_path("/g/7DaysToDie.exe"));
    ASSERT_TRUE(save_kv_value("once_inited", "true"));  // the generic save takes every key
    EXPECT_EQ(load_exe_path().value(), "/g/7DaysToDie.exe");
    // From here on any attempt to open the store would be counted and fail with this text.
    // "Unusable Key" with 0 hits shows that the key is refused by its name, before the store is
    // involved.
    FaultGuard store_down("settings.open", "store is down");
    EXPECT_EQ(load_kv_value("exe_path").error(), "Unusable Key");
    EXPECT_EQ(load_kv_value("once_inited").error(), "Unusable Key");
    EXPECT_EQ(store_down.hits(), 0);
    // The trailing space makes this a different key, so it is not refused by name and gets as far
    // as the failing open.
    EXPECT_EQ(load_kv_value("exe_path ").error(), "store is down");
}

TEST_F(SettingsStoreTest, OnceInitedAcceptsOnlyTheExactWords) {
    // The generic save does not check the value. The typed load compares the exact text, so "TRUE"
    // is an error and not read as true or false.
    ASSERT_TRUE(save_kv_value("once_inited", "TRUE"));
    EXPECT_EQ(load_once_inited().error(), "provided string was not `true` or `false`");
}

// Callers branch on the kind, never on the wording.
TEST_F(SettingsStoreTest, EachFailureCarriesItsKind) {
    ASSERT_TRUE(save_kv_value("once_inited", "TRUE"));
    {
        // Held in a block of its own: the loads after it open the store again on this thread,
        // which would be refused while this handle lives.
        auto store = open_kv_db();
        ASSERT_TRUE(store) << store.error();
        // These two bytes are not valid UTF-8. The write takes them as they are, and it is the
        // read that reports the value as corrupt.
        ASSERT_TRUE(write_kv_string(*store, "language", "\xff\xfe"));
        EXPECT_EQ(open_kv_db().error().kind(), ErrorKind::refused);
        EXPECT_EQ(read_kv_string(*store, "nothing").error().kind(), ErrorKind::not_found);
    }
    EXPECT_EQ(load_exe_path().error().kind(), ErrorKind::not_found);
    EXPECT_EQ(load_kv_value("theme").error().kind(), ErrorKind::not_found);
    EXPECT_EQ(load_kv_value("exe_path").error().kind(), ErrorKind::refused);
    EXPECT_EQ(load_once_inited().error().kind(), ErrorKind::corrupt);
    EXPECT_EQ(load_kv_value("language").error().kind(), ErrorKind::corrupt);
    FaultGuard store_down("settings.open", "store is down");
    EXPECT_EQ(load_kv_value("language").error().kind(), ErrorKind::failed);
}

TEST_F(SettingsStoreTest, EmptyValueIsStoredAsEmptyText) {
    ASSERT_TRUE(save_kv_value("close_action", ""));
    // An empty value counts as present, so the load succeeds with empty text where a missing key
    // would fail.
    EXPECT_EQ(load_kv_value("close_action").value(), "");
}

TEST_F(SettingsStoreTest, ValueThatIsNotUtf8FailsTheRead) {
    {
        auto store = open_kv_db();
        ASSERT_TRUE(store);
        // Writing succeeds with any bytes, so the check for UTF-8 has to sit in both ways of
        // reading.
        ASSERT_TRUE(write_kv_string(*store, "language", "\xff\xfe"));
    }
    EXPECT_FALSE(load_kv_value("language"));
    auto store = open_kv_db();
    EXPECT_FALSE(read_kv_string(*store, "language"));
}

TEST_F(SettingsStoreTest, FailedWriteReportsTheErrorAndPrintsNothing) {
    {
        // Lasts for both saves. The block then ends the fault, so the load further down shows what
        // is really stored.
        FaultGuard write_fails("settings.write", "disk full");
        EXPECT_EQ(save_kv_value("language", "en").error(), "disk full");
        EXPECT_EQ(save_mods_path("/m").error(), "disk full");
    }
    // The trace line comes after the write, so a failed save must not claim that a value was
    // saved.
    EXPECT_TRUE(take_lines().empty());
    EXPECT_EQ(load_kv_value("language").error(), "Unable to get data: language");
}

TEST_F(SettingsStoreTest, StoreBlockedByAFileFailsWithTheStoreError) {
    std::filesystem::create_directories(data());
    // The store is a folder of this name, so a plain file in its place keeps it from being opened.
    test::write_file(data() / "kv_db", "not a store");
    auto saved = save_kv_value("language", "en");
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error().empty());
    EXPECT_FALSE(load_kv_value("language"));
}

// Every file of the store with its size and time of last change.
std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> store_files(
    const std::filesystem::path& folder) {
    std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files[entry.path().filename().string()] = {entry.file_size(), entry.last_write_time()};
    }
    return files;
}

// Compares name, size and time of last change for each file in the store's folder. A read that
// wrote a log or tidied up the store would change at least one of them.
TEST_F(SettingsStoreTest, ReadsLeaveTheStoreFilesUntouched) {
    ASSERT_TRUE(save_kv_value("language", "en"));
    ASSERT_TRUE(save_mods_path("/g/Mods"));
    const auto before = store_files(data() / "kv_db");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(load_kv_value("language").value(), "en");
        EXPECT_EQ(load_mods_path().value(), "/g/Mods");
    }
    EXPECT_EQ(store_files(data() / "kv_db"), before);
}

TEST_F(SettingsStoreTest, AStoreClosedAndOpenedAgainKeepsItsValues) {
    ASSERT_TRUE(save_kv_value("language", "en"));
    close_settings_store();
    EXPECT_EQ(load_kv_value("language").value(), "en");
    // Saves over the earlier value in a reopened store, so the next reopening must find the newer
    // of two writes.
    ASSERT_TRUE(save_kv_value("language", "zh"));
    close_settings_store();
    EXPECT_EQ(load_kv_value("language").value(), "zh");
}

TEST_F(SettingsStoreTest, AnotherDataFolderGetsItsOwnStore) {
    ASSERT_TRUE(save_kv_value("language", "en"));
    test::TempDir other;
    {
        // The store follows the data folder: while this guard lives, saves and loads go to the
        // other folder. After the block the first store must still answer "en", not the "zh" saved
        // elsewhere.
        test::RoamingDirGuard elsewhere(other.path());
        EXPECT_EQ(load_kv_value("language").error(), "Unable to get data: language");
        ASSERT_TRUE(save_kv_value("language", "zh"));
    }
    EXPECT_EQ(load_kv_value("language").value(), "en");
}

// Waiting here would mean waiting for a handle that the same thread holds, which could not end.
// The error also reaches load_kv_value, since it opens the store itself.
TEST_F(SettingsStoreTest, SecondOpenOnTheSameThreadIsRefusedNotDeadlocked) {
    auto held = open_kv_db();
    ASSERT_TRUE(held);
    auto again = open_kv_db();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "settings store is already open on this thread");
    EXPECT_FALSE(load_kv_value("language"));
}

#ifndef _WIN32  // the two cases below fork a second process

// The child reports through a pipe: whether its open failed, how long that took, and the error.
struct ChildReport {
    // Both flags start as true, the outcome the test does not want, so a report left unfilled
    // cannot pass.
    bool opened = true;
    bool manifest_synced = true;
    // A fixed array and not a string, because the struct is sent through the pipe as raw bytes and
    // a pointer would mean nothing in the other process.
    char error[256] = {};
};

// A pipe may deliver fewer bytes than asked for, so it reads on until size is reached. End of
// input or an error before that gives false.
bool read_whole(int fd, void* buffer, std::size_t size) {
    auto* bytes = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t got = ::read(fd, bytes, size);
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

TEST_F(SettingsStoreTest, HeldStoreRefusesAnotherProcessAtOnceWhileThisProcessWaits) {
    ASSERT_TRUE(save_kv_value("language", "en"));
    // Marker text: if the child's sync wrote the manifest in spite of the refused open, this would
    // be gone.
    test::write_file(manifest(), "kept");

    int go[2];
    int report[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(report), 0);
    // Forked before this process takes the store or starts a thread, so the child starts clean.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(go[1]);
        ::close(report[0]);
        char signal = 'r';
        // The child announces itself and then blocks until the parent sends a byte, which happens
        // once the parent holds the store. _exit leaves without running the test framework's code
        // a second time.
        if (::write(report[1], &signal, 1) != 1 || ::read(go[0], &signal, 1) != 1) ::_exit(2);
        ChildReport result;
        auto store = open_kv_db();
        result.opened = store.has_value();
        // One byte less than the array is copied, so the zero already at its end always terminates
        // the text.
        if (!store) std::strncpy(result.error, store.error().c_str(), sizeof result.error - 1);
        result.manifest_synced = sync_cleanup_manifest().has_value();
        const ssize_t written = ::write(report[1], &result, sizeof result);
        ::_exit(written == sizeof result ? 0 : 3);
    }
    ::close(go[0]);
    ::close(report[1]);

    std::atomic<bool> waiting_done{false};
    // Starts as an error, so the test fails if the thread does not get to store its answer.
    Result<std::string> waited = std::unexpected(std::string("not run"));
    std::thread waiter;
    ChildReport result;
    bool reported = false;
    char ready = 0;
    ASSERT_EQ(::read(report[0], &ready, 1), 1);
    {
        auto held = open_kv_db();
        ASSERT_TRUE(held) << held.error();
        // The second thread queues for the store that this one holds. It writes to locals by
        // reference, so they are read after the join, except for the atomic flag.
        waiter = std::thread([&] {
            waited = load_kv_value("language");
            waiting_done = true;
        });
        // Sent with the store already held, so the child's open is certain to meet it.
        EXPECT_EQ(::write(go[1], "x", 1), 1);
        // "At once" means the child answers while this process still holds the store: an open
        // that queued for the lock would answer only after the release below, never within the
        // wait.
        pollfd answer{report[0], POLLIN, 0};
        const int event_wait_ms = static_cast<int>(test::event_wait().count());
        reported =
            ::poll(&answer, 1, event_wait_ms) == 1 && read_whole(report[0], &result, sizeof result);
        // A child still waiting for the lock would block waitpid below, so it is ended here and
        // the missing report fails the test.
        if (!reported) ::kill(child, SIGKILL);
        // Gives the second thread time to finish if it were wrongly let through. The flag must
        // still be false afterwards.
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(waiting_done.load());  // still queued behind `held`
    }
    // Comes after the block that ends `held`. Joining inside it would hang, as the thread is
    // waiting for that handle.
    waiter.join();
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(go[1]);
    ::close(report[0]);

    ASSERT_TRUE(reported) << "the other process did not answer while the store was held";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(result.opened);
    // The message must mention the lock, which tells a held store from an open that failed for
    // some other cause.
    EXPECT_NE(std::string(result.error).find("lock"), std::string::npos) << result.error;
    EXPECT_FALSE(result.manifest_synced);
    EXPECT_EQ(test::read_file(manifest()), "kept");

    ASSERT_TRUE(waited) << waited.error();
    EXPECT_EQ(*waited, "en");
}

TEST_F(SettingsStoreTest, ValuesSurviveAProcessThatDiesWithoutClosing) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child leaves by _exit, so the handle's destructor does not run. The value must
        // already be out of the process when the write returns, and the dead child's hold on the
        // store must not keep the parent from opening it.
        auto store = open_kv_db();
        if (!store || !write_kv_string(*store, "exe_path", "/g/7DaysToDie.exe")) ::_exit(2);
        ::_exit(0);  // no close, no flush beyond what the write did
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(load_exe_path().value(), "/g/7DaysToDie.exe");
}

#endif  // _WIN32

// Each call opens the store separately, so the threads keep colliding and must wait their turn
// instead of being refused. Every thread has its own key, so the last value of key3 is 3 whatever
// the order.
TEST_F(SettingsStoreTest, ConcurrentCallersInOneProcessAllSucceed) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 4; ++i) {
                const std::string key = "key" + std::to_string(t);
                if (!save_kv_value(key, std::to_string(i))) ++failures;
                if (!load_kv_value(key)) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(load_kv_value("key3").value(), "3");
}

// ---- Cleanup manifest -----------------------------------------------------------------------

TEST_F(SettingsStoreTest, ManifestWithNothingStored) {
    ASSERT_TRUE(sync_cleanup_manifest());
    // Keys that are not stored become empty entries: for the manifest a missing key is no error.
    EXPECT_EQ(test::read_file(manifest()), "[cleanup]\nexe_path=\nlibrary_path=\n");
    EXPECT_TRUE(take_lines().empty());
}

TEST_F(SettingsStoreTest, SavingTheExePathRewritesTheManifestWithoutLineBreaks) {
    const std::string exe = "C:\\Games\\7 Days\r\n\\7DaysToDie.exe";
    ASSERT_TRUE(save_exe_path(exe));
    // CR and LF are taken out so that the path stays on its one line of the manifest: "7
    // Days\r\n\7DaysToDie.exe" becomes "7 Days\7DaysToDie.exe". The stored value keeps them.
    EXPECT_EQ(test::read_file(manifest()),
              "[cleanup]\nexe_path=C:\\Games\\7 Days\\7DaysToDie.exe\nlibrary_path=\n");
    EXPECT_EQ(load_exe_path().value(), exe);
    const Lines lines = take_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "save value : " + exe);
    EXPECT_EQ(lines[1], "load value : " + exe);  // the manifest's read
}

TEST_F(SettingsStoreTest, WhichSavesRewriteTheManifest) {
    ASSERT_TRUE(save_exe_path("/g/7DaysToDie.exe"));
    ASSERT_TRUE(save_library_path("/lib"));
    EXPECT_EQ(test::read_file(manifest()),
              "[cleanup]\nexe_path=/g/7DaysToDie.exe\nlibrary_path=/lib\n");

    // Marker text that any rewrite would replace, which makes it visible which saves leave the
    // manifest alone.
    test::write_file(manifest(), "stale");
    ASSERT_TRUE(save_mods_path("/g/Mods"));
    // The generic save of exe_path does not rewrite the manifest, unlike save_exe_path.
    ASSERT_TRUE(save_kv_value("exe_path", "/h/7DaysToDie.exe"));
    EXPECT_EQ(test::read_file(manifest()), "stale");

    // For library_path the generic save does rewrite it. Both values are read from the store, so
    // the exe path saved a moment ago appears now as well.
    ASSERT_TRUE(save_kv_value("library_path", "/lib2"));
    EXPECT_EQ(test::read_file(manifest()),
              "[cleanup]\nexe_path=/h/7DaysToDie.exe\nlibrary_path=/lib2\n");
}

TEST_F(SettingsStoreTest, UnreadableStoreLeavesTheManifestAsItWas) {
    ASSERT_TRUE(save_exe_path("/g/7DaysToDie.exe"));
    test::write_file(manifest(), "kept");
    {
        FaultGuard busy("settings.open", "store is busy");
        EXPECT_EQ(sync_cleanup_manifest().error(), "store is busy");
    }
    {
        // The 1 lets the first open pass, which is the save's own. The fault hits the next one,
        // made for the manifest.
        FaultGuard busy_after_save("settings.open", "store is busy", 1);
        EXPECT_TRUE(save_library_path("/lib"));  // the manifest's failure is not the save's
    }
    EXPECT_EQ(test::read_file(manifest()), "kept");
    {
        auto store = open_kv_db();
        // An unreadable value is not treated like a missing one: the sync fails before it writes,
        // so the old manifest stays whole.
        ASSERT_TRUE(write_kv_string(*store, "library_path", "\xff"));
    }
    EXPECT_FALSE(sync_cleanup_manifest());
    EXPECT_EQ(test::read_file(manifest()), "kept");
}

TEST_F(SettingsStoreTest, UnwritableManifestFailsOnlyTheSync) {
    // A folder at the manifest's path makes the file impossible to write, while the store next to
    // it still works.
    std::filesystem::create_directories(manifest());
    auto synced = sync_cleanup_manifest();
    ASSERT_FALSE(synced);
    EXPECT_NE(synced.error().find("uninstall_cleanup.ini"), std::string::npos) << synced.error();
    EXPECT_TRUE(save_library_path("/lib"));
    EXPECT_TRUE(save_kv_value("library_path", "/lib2"));
    // Shows that the save took effect and did not merely report success.
    EXPECT_EQ(load_kv_value("library_path").value(), "/lib2");
}

}  // namespace
}  // namespace brindlow::storage
