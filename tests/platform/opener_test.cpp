/*
 * Checks how targets are handed to the system and how a recording opener takes the system's place.
 * On POSIX a shell script named xdg-open is put first on PATH; it writes its argument to a file,
 * so a test can compare what arrived or see that nothing was started. The recording opener needs
 * no process: it keeps successful calls in lists, and ScopedOpener makes it the current opener for
 * one block.
 */
#include "platform/opener.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace brindlow::platform {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32

// Puts a stand-in xdg-open first on PATH for the guard's lifetime.
class FakeXdgOpen {
  public:
    explicit FakeXdgOpen(int exit_code) {
        const fs::path script = dir_ / "xdg-open";
        // printf adds no newline, so the file holds exactly the first argument. It is written
        // before the exit, so a run that ends in failure is recorded too.
        test::write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (dir_ / "opened").string() +
                                     "\"\necho noise\nexit " + std::to_string(exit_code) + "\n");
        fs::permissions(script, fs::perms::owner_all);
        if (const char* old = getenv("PATH")) previous_ = old;
        // The old PATH stays behind the script's folder, so other programs are still found.
        setenv("PATH", (dir_.path().string() + ":" + previous_.value_or("/usr/bin:/bin")).c_str(),
               1);
    }
    // PATH is restored in the body, before the member dir_ is destroyed, so it never names a
    // deleted folder.
    ~FakeXdgOpen() {
        if (previous_) {
            setenv("PATH", previous_->c_str(), 1);
        } else {
            unsetenv("PATH");
        }
    }
    // nullopt means that the script has not recorded a run, which is different from a run with an
    // empty argument.
    std::optional<std::string> opened() const {
        if (!fs::exists(dir_ / "opened")) return std::nullopt;
        return test::read_file(dir_ / "opened");
    }

  private:
    test::TempDir dir_;
    std::optional<std::string> previous_;
};

TEST(SystemOpenerTest, HandsTheTargetToXdgOpen) {
    FakeXdgOpen fake(0);
    const auto opener = make_system_opener();
    ASSERT_TRUE(opener->open("steam://run/251570"));
    EXPECT_EQ(fake.opened(), "steam://run/251570");
}

TEST(SystemOpenerTest, ARefusalIsAnIoError) {
    FakeXdgOpen fake(4);
    const auto opener = make_system_opener();
    const auto opened = opener->open("/no/such/file");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "IO error");
}

TEST(SystemOpenerTest, ATargetWithANulIsRefusedWithoutStartingAnything) {
    FakeXdgOpen fake(0);
    const auto opener = make_system_opener();
    // The length is given because a view made from the literal alone would stop at the NUL and
    // hold just "a".
    const auto opened = opener->open(std::string_view("a\0b", 3));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "IO error");
    EXPECT_FALSE(fake.opened());
}

TEST(SystemOpenerTest, StartingAProgramIsRefusedOutsideWindows) {
    FakeXdgOpen fake(0);
    const auto started = make_system_opener()->start({"/tmp/setup.exe", {"/P"}, "/P"});
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("/tmp/setup.exe"), std::string::npos);
    EXPECT_FALSE(fake.opened());
}

#endif

TEST(RecordingOpenerTest, StandsInForTheSystemWhileInstalled) {
    RecordingOpener recording;
    {
        ScopedOpener scoped(recording);
        EXPECT_EQ(&current_opener(), &recording);
        ASSERT_TRUE(current_opener().open("/games/7DaysToDie.exe"));
        recording.set_fail(true);
        EXPECT_EQ(current_opener().open("/x").error(), "IO error");
    }
    // The end of the block has put another opener back.
    EXPECT_NE(&current_opener(), &recording);
    // The failed open of "/x" is not recorded; only successful calls enter the list.
    EXPECT_EQ(recording.opened(), (std::vector<std::string>{"/games/7DaysToDie.exe"}));
}

TEST(RecordingOpenerTest, RecordsStartedProgramsAndRefusesThemWhileFailing) {
    RecordingOpener recording;
    const ProgramStart setup{"C:\\t\\setup.exe", {"/P", "a b"}, "/P \"a b\""};
    ASSERT_TRUE(recording.start(setup));
    recording.set_fail(true);
    EXPECT_EQ(recording.start(setup).error(), "IO error");
    // One entry after two calls: the refused start is left out, and starts are kept apart from
    // opened targets.
    EXPECT_EQ(recording.started(), std::vector<ProgramStart>{setup});
    EXPECT_TRUE(recording.opened().empty());
}

}  // namespace
}  // namespace brindlow::platform
