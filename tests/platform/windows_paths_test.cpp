// Windows path texts, checked on every system: the rules are pure text.

#include "platform/windows_paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brindlow::platform {
namespace {

// Cuts the prefix out of the path by its length, so the tests also see which separators it was
// written with. The text "(none)" keeps a missing prefix apart from an empty one.
std::string prefix_text(std::string_view path) {
    const std::optional<WindowsPrefix> prefix = windows_prefix(path);
    return prefix ? std::string(path.substr(0, prefix->length)) : std::string("(none)");
}

// Components as texts; a root reads "<root>" whatever separator spells it.
std::vector<std::string> component_texts(std::string_view path) {
    std::vector<std::string> texts;
    for (const WindowsComponent& c : windows_components(path)) {
        // The root is recognised by its kind and not by its text, since a bare share such as
        // \\nas\games has a root that no separator spells.
        texts.push_back(c.kind == WindowsComponentKind::root
                            ? std::string("<root>")
                            : std::string(path.substr(c.offset, c.length)));
    }
    return texts;
}

// Device names are matched without regard to case and on the part before the first dot, less any
// blanks at its end: aux.tar.gz is judged as aux, and "PRN .log" as PRN. The whole part has to
// match, so CONSOLE.txt and COM10 pass, and so does LPT0, while COM1, com9 and LPT5 do not. A dot
// or blank counts as a fault at the end of a name, not at its start.
TEST(WindowsPaths, NamesWindowsCannotHoldAreToldWithTheReason) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"ModInfo.xml", std::nullopt},
        {".hidden", std::nullopt},
        {"..dots", std::nullopt},
        {" leading blank", std::nullopt},
        {"Mod_1.0", std::nullopt},
        {"CONSOLE.txt", std::nullopt},
        {"COM10", std::nullopt},
        {"LPT0", std::nullopt},
        {"A20\xE4\xBF\xAE\xE4\xBB\x99Mod _1.0", std::nullopt},
        {"\xE3\x80\x80", std::nullopt},  // an ideographic space is a character like any other
        {"dot.", "it ends in a dot"},
        {"...", "it ends in a dot"},
        {"blank ", "it ends in a blank"},
        {"a.txt:hidden", "it holds the character :"},
        {"what?", "it holds the character ?"},
        {"a<b", "it holds the character <"},
        {"pipe|", "it holds the character |"},
        {"star*", "it holds the character *"},
        {"quote\"", "it holds the character \""},
        {"back\\slash", "it holds the character \\"},
        {"tab\there", "it holds the control character 0x09"},
        {"CON", "it names a device of Windows"},
        {"con", "it names a device of Windows"},
        {"Nul.txt", "it names a device of Windows"},
        {"aux.tar.gz", "it names a device of Windows"},
        {"PRN .log", "it names a device of Windows"},
        {"COM1", "it names a device of Windows"},
        {"com9.dat", "it names a device of Windows"},
        {"LPT5", "it names a device of Windows"},
        {"", "it is empty"},
    };
    for (const auto& [name, fault] : cases) EXPECT_EQ(windows_name_fault(name), fault) << name;
}

TEST(WindowsPaths, StripVerbatimPrefix) {
    const std::pair<std::string, std::string> cases[] = {
        {R"(\\?\C:\Games\7 Days)", R"(C:\Games\7 Days)"},
        {R"(\\?\UNC\server\share\mods)", R"(\\server\share\mods)"},
        {R"(\\?\UNC\server\share)", R"(\\server\share)"},
        {R"(C:\Games)", R"(C:\Games)"},
        {R"(\\server\share)", R"(\\server\share)"},
        {R"(\\.\COM1)", R"(\\.\COM1)"},
        {R"(//?/C:/x)", R"(//?/C:/x)"},
        {"", ""},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(strip_verbatim_prefix(std::string_view(path)), expected) << path;
    }
    // The wide overload must handle text beyond ASCII in the same way.
    EXPECT_EQ(strip_verbatim_prefix(std::wstring_view(LR"(\\?\D:\Mods\模组)")), LR"(D:\Mods\模组)");
}

// A drive is one letter followed directly by a colon, whatever comes after. "Copy:1" fails because
// its second character is no colon, and the verbatim form because it begins with a backslash.
TEST(WindowsPaths, DrivePrefix) {
    EXPECT_TRUE(has_drive_prefix("C:"));
    EXPECT_TRUE(has_drive_prefix("c:copy"));
    EXPECT_TRUE(has_drive_prefix(R"(D:\Games)"));
    EXPECT_FALSE(has_drive_prefix("1:"));
    EXPECT_FALSE(has_drive_prefix("C"));
    EXPECT_FALSE(has_drive_prefix("Copy:1"));
    EXPECT_FALSE(has_drive_prefix(R"(\\?\C:)"));
    EXPECT_FALSE(has_drive_prefix(""));
}

