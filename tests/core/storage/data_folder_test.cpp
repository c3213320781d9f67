/*
 * Checks where the program keeps its data: data_dir takes the roaming folder, appends a fixed
 * name, creates what is missing and traces the roaming folder it used. The fixture redirects that
 * folder into a TempDir and collects the trace through a line sink, both of which are global state
 * that must be put back after each test. Conditions that end the process are tested as death
 * tests, which match the exit code and the text on standard error.
 */
#include "core/storage/data_folder.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/filesystem.hpp"
#include "platform/trace.hpp"
#include "support/roaming_dir.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::storage {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// The trace line for a roaming folder: its text quoted, every backslash doubled.
std::string traced(const fs::path& roaming) {
    std::string line = "Public data directory: \"";
    for (const char c : platform::path_to_text(roaming)) {
        line += c;
        // A path with App\Data gives App\\Data. Quotes and control characters are copied
        // unchanged, so this helper suits only paths without them.
        if (c == '\\') line += '\\';
    }
    return line + "\"";
}

// Points the roaming folder at a test folder and captures trace lines for one test.
class DataFolderTest : public testing::Test {
  protected:
    void SetUp() override {
        // The sink captures this fixture, so it may stay installed only while the fixture lives;
        // the sink it replaces is kept for TearDown.
        previous_sink_ =
            platform::set_line_sink([this](platform::Stream stream, std::string_view line) {
                // The line arrives as a view, so its text is copied into lines_. Lines for other
                // streams are dropped here.
                if (stream == platform::Stream::out) lines_.emplace_back(line);
            });
    }
    void TearDown() override {
        // Restoring the sink comes first. If it stayed installed, a later line would call into a
        // destroyed fixture.
        platform::set_line_sink(std::move(previous_sink_));
        roaming_.reset();
    }
    void use_roaming(const fs::path& roaming) { roaming_.emplace(roaming); }

    TempDir dir_;
    std::vector<std::string> lines_;

  private:
    // Empty until a test calls use_roaming, which lets a test run without any redirection. It is
    // declared after dir_, so it would also be destroyed before that folder.
    std::optional<test::RoamingDirGuard> roaming_;
    platform::LineSink previous_sink_;
};

TEST_F(DataFolderTest, CreatesTheFolderWithParentsAndTracesTheRoamingFolder) {
    const auto roaming = dir_ / "not" / "yet";
    use_roaming(roaming);

    const fs::path data = data_dir();

    EXPECT_EQ(data, roaming / "quorvale");
    EXPECT_TRUE(fs::is_directory(data));
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], traced(roaming));
}

TEST_F(DataFolderTest, TraceDoublesBackslashes) {
    // Outside Windows the backslash is an ordinary character in one folder name, on Windows it
    // separates two. The traced text holds it in both cases.
    const auto roaming = dir_ / "App\\Data";
    use_roaming(roaming);

    (void)data_dir();

    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], traced(roaming));
    // Spelled out by hand so that the doubling is also checked without the traced helper, which
    // could share a mistake with the code under test.
    EXPECT_NE(lines_[0].find("App\\\\Data\""), std::string::npos) << lines_[0];
}

TEST_F(DataFolderTest, ExistingEntryIsUsedUnchangedEvenAFile) {
    use_roaming(dir_.path());
    write_file(dir_ / "quorvale", "not a folder");

    const fs::path data = data_dir();

    EXPECT_EQ(data, dir_ / "quorvale");
    EXPECT_TRUE(fs::is_regular_file(data));
    EXPECT_EQ(read_file(data), "not a folder");
}

TEST_F(DataFolderTest, ExistingFolderKeepsItsContent) {
    use_roaming(dir_.path());
    write_file(dir_ / "quorvale" / "mods.db", "db");

    EXPECT_EQ(data_dir(), dir_ / "quorvale");
    EXPECT_EQ(read_file(dir_ / "quorvale" / "mods.db"), "db");
}

TEST_F(DataFolderTest, FixedPathsAreInsideTheDataFolder) {
    use_roaming(dir_.path());

    EXPECT_EQ(kv_db_path(), (dir_ / "quorvale" / "kv_db").string());
    EXPECT_EQ(mods_db_path(), (dir_ / "quorvale" / "mods.db").string());
    // Nothing is cached: every call looks the folder up and traces again.
    EXPECT_EQ(lines_.size(), 2u);
}

TEST(QuotedForTrace, EscapesLikeADebugPrint) {
    EXPECT_EQ(quoted_for_trace(R"(C:\Users\me\AppData\Roaming)"),
              R"("C:\\Users\\me\\AppData\\Roaming")");
    // The quote and the newline are escaped, while the two UTF-8 bytes of the accented letter on
    // the next line pass through as they are.
    EXPECT_EQ(quoted_for_trace("say \"hi\"\n"), R"("say \"hi\"\n")");
    EXPECT_EQ(quoted_for_trace("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
}

// The fatal conditions stop the process with a report on standard error.
class DataFolderDeathTest : public DataFolderTest {};

TEST_F(DataFolderDeathTest, UncreatableFolderStopsTheProcess) {
    // In this style the child process runs the test again from its start, so the set-up above the
    // EXPECT_EXIT is executed there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A folder cannot be created below a regular file, so creating "file/below" is bound to fail.
    write_file(dir_ / "file", "x");
    use_roaming(dir_ / "file" / "below");
    // The fixture's sink discards everything but Stream::out, so a report sent through it would
    // never reach the standard error that EXPECT_EXIT reads.
    platform::set_line_sink(nullptr);

    EXPECT_EXIT((void)data_dir(), testing::ExitedWithCode(kDataFolderExitCode),
                "Failed to create data dir: ");
}

#ifndef _WIN32  // neither the known folder nor a path that is not Unicode can be had on Windows

TEST_F(DataFolderDeathTest, MissingRoamingFolderStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    platform::set_line_sink(nullptr);

    // The variables are removed inside the statement, which runs in the child process, so the
    // environment of the other tests stays as it was.
    EXPECT_EXIT(
        {
            ::unsetenv("XDG_CONFIG_HOME");
            ::unsetenv("HOME");
            (void)data_dir();
        },
        testing::ExitedWithCode(kDataFolderExitCode),
        "Could not determine the roaming application data folder");
}

TEST_F(DataFolderDeathTest, NonUnicodeDataFolderStopsThePathLookups) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The byte 0xFF never occurs in valid UTF-8, so this path has no Unicode text that the lookups
    // could return.
    use_roaming(dir_ / "bad\xff");
    platform::set_line_sink(nullptr);

    EXPECT_EXIT((void)mods_db_path(), testing::ExitedWithCode(kDataFolderExitCode),
                "Could not determine mods path");
    EXPECT_EXIT((void)kv_db_path(), testing::ExitedWithCode(kDataFolderExitCode),
                "Could not determine kv_db path");
}

#endif  // _WIN32

}  // namespace
}  // namespace brindlow::storage
