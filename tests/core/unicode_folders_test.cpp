// Folders named in Chinese (and an emoji, a surrogate pair in UTF-16): on Windows every library
// must reach them through wide-character or UTF-8 file APIs, not the ANSI code page.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/intake/archive.hpp"
#include "core/storage/settings_store.hpp"
#include "core/storage/sqlite.hpp"
#include "intake/archive_tools.hpp"
#include "platform/filesystem.hpp"
#include "platform/trace.hpp"
#include "support/roaming_dir.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include "platform/win32.hpp"
#endif

namespace brindlow {
namespace {

namespace fs = std::filesystem;

// Spelled as UTF-8 byte escapes, so the value does not depend on the encoding the compiler assumes
// for the source.
const std::string folder_name = "\xE6\xA8\xA1\xE7\xBB\x84\xE6\x95\xB0\xE6\x8D\xAE \xF0\x9F\x98\x80";

// Gives each test a fresh folder with this name and silences trace lines while it runs.
class UnicodeFolderTest : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = dir_.path() / platform::path_from_text(folder_name);
        ASSERT_TRUE(platform::create_directories(folder_).has_value());
        // The sink is shared beyond this test, so the previous one is remembered for TearDown to
        // put back.
        previous_sink_ = platform::set_line_sink([](platform::Stream, std::string_view) {});
    }
    void TearDown() override { platform::set_line_sink(previous_sink_); }

    test::TempDir dir_;
    fs::path folder_;
    platform::LineSink previous_sink_;
};

TEST_F(UnicodeFolderTest, SqliteDatabaseIsCreatedAndReadBackThere) {
    const std::string db_path = platform::path_to_text(folder_ / "mods.db");
    {
        auto db = storage::Connection::open(db_path);
        ASSERT_TRUE(db) << db.error().message;
        // The name is also stored as a value, so both the path and the content must survive. It
        // holds no single quote and can stand inside the SQL literal.
        ASSERT_TRUE(
            db->execute("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('" + folder_name + "')"));
    }
    // If the name were garbled the same way on both opens, the read below would still succeed;
    // this check shows the file has the right name.
    EXPECT_TRUE(platform::is_regular_file(folder_ / "mods.db"));
    auto db = storage::Connection::open(db_path);
    ASSERT_TRUE(db) << db.error().message;
    auto query = db->prepare("SELECT v FROM t");
    ASSERT_TRUE(query);
    ASSERT_TRUE(query->step().value_or(false));
    EXPECT_EQ(query->text_at(0).value_or(""), folder_name);
}

TEST_F(UnicodeFolderTest, SettingsStoreKeepsItsValuesThere) {
    // Has to live as long as the store is used, since it directs the settings to this folder.
    test::RoamingDirGuard roaming(folder_);
    ASSERT_TRUE(storage::save_kv_value("language", folder_name));
    EXPECT_EQ(storage::load_kv_value("language").value_or(""), folder_name);
    // The value would also read back from some other place; this shows where it was written.
    EXPECT_TRUE(platform::is_directory(folder_ / "quorvale" / "kv_db"));
}

TEST_F(UnicodeFolderTest, ArchiveEntriesWithChineseNamesAreUnpackedThere) {
    // The slash makes this a file inside a folder, and both names are non-ASCII, so unpacking has
    // to create the folder too.
    const std::string entry = "\xE6\xA8\xA1\xE7\xBB\x84/\xE9\x85\x8D\xE7\xBD\xAE.xml";
    const fs::path archive = folder_ / "mod.zip";
    test::write_file(archive, test::make_zip({test::stored(entry, "<items/>")}));
    const fs::path out = folder_ / "out";
    const auto result =
        intake::extract_zip(platform::path_to_text(archive), platform::path_to_text(out));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(test::read_file(out / platform::path_from_text(entry)), "<items/>");
}

#ifdef _WIN32
// GetACP reports the code page that narrow Windows file calls use. With another one, a UTF-8 path
// handed to them would name a different file.
TEST(WindowsCodePage, TestExecutablesRunWithTheUtf8CodePage) {
    // The embedded manifest: LevelDB opens its files through the ANSI API.
    EXPECT_EQ(::GetACP(), static_cast<UINT>(CP_UTF8));
}
#endif

}  // namespace
}  // namespace brindlow
