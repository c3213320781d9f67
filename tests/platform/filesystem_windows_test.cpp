// Windows-only: the Win32 side of the file system layer, run under wine in CI.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "platform/filesystem.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

#include "platform/win32.hpp"

namespace brindlow::platform {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// A name with CJK letters and an emoji (a surrogate pair in UTF-16); paths take it through
// path_from_text, as a std::string would be read in the ANSI code page.
const std::string unicode_name = "\xE6\xA8\xA1\xE7\xBB\x84-\xF0\x9F\x98\x80";

// The suffix joins the UTF-8 text before the conversion, so unicode(".txt") is one path component
// and not a folder with a file in it.
fs::path unicode(std::string_view suffix = "") {
    return path_from_text(unicode_name + std::string(suffix));
}

// INVALID_FILE_ATTRIBUTES has all bits set, so without the first comparison a missing file would
// pass for a read-only one.
bool read_only(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// The current attributes are read and combined with the new flag, because SetFileAttributesW
// replaces the whole set. The path must exist.
void make_read_only(const fs::path& path) {
    ::SetFileAttributesW(path.c_str(),
                         ::GetFileAttributesW(path.c_str()) | FILE_ATTRIBUTE_READONLY);
}

// A folder chain whose full path passes 300 characters.
fs::path deep_folder(const fs::path& base) {
    fs::path deep = base;
    // Adds twelve components, thirty times "a" up to thirty times "l". With separators that is 12
    // * 31 = 372 characters on top of the base, well past the classic MAX_PATH limit of 260.
    for (int i = 0; i < 12; ++i) deep /= std::string(30, static_cast<char>('a' + i));
    return deep;
}

TEST(WindowsFileSystem, RoamingDirIsTheKnownFolderWithoutOverride) {
    // An empty path clears the override, and the call returns the one that was set before.
    const fs::path previous = set_roaming_dir_override({});
    const auto roaming = roaming_dir();
    // Put back before the first assertion, since a failed ASSERT leaves the function and would
    // otherwise keep the override cleared for later tests.
    set_roaming_dir_override(previous);
    ASSERT_TRUE(roaming.has_value()) << roaming.error();
    EXPECT_TRUE(is_absolute(*roaming)) << path_to_text(*roaming);
    EXPECT_TRUE(platform::is_directory(*roaming));
}

TEST(WindowsFileSystem, CanonicalPathIsVerbatimAndResolvesDots) {
    TempDir dir;
    const fs::path folder = dir.path() / unicode();
    ASSERT_TRUE(platform::create_directories(folder / "sub").has_value());
    // sub/.. goes back to the folder and the final dot adds nothing, so the result must end in the
    // folder's own name.
    const auto canonical = canonical_path(folder / "sub" / ".." / ".");
    ASSERT_TRUE(canonical.has_value()) << canonical.error();
    const std::string text = path_to_text(*canonical);
    EXPECT_TRUE(text.starts_with("\\\\?\\")) << text;
    EXPECT_TRUE(text.ends_with("\\" + unicode_name)) << text;
    EXPECT_TRUE(is_absolute(*canonical));
    // A path that is already canonical must be accepted as input and come back unchanged, so
    // callers may canonicalize twice.
    EXPECT_TRUE(same_components(canonical_path(*canonical).value(), *canonical));
    EXPECT_FALSE(canonical_path(dir / "missing").has_value());
}

TEST(WindowsFileSystem, RenameOntoAnExistingFolderOrFileIsRefused) {
    TempDir dir;
    write_file(dir / "src" / "file.txt", "content");
    ASSERT_TRUE(platform::create_directories(dir / "empty").has_value());
    write_file(dir / "target.txt", "keep");

    const auto onto_folder = rename_no_replace(dir / "src", dir / "empty");
    ASSERT_FALSE(onto_folder.has_value());
    // Only the form of the message is checked here, not a particular error number.
    EXPECT_NE(onto_folder.error().find("(os error "), std::string::npos) << onto_folder.error();
    EXPECT_FALSE(rename_no_replace(dir / "src" / "file.txt", dir / "target.txt").has_value());
    EXPECT_EQ(read_file(dir / "src" / "file.txt"), "content");
    EXPECT_EQ(read_file(dir / "target.txt"), "keep");
    EXPECT_TRUE(list_dir(dir / "empty").value().empty());

    // After the refused attempts the source is still whole and can be moved, this time to a name
    // outside the ANSI range.
    ASSERT_TRUE(rename_no_replace(dir / "src", dir.path() / unicode()).has_value());
    EXPECT_EQ(read_file(dir.path() / unicode() / "file.txt"), "content");
}

TEST(WindowsFileSystem, RemoveTreeClearsReadOnlyEntriesAndLongPaths) {
    TempDir dir;
    const fs::path deep = deep_folder(dir / "tree");
    // Checks the test's own premise: with a shorter path the removal below would prove nothing
    // about long paths.
    ASSERT_GT(deep.native().size(), 300u);
    ASSERT_TRUE(platform::create_directories(deep).has_value());
    write_file(dir / "tree" / "locked.txt", "x");
    // Windows refuses to delete a file while its read-only attribute is set, so remove_tree has to
    // clear the attribute first.
    make_read_only(dir / "tree" / "locked.txt");
    write_file(dir / "plain.txt", "y");
    // The file gets into the deep folder through copy_file_replace, so that call has to cope with
    // the long target path too.
    ASSERT_TRUE(copy_file_replace(dir / "plain.txt", deep / unicode(".txt")).has_value());
    make_read_only(deep / unicode(".txt"));

    // Makes sure the deep file really exists, so that the removal has something to do at the
    // bottom of the chain.
    ASSERT_TRUE(path_exists(deep / unicode(".txt")));
    const auto removed = remove_tree(dir / "tree");
    ASSERT_TRUE(removed.has_value()) << removed.error();
    EXPECT_FALSE(path_exists(dir / "tree"));
}

TEST(WindowsFileSystem, RemoveTreeRefusesAFileAndNothing) {
    TempDir dir;
    write_file(dir / "file", "keep");
    EXPECT_FALSE(remove_tree(dir / "file").has_value());
    // Removing what is not there is an error and not a silent success.
    EXPECT_FALSE(remove_tree(dir / "missing").has_value());
    EXPECT_EQ(read_file(dir / "file"), "keep");
}

TEST(WindowsFileSystem, RemoveFileRemovesAReadOnlyFile) {
    TempDir dir;
    write_file(dir / "locked", "x");
    make_read_only(dir / "locked");
    ASSERT_TRUE(remove_file(dir / "locked").has_value());
    EXPECT_FALSE(path_exists(dir / "locked"));
    // The second call finds nothing to remove and must report that, so callers can't treat a
    // missing file as removed.
    EXPECT_FALSE(remove_file(dir / "locked").has_value());
}

TEST(WindowsFileSystem, CopyReplacesAFileEvenWhenTheCopyIsReadOnly) {
    TempDir dir;
    write_file(dir / "a.txt", "first");
    make_read_only(dir / "a.txt");
    ASSERT_TRUE(copy_file_replace(dir / "a.txt", dir / "b.txt").has_value());
    // The copy takes over the read-only attribute of its source, which sets up the next step: the
    // same copy now meets a read-only target.
    EXPECT_TRUE(read_only(dir / "b.txt"));
    // CopyFileW by itself fails with access denied on a read-only target, so the attribute must
    // not stand in the way of replacing the file.
    const auto again = copy_file_replace(dir / "a.txt", dir / "b.txt");
    EXPECT_TRUE(again.has_value()) << again.error();

    // The same with a writable source and new content, which proves that the bytes were replaced
    // and not just that success was returned.
    write_file(dir / "c.txt", "second");
    ASSERT_TRUE(copy_file_replace(dir / "c.txt", dir / "b.txt").has_value());
    EXPECT_EQ(read_file(dir / "b.txt"), "second");
    EXPECT_FALSE(copy_file_replace(dir / "missing", dir / "d.txt").has_value());
    EXPECT_FALSE(path_exists(dir / "d.txt"));
}

TEST(WindowsFileSystem, ListAndWalkGiveUtf8NamesAndKinds) {
    TempDir dir;
    write_file(dir / "root" / unicode(".xml"), "x");
    write_file(dir / "root" / "sub" / "inner.txt", "y");

    std::map<std::string, EntryKind> listed;
    for (const DirEntry& entry : list_dir(dir / "root").value()) listed[entry.name] = entry.kind;
    // Comparing the whole map also rules out extra entries: no "." or "..", and no inner.txt,
    // because list_dir does not descend into sub.
    EXPECT_EQ(listed, (std::map<std::string, EntryKind>{{unicode_name + ".xml", EntryKind::file},
                                                        {"sub", EntryKind::directory}}));

    std::map<std::string, int> depths;
    const auto walked = walk(dir / "root", WalkErrors::stop, [&](const WalkEntry& entry) {
        // Keys are made relative to the temporary folder, so they start with "root" and do not
        // depend on where that folder lies.
        depths[path_to_text(entry.path.lexically_relative(dir.path()))] = entry.depth;
        return WalkStep::next;
    });
    ASSERT_TRUE(walked.has_value()) << walked.error();
    // The walk reports its starting folder too, at depth 0. Its direct entries have depth 1 and
    // the file inside sub has depth 2.
    EXPECT_EQ(depths, (std::map<std::string, int>{{"root", 0},
                                                  {"root\\" + unicode_name + ".xml", 1},
                                                  {"root\\sub", 1},
                                                  {"root\\sub\\inner.txt", 2}}));
}

TEST(WindowsFileSystem, JunctionsAreLinksThatRemovalNeverEnters) {
    BRINDLOW_REQUIRE_LINKS();
    TempDir dir;
    write_file(dir / "outside" / "precious.txt", "keep");
    write_file(dir / "tree" / "own.txt", "x");
    // make_dir_link answers nullopt on success; any other answer ends the test here.
    ASSERT_EQ(test::make_dir_link(dir / "outside", dir / "tree" / "junction"), std::nullopt);

    EXPECT_TRUE(is_link(dir / "tree" / "junction"));
    // The junction is a link and a directory at once, because is_directory looks at the target.
    // Code that must not enter links therefore has to ask is_link as well.
    EXPECT_TRUE(platform::is_directory(dir / "tree" / "junction"));
    std::map<std::string, EntryKind> listed;
    for (const DirEntry& entry : list_dir(dir / "tree").value()) listed[entry.name] = entry.kind;
    EXPECT_EQ(listed.at("junction"), EntryKind::symlink);
    // As the root of a removal the junction is refused, but as an entry inside a tree it is
    // removed, without touching what it leads to.
    EXPECT_FALSE(remove_tree(dir / "tree" / "junction").has_value());

    ASSERT_TRUE(remove_tree(dir / "tree").has_value());
    EXPECT_FALSE(path_exists(dir / "tree"));
    EXPECT_EQ(read_file(dir / "outside" / "precious.txt"), "keep");
}

TEST(WindowsPathComponents, DrivesSharesAndVerbatimPaths) {
    // Roots have no parent: C:\, a bare C: and the share \\nas\games all give an empty path. The
    // parent of C:\Games keeps the root's backslash, and so does the parent of a folder directly
    // in a share. C:Games is relative to the drive's current folder, so its parent is C: without a
    // backslash. The trailing separator of the verbatim path is ignored.
    const std::pair<std::wstring, std::wstring> parents[] = {
        {L"C:\\Games\\7 Days", L"C:\\Games"},
        {L"C:\\Games", L"C:\\"},
        {L"C:\\", L""},
        {L"C:", L""},
        {L"C:Games", L"C:"},
        {L"\\\\nas\\games\\a", L"\\\\nas\\games\\"},
        {L"\\\\nas\\games", L""},
        {L"\\\\?\\C:\\x\\y\\", L"\\\\?\\C:\\x"},
    };
    for (const auto& [path, expected] : parents) {
        EXPECT_EQ(parent_path(path).native(), expected) << path_to_text(path);
    }
    EXPECT_EQ(last_component(L"\\\\?\\C:\\Mods\\A\\").native(), L"A");
    EXPECT_EQ(last_component(L"D:/").native(), L"");
    // Both kinds of slash separate components, and the drive letter is compared without regard to
    // case.
    EXPECT_TRUE(same_components(L"C:/Games/Mods/", L"c:\\Games\\Mods"));
    // Names below the drive are compared exactly, although Windows file systems usually ignore
    // case.
    EXPECT_FALSE(same_components(L"C:\\Games\\mods", L"C:\\Games\\Mods"));
    EXPECT_TRUE(starts_with_components(L"\\\\?\\C:\\Lib\\Mod", L"\\\\?\\C:\\Lib"));
    // Lib is a prefix of the text Library but not a whole component, so this is not a match.
    EXPECT_FALSE(starts_with_components(L"C:\\Library", L"C:\\Lib"));
    EXPECT_TRUE(is_absolute(L"C:\\x"));
    EXPECT_TRUE(is_absolute(L"\\\\nas\\games"));
    EXPECT_TRUE(is_absolute(L"\\\\?\\C:\\x"));
    // C:x depends on the current folder of drive C, and \x in the next check on the current drive.
    // Neither is complete by itself.
    EXPECT_FALSE(is_absolute(L"C:x"));
    EXPECT_FALSE(is_absolute(L"\\x"));
}

TEST(WindowsPathText, LoneSurrogatesAreReplacedOrRefused) {
    // 0xD800 is the first half of a surrogate pair, and the b after it is no second half. Windows
    // allows such names, but they have no valid UTF-8 form.
    const fs::path path(std::wstring{L'a', wchar_t(0xD800), L'b'});
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape \xBD.
    EXPECT_EQ(path_to_text(path),
              "a\xEF\xBF\xBD"
              "b");
    // The strict conversion refuses where the lossy one substitutes, so a caller that needs to get
    // back to the same file can tell the difference.
    EXPECT_FALSE(path_to_text_strict(path).has_value());
    EXPECT_EQ(path_to_text(path_from_text(unicode_name)), unicode_name);
}

TEST(WindowsSystemErrors, TextNamesTheWin32Code) {
    // The wording of a Windows message depends on the system language, so only the ending with the
    // code is compared.
    EXPECT_TRUE(system_error_text(ERROR_FILE_NOT_FOUND).ends_with(" (os error 2)"));
    // A text longer than the ending alone shows that some message stands in front of the code.
    EXPECT_GT(system_error_text(ERROR_FILE_NOT_FOUND).size(), std::string(" (os error 2)").size());
}

}  // namespace
}  // namespace brindlow::platform

#endif  // _WIN32
