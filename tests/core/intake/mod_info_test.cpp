/*
 * Checks how a mod's XML description becomes a record: the file is read and trimmed, the XML is
 * parsed into a ModInfo, a folder name is built from name and version, and a new database record
 * is filled. The steps are tested one by one, with one case passing trimmed text on to the parser.
 * Failures come back as error texts that are compared, and a parse failure also prints a line.
 */
#include "core/intake/mod_info.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_tools.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::intake {
namespace {

using test::LineCapture;
using test::TempDir;
using test::write_file;

// The three bytes of the UTF-8 byte-order mark.
const std::string kBom = "\xEF\xBB\xBF";

ModInfo info(std::string name, std::string display, std::string description, std::string author,
             std::string version) {
    return {std::move(name), std::move(display), std::move(description), std::move(author),
            std::move(version)};
}

// Elements are found by name at any depth, and one that is absent leaves an empty string instead
// of failing the parse.
TEST(ReadModInfoTest, ValuesAreTakenWhereverTheElementsStandAndTheLastOneWins) {
    struct Case {
        std::string label;
        std::string xml;
        ModInfo expected;
    };
    // In the case with namespaces, the prefixes of both element and attribute are ignored. So
    // x:value and y:value are both read as value, and the later one gives "two". Letter case does
    // count: name and Value are passed over.
    const std::vector<Case> cases = {
        {"direct children",
         R"(<ModInfo><Name value="N"/><DisplayName value="D"/><Description value="S"/>)"
         R"(<Author value="A"/><Version value="1.0"/></ModInfo>)",
         info("N", "D", "S", "A", "1.0")},
        {"inside a wrapper",
         R"(<?xml version="1.0" encoding="UTF-8"?><xml><ModInfo><Name value="N"/>)"
         R"(<DisplayName value="D"/><Description value="S"/><Author value="A"/>)"
         R"(<Version value="1.0"/></ModInfo></xml>)",
         info("N", "D", "S", "A", "1.0")},
        {"second element wins", R"(<a><Name value="first"/><b><Name value="second"/></b></a>)",
         info("second", "", "", "", "")},
        {"namespaced attributes, the later wins",
         R"(<a xmlns:x="u" xmlns:y="v"><x:Name x:value="one" y:value="two"/></a>)",
         info("two", "", "", "", "")},
        {"wrong case is not read", R"(<a><name value="x"/><Version Value="1"/></a>)",
         info("", "", "", "", "")},
        {"text content is not read", R"(<a><Name>Text</Name></a>)", info("", "", "", "", "")},
        {"blanks kept, entities replaced",
         R"(<a><Name value="  A &amp; B  "/><Author value="&#x41;&lt;"/></a>)",
         info("  A & B  ", "", "", "A<", "")},
        {"a byte-order mark is skipped", kBom + R"(<a><Name value="N"/></a>)",
         info("N", "", "", "", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto parsed = read_mod_info(c.xml);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(ReadModInfoTest, DeclaredEntitiesAreNotExpanded) {
    // The reference to a declared entity stays as its literal text, while predefined entities and
    // character references are replaced, as the table above shows. A declaration therefore cannot
    // make a value grow.
    const auto parsed =
        read_mod_info("<!DOCTYPE a [<!ENTITY big \"expanded\">]><a><Name value=\"&big;\"/></a>");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->name, "&big;");
}

TEST(ReadModInfoTest, ADocumentThatDoesNotParsePrintsOneErrorLineAndFails) {
    // The inputs are an element that is never closed, nothing at all, bare text, and a comment
    // without a root element. Well-formed pieces before the error, such as the Name in the first,
    // do not rescue the result.
    for (const std::string& xml :
         {std::string(R"(<ModInfo><Name value="N"/><Version value="1"/>)"), std::string(""),
          std::string("just text"), std::string("<!-- only a comment -->")}) {
        SCOPED_TRACE(xml);
        // Has to exist before the call, because it collects the lines printed while it lives.
        LineCapture lines;
        const auto parsed = read_mod_info(xml);
        ASSERT_FALSE(parsed);
        ASSERT_TRUE(parsed.error().starts_with("Error parsing XML: ")) << parsed.error();
        // The returned and the printed text share this detail but carry different prefixes, so it
        // is cut out once and used to check both.
        const std::string detail = parsed.error().substr(std::string("Error parsing XML: ").size());
        EXPECT_TRUE(detail.starts_with("line ")) << detail;
        EXPECT_EQ(lines.err, (std::vector<std::string>{"Error: " + detail}));
        EXPECT_TRUE(lines.out.empty());
    }
}

TEST(ReadTrimmedTextTest, TrimsUnicodeWhiteSpaceButStopsAtTheByteOrderMark) {
    TempDir dir;
    // The bytes beside the element are a no-break space, U+00A0, and an ideographic space, U+3000.
    // Trimming by ASCII blanks alone would leave them.
    write_file(dir / "a.xml", "\n\t \xC2\xA0<a/>\xE3\x80\x80\r\n");
    EXPECT_EQ(read_trimmed_text(dir / "a.xml"), "<a/>");
    // The mark is not white space, so trimming at the front ends there and the two line breaks
    // behind it stay. The one at the end is still removed.
    write_file(dir / "bom.xml", kBom + "\n\n<a><Name value=\"N\"/></a>\n");
    const auto with_bom = read_trimmed_text(dir / "bom.xml");
    ASSERT_TRUE(with_bom);
    EXPECT_EQ(*with_bom, kBom + "\n\n<a><Name value=\"N\"/></a>");

    // An XML declaration is allowed only at the very start of a document, so this text parses
    // because the blank lines were trimmed first.
    write_file(dir / "blank-first.xml", "\n\n<?xml version=\"1.0\"?><a><Name value=\"N\"/></a>");
    const auto text = read_trimmed_text(dir / "blank-first.xml");
    ASSERT_TRUE(text);
    EXPECT_EQ(read_mod_info(*text)->name, "N");
}

TEST(ReadTrimmedTextTest, MissingFilesAndTextThatIsNotUtf8Fail) {
    TempDir dir;
    EXPECT_FALSE(read_trimmed_text(dir / "missing.xml"));
    // The length is given because the text holds zero bytes, at the first of which a plain literal
    // would end. FF never occurs in UTF-8, so the read fails instead of returning garbled text.
    write_file(dir / "utf16.xml", std::string("\xFF\xFE<\0a\0/\0>\0", 10));
    const auto utf16 = read_trimmed_text(dir / "utf16.xml");
    ASSERT_FALSE(utf16);
    EXPECT_EQ(utf16.error(), "stream did not contain valid UTF-8");
}

TEST(LibraryDirNameTest, NameUnderscoreVersionUnlessItCouldLeaveTheRoot) {
    EXPECT_EQ(library_dir_name(info("abc", "", "", "", "1.2")), "abc_1.2");
    EXPECT_EQ(library_dir_name(info("", "", "", "", "")), "_");
    // Leading dots are fine as long as they are part of a longer name: "..abc_1" is an ordinary
    // folder.
    EXPECT_EQ(library_dir_name(info("..abc", "", "", "", "1")), "..abc_1");
    // A separator or a drive colon could lead the joined path out of the library root, so such
    // names are refused and not altered.
    for (const std::string name : {"..\\a", "C:evil", "a/b"}) {
        SCOPED_TRACE(name);
        const auto refused = library_dir_name(info(name, "", "", "", "1"));
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find(name + "_1"), std::string::npos) << refused.error();
    }
}

// Windows drops a trailing dot or blank, so "Evil" 1 and "Evil" 1. would share one folder; a
// device name or a colon would give a folder nothing can open.
TEST(LibraryDirNameTest, AFolderNameWindowsCannotHoldIsRefusedWithItsReason) {
    // The rules apply to the joined name, so a version alone can spoil it: "Evil" with "1." ends
    // in a dot. CON counts as a device even with an extension. The double blank in the second text
    // is the name's own blank plus the one before the reason.
    const std::pair<ModInfo, std::string> cases[] = {
        {info("Evil", "", "", "", "1."), "Evil_1. (it ends in a dot)"},
        {info("Evil", "", "", "", "1 "), "Evil_1  (it ends in a blank)"},
        {info("CON.x", "", "", "", "1"), "CON.x_1 (it names a device of Windows)"},
        {info("What?", "", "", "", "1"), "What?_1 (it holds the character ?)"},
    };
    for (const auto& [mod, text] : cases) {
        const auto refused = library_dir_name(mod);
        ASSERT_FALSE(refused) << text;
        EXPECT_EQ(refused.error(), "Refusing unsafe mod folder name: " + text);
    }
    // Blanks at the front or before the underscore are kept, since just the end of the joined name
    // matters.
    EXPECT_EQ(library_dir_name(info(" Blank ", "", "", "", "1.0")), " Blank _1.0");
}

TEST(NewModRecordTest, TakesModInfoAndLibraryFolder) {
    const ModInfo info{"Quick Loot", "Quick Loot Plus", "Loot faster", "someone", "2.1"};
    // Filled by position, so the order must match the fields of ModRecord. The zero, the false and
    // the empty strings are what a record gets for fields that neither the mod info nor the folder
    // supplies.
    const storage::ModRecord expected{0,
                                      "Quick Loot",
                                      "Quick Loot Plus",
                                      "Loot faster",
                                      "someone",
                                      "2.1",
                                      "/lib/Quick Loot_2.1",
                                      "",
                                      false,
                                      ""};
    EXPECT_EQ(new_mod_record(info, "/lib/Quick Loot_2.1"), expected);
}

}  // namespace
}  // namespace brindlow::intake