// A share prefix needs both server and share, so \\nas alone has none. Plain shares may be written
// with either separator, and the separator that follows the prefix is not part of it:
// D:\SteamLibrary gives "D:".
TEST(WindowsPaths, PrefixOfEachForm) {
    const std::pair<std::string, std::string> cases[] = {
        {R"(D:\SteamLibrary\7DaysToDie.exe)", "D:"},
        {"D:7DaysToDie.exe", "D:"},
        {R"(\\?\D:\SteamLibrary\7DaysToDie.exe)", R"(\\?\D:)"},
        {R"(\\?\UNC\nas\games\7DaysToDie.exe)", R"(\\?\UNC\nas\games)"},
        {R"(\\?\Volume{1}\x)", R"(\\?\Volume{1})"},
        {R"(\\nas\games\7DaysToDie.exe)", R"(\\nas\games)"},
        {"//nas/games/7DaysToDie.exe", "//nas/games"},
        {R"(\\.\COM1)", R"(\\.\COM1)"},
        {R"(\\nas)", "(none)"},
        {R"(\Games\7DaysToDie.exe)", "(none)"},
        {"7DaysToDie.exe", "(none)"},
        {"", "(none)"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(prefix_text(path), expected) << path;
    }
    // The verbatim forms have kinds of their own, so code that switches on the kind has to handle
    // both spellings of a disk and of a share.
    EXPECT_EQ(windows_prefix(R"(\\?\UNC\nas\games)")->kind, WindowsPrefixKind::verbatim_unc);
    EXPECT_EQ(windows_prefix(R"(\\?\C:\x)")->kind, WindowsPrefixKind::verbatim_disk);
    EXPECT_EQ(windows_prefix(R"(\\nas\games)")->kind, WindowsPrefixKind::unc);
    EXPECT_EQ(windows_prefix("C:")->kind, WindowsPrefixKind::disk);
}

TEST(WindowsPaths, Components) {
    using Texts = std::vector<std::string>;
    // The doubled separator and the one at the end add no empty components.
    EXPECT_EQ(component_texts(R"(C:\Games\\7 Days\)"), (Texts{"C:", "<root>", "Games", "7 Days"}));
    EXPECT_EQ(component_texts("C:/Games/./Mods"), (Texts{"C:", "<root>", "Games", "Mods"}));
    // Without a separator after the drive there is no root: the path is relative to the current
    // folder of that drive.
    EXPECT_EQ(component_texts("C:Games"), (Texts{"C:", "Games"}));
    // A share implies its root, so the texts with and without the last separator give the same
    // components.
    EXPECT_EQ(component_texts(R"(\\nas\games)"), (Texts{R"(\\nas\games)", "<root>"}));
    EXPECT_EQ(component_texts(R"(\\nas\games\)"), (Texts{R"(\\nas\games)", "<root>"}));
    // After a verbatim prefix only the backslash separates and "." is kept, so a/b is a single
    // component. In an ordinary path, as above, the slash separates and an inner "." is dropped.
    EXPECT_EQ(component_texts(R"(\\?\C:\a/b\.)"), (Texts{R"(\\?\C:)", "<root>", "a/b", "."}));
    // A leading "." stays, and ".." is not resolved against the component before it.
    EXPECT_EQ(component_texts(R"(.\mods\..\x)"), (Texts{".", "mods", "..", "x"}));
    EXPECT_EQ(component_texts(R"(\x)"), (Texts{"<root>", "x"}));
    EXPECT_TRUE(component_texts("").empty());
    EXPECT_EQ(windows_components(std::wstring_view(LR"(C:\模组)")).size(), 3u);
}

// The answer comes from the components and not from the disk. A bare share counts as a root even
// without a separator at its end, while C:a has a parent because a component follows the drive.
// C:\a\.. has one too, since ".." is not resolved.
TEST(WindowsPaths, OnlyRootsAndBareDrivesHaveNoParent) {
    for (const char* path :
         {R"(C:\)", "C:", "C:/", R"(\\nas\games)", R"(\\nas\games\)", R"(\\?\C:\)", R"(\)", ""}) {
        EXPECT_FALSE(windows_has_parent(path)) << path;
    }
    for (const char* path :
         {R"(C:\Copies\A)", "C:A", R"(\\nas\games\copy)", "copy", R"(C:\a\..)"}) {
        EXPECT_TRUE(windows_has_parent(path)) << path;
    }
}

TEST(WindowsPaths, Utf16RoundTripAndUnpairedSurrogates) {
    const std::string text = "C:\\模组\\\xF0\x9F\x98\x80";  // CJK and an emoji (a surrogate pair)
    const std::u16string wide = utf8_to_utf16(text);
    EXPECT_EQ(wide, u"C:\\模组\\\U0001F600");
    // With true the conversion is strict and yields a value only for well-formed input, as here,
    // where the pair D83D DE00 joins again into the four bytes of U+1F600.
    EXPECT_EQ(utf16_to_utf8(wide, true), text);

    const std::u16string lone{u'a', char16_t(0xD800), u'b'};
    // Without the strict flag a lone surrogate becomes U+FFFD and its neighbours stay; with it the
    // whole conversion gives nullopt.
    EXPECT_EQ(utf16_to_utf8(lone, false),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_FALSE(utf16_to_utf8(lone, true).has_value());
    EXPECT_EQ(utf8_to_utf16("a\xFF"
                            "b"),
              (std::u16string{u'a', char16_t(0xFFFD), u'b'}));
    // Each of the three bytes of an encoded surrogate is replaced on its own, so three units come
    // out and not one.
    EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), std::u16string(3, char16_t(0xFFFD)));
}

}  // namespace
}  // namespace brindlow::platform
