// POSIX-only: the Windows side has its own cases in filesystem_windows_test.cpp.
#ifndef _WIN32

#include "platform/filesystem.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>

#include "platform/fault.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::platform {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Sets or unsets an environment variable for one test and puts back what was there.
class EnvOverride {
  public:
    // A null value means unset, which is not the same as setting an empty string. The fallback
    // test uses both forms.
    EnvOverride(const char* name, const char* value) : name_(name) {
        // The old value is copied before anything is set, because the pointer from getenv can be
        // invalidated by a later setenv or unsetenv.
        if (const char* old = ::getenv(name)) old_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Restores on every way out of the scope, including the early return of a failed ASSERT, so
    // the next test in the process sees the original environment.
    ~EnvOverride() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive the guard. The tests here pass string
    // literals.
    const char* name_;
    // Holds nullopt when the variable did not exist, so that the destructor unsets it instead of
    // leaving an empty string behind.
    std::optional<std::string> old_;
};

TEST(RoamingDir, AbsoluteXdgConfigHomeWins) {
    TempDir dir;
    EnvOverride xdg("XDG_CONFIG_HOME", dir.path().c_str());
    // The absolute value is returned as it stands; no ".config" is appended, unlike in the
    // fallback to HOME.
    EXPECT_EQ(roaming_dir().value(), dir.path());
}

TEST(RoamingDir, RelativeOrEmptyXdgConfigHomeFallsBackToHomeConfig) {
    TempDir home;
    EnvOverride home_env("HOME", home.path().c_str());
    // Covers a relative value, an empty one and an unset variable. The cast is needed because a
    // bare nullptr has another type than the literals, and the list's element type could not be
    // deduced.
    for (const char* value : {"relative/config", "", static_cast<const char*>(nullptr)}) {
        EnvOverride xdg("XDG_CONFIG_HOME", value);
        EXPECT_EQ(roaming_dir().value(), home.path() / ".config");
    }
}

TEST(RoamingDir, FailsWithoutHome) {
    // Both variables have to go: with an absolute XDG_CONFIG_HOME left over from the caller's
    // environment, roaming_dir would succeed without HOME.
    EnvOverride xdg("XDG_CONFIG_HOME", nullptr);
    EnvOverride home("HOME", nullptr);
    EXPECT_FALSE(roaming_dir().has_value());
}

TEST(EntryKinds, LinksFollowedOrNot) {
    TempDir dir;
    write_file(dir / "file", "x");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "folder", dir / "to_folder");
    // Creating a symlink does not check its target, and "gone" is never created, so this link
    // leads nowhere.
    fs::create_symlink(dir / "gone", dir / "dangling");

    EXPECT_TRUE(path_exists(dir / "file"));
    EXPECT_TRUE(path_exists(dir / "to_folder"));
    // path_exists follows links, so a dangling link counts as absent although the link itself is
    // an entry in the folder.
    EXPECT_FALSE(path_exists(dir / "dangling"));
    EXPECT_FALSE(path_exists(dir / "file/below"));  // ENOTDIR counts as absent
    // The platform:: qualifier keeps argument-dependent lookup on the path argument from also
    // finding the std::filesystem function of the same name.
    EXPECT_TRUE(platform::is_directory(dir / "to_folder"));
    EXPECT_TRUE(is_link(dir / "to_folder"));
    // The second argument decides whether the link is followed: with true the kind is that of the
    // target, here missing, and with false it is that of the link itself.
    EXPECT_EQ(entry_kind(dir / "dangling", true), EntryKind::missing);
    EXPECT_EQ(entry_kind(dir / "dangling", false), EntryKind::symlink);
    EXPECT_TRUE(platform::is_regular_file(dir / "file"));
    EXPECT_FALSE(platform::is_regular_file(dir / "folder"));
}

TEST(CanonicalPath, ResolvesLinksAndDots) {
    TempDir dir;
    fs::create_directories(dir / "real/sub");
    fs::create_symlink(dir / "real", dir / "link");
    const auto real = canonical_path(dir / "real/sub").value();
    // Step by step: link leads to real, the dot is dropped, sub/.. comes back to real, and the
    // last sub gives real/sub. The trailing slash leaves no trace in the result.
    EXPECT_EQ(canonical_path(dir / "link/./sub/../sub/").value(), real);
    EXPECT_TRUE(is_absolute(real));
    // Canonicalizing asks the file system, so a path that does not exist is an error and not a
    // cleaned-up text.
    EXPECT_FALSE(canonical_path(dir / "missing").has_value());
}

TEST(CreateDirectories, CreatesParentsAndAcceptsAnExistingFolder) {
    TempDir dir;
    // None of a, a/b and a/b/c exists yet, and the trailing slash must not count as one more,
    // empty component.
    ASSERT_TRUE(platform::create_directories(dir / "a/b/c/").has_value());
    EXPECT_TRUE(platform::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(platform::create_directories(dir / "a/b").has_value());
}

TEST(CreateDirectories, RefusesAFileInTheWay) {
    TempDir dir;
    write_file(dir / "a", "file");
    // The file is first the final component and then a parent of the wanted folder. Both must
    // fail, where an existing folder would have been accepted.
    EXPECT_FALSE(platform::create_directories(dir / "a").has_value());
    EXPECT_FALSE(platform::create_directories(dir / "a/b").has_value());
    EXPECT_EQ(read_file(dir / "a"), "file");
}

TEST(RenameNoReplace, MovesFilesAndFolders) {
    TempDir dir;
    write_file(dir / "src/file.txt", "content");
    ASSERT_TRUE(rename_no_replace(dir / "src", dir / "dst").has_value());
    EXPECT_FALSE(path_exists(dir / "src"));
    EXPECT_EQ(read_file(dir / "dst/file.txt"), "content");
    ASSERT_TRUE(rename_no_replace(dir / "dst/file.txt", dir / "moved.txt").has_value());
    EXPECT_EQ(read_file(dir / "moved.txt"), "content");
}

TEST(RenameNoReplace, RefusesAnyExistingTargetAndLeavesBothUntouched) {
    TempDir dir;
    write_file(dir / "src/file.txt", "content");

    // An empty folder is the telling case: a plain POSIX rename of a folder onto an empty folder
    // succeeds and replaces it, so the refusal has to come from the no-replace rule.
    fs::create_directory(dir / "empty");
    const auto onto_folder = rename_no_replace(dir / "src", dir / "empty");
    ASSERT_FALSE(onto_folder.has_value());
    // 17 is EEXIST, so the text must name the existing target as the cause and not some other
    // failure.
    EXPECT_NE(onto_folder.error().find("os error 17"), std::string::npos) << onto_folder.error();
    EXPECT_TRUE(fs::is_empty(dir / "empty"));

    write_file(dir / "target.txt", "keep");
    EXPECT_FALSE(rename_no_replace(dir / "src", dir / "target.txt").has_value());
    // File onto file is the other case in which a plain rename would silently replace the target.
    EXPECT_FALSE(rename_no_replace(dir / "src/file.txt", dir / "target.txt").has_value());
    EXPECT_EQ(read_file(dir / "target.txt"), "keep");
    EXPECT_EQ(read_file(dir / "src/file.txt"), "content");
}

TEST(RemoveTree, RemovesNestedContent) {
    TempDir dir;
    write_file(dir / "tree/a/b/file", "x");
    write_file(dir / "tree/top", "y");
    fs::create_directories(dir / "tree/empty");
    ASSERT_TRUE(remove_tree(dir / "tree/").has_value());
    EXPECT_FALSE(path_exists(dir / "tree"));
}

TEST(RemoveTree, RefusesAFileOrALinkOrNothing) {
    TempDir dir;
    write_file(dir / "file", "keep");
    write_file(dir / "folder/inner", "keep");
    fs::create_symlink(dir / "folder", dir / "link");

    EXPECT_FALSE(remove_tree(dir / "file").has_value());
    EXPECT_FALSE(remove_tree(dir / "link").has_value());
    // With a trailing slash the system resolves the link to the folder behind it, so a check of
    // the entry's own kind would see a directory. This spelling must be refused as well, or
    // folder/inner would be lost.
    EXPECT_FALSE(remove_tree(dir / "link/").has_value());
    EXPECT_FALSE(remove_tree(dir / "missing").has_value());
    EXPECT_EQ(read_file(dir / "file"), "keep");
    EXPECT_EQ(read_file(dir / "folder/inner"), "keep");
    EXPECT_TRUE(is_link(dir / "link"));
}

TEST(RemoveTree, LinksInsideAreRemovedNotFollowed) {
    TempDir dir;
    write_file(dir / "outside/precious", "keep");
    write_file(dir / "outside_file", "keep");
    fs::create_directories(dir / "tree/sub");
    fs::create_directory_symlink(dir / "outside", dir / "tree/sub/to_outside");
    fs::create_symlink(dir / "outside_file", dir / "tree/to_file");
    // This link points back at the root of the tree being removed. Following it would walk the
    // same folders again, while removing it as an entry ends there.
    fs::create_symlink(dir / "tree", dir / "tree/sub/loop");

    ASSERT_TRUE(remove_tree(dir / "tree").has_value());
    EXPECT_FALSE(path_exists(dir / "tree"));
    // The tree being gone is not enough: had a link been followed, the damage would show only in
    // these files outside it.
    EXPECT_EQ(read_file(dir / "outside/precious"), "keep");
    EXPECT_EQ(read_file(dir / "outside_file"), "keep");
}

TEST(CopyFileReplace, CopiesContentAndReplacesAnExistingFile) {
    TempDir dir;
    // 3 MiB plus 17 bytes is 3145745, an odd number, so a copy made in blocks of any even size has
    // to handle a partial last block.
    const std::string big(3 * 1024 * 1024 + 17, 'z');
    write_file(dir / "big", big);
    write_file(dir / "empty", "");
    // At 43 bytes this is much longer than the 3 bytes of "new" copied over it below, so a target
    // that was overwritten but not truncated would show its old tail.
    write_file(dir / "target", "old content that is longer than the new one");

    ASSERT_TRUE(copy_file_replace(dir / "big", dir / "big_copy").has_value());
    EXPECT_EQ(read_file(dir / "big_copy"), big);
    // A source without bytes must still produce a file, even though there is nothing to write.
    ASSERT_TRUE(copy_file_replace(dir / "empty", dir / "empty_copy").has_value());
    EXPECT_TRUE(path_exists(dir / "empty_copy"));
    EXPECT_EQ(platform::file_size(dir / "empty_copy").value(), 0u);

    write_file(dir / "short", "new");
    ASSERT_TRUE(copy_file_replace(dir / "short", dir / "target").has_value());
    EXPECT_EQ(read_file(dir / "target"), "new");
}

TEST(CopyFileReplace, KeepsTheExecutableBit) {
    TempDir dir;
    write_file(dir / "tool.sh", "#!/bin/sh\n");
    fs::permissions(dir / "tool.sh", fs::perms::owner_all);
    ASSERT_TRUE(copy_file_replace(dir / "tool.sh", dir / "copy.sh").has_value());
    // Only the owner's execute bit is compared, so the other permission bits of the copy are left
    // open.
    EXPECT_EQ(fs::status(dir / "copy.sh").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
}

TEST(CopyFileReplace, FailuresLeaveTheSourceIntact) {
    TempDir dir;
    write_file(dir / "file", "content");
    fs::create_directory(dir / "folder");
    // A link to the source makes source and target the same file. Opening such a target with
    // truncation would empty the source before it was read, so the copy onto it below must be
    // refused.
    fs::create_symlink(dir / "file", dir / "same");

    EXPECT_FALSE(copy_file_replace(dir / "missing", dir / "out").has_value());
    // A failed copy must not leave an empty or partial target behind.
    EXPECT_FALSE(path_exists(dir / "out"));
    EXPECT_FALSE(copy_file_replace(dir / "folder", dir / "out").has_value());
    EXPECT_FALSE(copy_file_replace(dir / "file", dir / "folder").has_value());
    EXPECT_FALSE(copy_file_replace(dir / "file", dir / "same").has_value());
    EXPECT_EQ(read_file(dir / "file"), "content");
}

TEST(ListDir, ReportsEveryEntryWithItsKindAndLossyName) {
    TempDir dir;
    write_file(dir / "file", "x");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "folder", dir / "link");
    // The byte 0xFF never occurs in valid UTF-8, which makes this a name that can be stored on
    // disk but not reported unchanged as text.
    const std::string odd = std::string("odd\xFF");
    write_file(dir / odd, "y");

    const auto entries = list_dir(dir.path()).value();
    // Four entries were made, so the count also shows that "." and ".." are not listed.
    ASSERT_EQ(entries.size(), 4u);
    std::map<std::string, EntryKind> kinds;
    for (const auto& entry : entries) {
        kinds[entry.name] = entry.kind;
        // The entry's path keeps the raw bytes and still finds the file. Only entry.name is lossy,
        // so it must not be used to reach the entry.
        EXPECT_TRUE(path_exists(entry.path)) << entry.name;
    }
    EXPECT_EQ(kinds.at("file"), EntryKind::file);
    EXPECT_EQ(kinds.at("folder"), EntryKind::directory);
    // The link leads to a folder but is listed as a symlink: list_dir reports the entry itself and
    // does not follow it.
    EXPECT_EQ(kinds.at("link"), EntryKind::symlink);
    // The invalid byte comes back as U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(kinds.at("odd\xEF\xBF\xBD"), EntryKind::file);
    EXPECT_FALSE(list_dir(dir / "missing").has_value());
    EXPECT_FALSE(list_dir(dir / "file").has_value());
}

// Each guard has a block of its own, so one fault has ended before the next is set. The error must
// equal the injected text exactly, with no prefix. As nothing is touched, src/file is still there
// for the following block.
TEST(FaultPoints, EachPrimitiveFailsWithTheInjectedTextAndTouchesNothing) {
    TempDir dir;
    write_file(dir / "src/file", "content");
    const std::string text = "Permission denied (os error 13)";
    {
        fault::FaultGuard guard("fs.copy_file", text);
        EXPECT_EQ(copy_file_replace(dir / "src/file", dir / "copy").error(), text);
        EXPECT_FALSE(path_exists(dir / "copy"));
    }
    {
        fault::FaultGuard guard("fs.rename", text);
        EXPECT_EQ(rename_no_replace(dir / "src", dir / "dst").error(), text);
        EXPECT_TRUE(path_exists(dir / "src/file"));
    }
    {
        fault::FaultGuard guard("fs.remove_tree", text);
        EXPECT_EQ(remove_tree(dir / "src").error(), text);
        EXPECT_TRUE(path_exists(dir / "src/file"));
    }
    {
        fault::FaultGuard guard("fs.remove_file", text);
        EXPECT_EQ(remove_file(dir / "src/file").error(), text);
        EXPECT_TRUE(path_exists(dir / "src/file"));
    }
    {
        fault::FaultGuard guard("fs.create_directories", text);
        EXPECT_EQ(platform::create_directories(dir / "new").error(), text);
        EXPECT_FALSE(path_exists(dir / "new"));
    }
    {
        fault::FaultGuard guard("fs.list_dir", text);
        EXPECT_EQ(list_dir(dir / "src").error(), text);
    }
}

TEST(FaultPoints, MatchTargetsOnePathOfATwoPathStep) {
    TempDir dir;
    write_file(dir / "a", "1");
    write_file(dir / "b", "2");
    // The last argument is matched against a text that holds source and target, so "/b -> "
    // selects the copy that starts from b. The copy from a runs for real.
    fault::FaultGuard guard("fs.copy_file", "disk full", 0, -1, "/b -> ");
    EXPECT_TRUE(copy_file_replace(dir / "a", dir / "a2").has_value());
    EXPECT_EQ(copy_file_replace(dir / "b", dir / "b2").error(), "disk full");
    // Two copies ran but only the matching one is counted.
    EXPECT_EQ(guard.hits(), 1);
}

TEST(SystemErrorText, NamesTheErrorAndItsCode) {
    EXPECT_EQ(system_error_text(2), "No such file or directory (os error 2)");
    // The overload for std::error_code must give the same form as the one for a plain number: the
    // system's text followed by the code in brackets.
    EXPECT_EQ(system_error_text(std::make_error_code(std::errc::file_exists)),
              "File exists (os error 17)");
}

}  // namespace
}  // namespace brindlow::platform

#endif  // _WIN32
