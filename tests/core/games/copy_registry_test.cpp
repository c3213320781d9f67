/*
 * Saves, loads and edits the game-copy registry and compares file bytes, loaded records and error
 * texts with literals. The fixture tests for reading and writing go through one path, file(), in a
 * temporary folder: a test writes text or saves a registry, then loads it back from there.
 * load_error joins the two steps for texts that must be refused. Two tests check the time text on
 * its own, without a file. Failed writes and moves come from a FaultGuard, which acts for its
 * scope, so calls after that scope run normally.
 */
#include "core/games/copy_registry.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/games/registry_time.hpp"
#include "platform/fault.hpp"
#include "platform/filesystem.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::games {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixes the local time zone for one test (a POSIX TZ text, which both C runtimes read).
class ScopedTimeZone {
  public:
    // The old value is copied into a string before set() runs, because the pointer from getenv may
    // refer to storage that the next change of the environment overwrites.
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = getenv("TZ")) previous_ = old;
        set(zone);
    }
    // A TZ that was absent before is passed on as null and removed again, so later tests see the
    // environment they started with.
    ~ScopedTimeZone() { set(previous_ ? previous_->c_str() : nullptr); }

  private:
    static void set(const char* zone) {
#ifdef _WIN32
        // On Windows an empty value removes the variable, so null can be passed as "" with the
        // same effect.
        _putenv_s("TZ", zone != nullptr ? zone : "");
        // The C runtime keeps the zone it has already read; without this call, local times could
        // still use the earlier one.
        _tzset();
#else
        if (zone != nullptr) {
            setenv("TZ", zone, 1);
        } else {
            // Setting TZ to an empty text would not restore the default, since POSIX systems read
            // an empty TZ as UTC.
            unsetenv("TZ");
        }
        // Needed after either branch, because localtime_r need not look at TZ again by itself.
        tzset();
#endif
    }

    // Empty means that TZ was not set at all, which differs from a TZ set to an empty text.
    std::optional<std::string> previous_;
};

// Counts from midnight UTC, whatever the local zone: May 1 with 8h + 500ms is 08:00:00.5 UTC.
storage::UtcTime at(std::chrono::sys_days day, std::chrono::nanoseconds since_midnight) {
    return storage::UtcTime{day} + since_midnight;
}

// Makes a ready record created at 08:00 UTC on May 1, 2024. last_inspected_at and notes keep their
// defaults, which a save writes as null and "". Two records made from the same name are therefore
// equal in full.
GameCopyRecord record(std::string name) {
    GameCopyRecord r;
    r.name = std::move(name);
    // The parameter was moved from on the line above, so the path has to be built from r.name.
    r.path = "D:\\Copies\\" + r.name;
    r.source_path = "D:\\Games\\7DTD";
    r.created_at = at(std::chrono::sys_days{2024y / 5 / 1}, 8h);
    r.status = GameCopyStatus::ready;
    return r;
}

class CopyRegistryTest : public testing::Test {
  protected:
    // No fixture step creates the data folder, so the first save of a test has to work without it.
    fs::path file() const { return dir_ / "data" / "game-copies.json"; }

    // Replaces the registry file with the text, loads it and returns the error as displayed. The
    // checks are EXPECT because the ASSERT macros cannot be used in a function that returns a
    // value. If the load succeeds against expectation, the empty string returned makes the
    // caller's comparison fail instead of reading an error that is not there.
    std::string load_error(std::string_view text) {
        test::write_file(file(), text);
        auto loaded = load_game_copy_registry(file());
        EXPECT_FALSE(loaded) << text;
        if (loaded) return {};
        EXPECT_EQ(loaded.error().kind, GameCopyError::Kind::Registry);
        return display_game_copy_error(loaded.error());
    }

    test::TempDir dir_;
};

TEST_F(CopyRegistryTest, AbsentFileIsTheEmptyRegistryAndTheFirstSaveWritesIt) {
    auto loaded = load_game_copy_registry(file());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->version, 1u);
    EXPECT_TRUE(loaded->copies.empty());
    // Loading must not create the file; that is left to the first save.
    EXPECT_FALSE(fs::exists(file()));

    ASSERT_TRUE(save_game_copy_registry(file(), *loaded));
    // The bytes are fixed: two blanks per level, an empty list as [] on one line, and no line
    // break at the end.
    EXPECT_EQ(test::read_file(file()), "{\n  \"version\": 1,\n  \"copies\": []\n}");
}

TEST_F(CopyRegistryTest, WritesSortedPrettyTextInLocalTime) {
    // POSIX counts the offset westward, hence the minus sign for a zone east of UTC. A creation
    // time of 08:00 UTC is therefore written as 10:00:00+02:00.
    ScopedTimeZone zone("XXX-2");  // two hours ahead of UTC
    GameCopyRegistry registry;
    // A number other than 1 shows that the writer keeps the caller's version instead of putting in
    // its own.
    registry.version = 7;
    // Sorting goes by bytes: B (0x42), a (0x61), b (0x62). An order that ignored case would put a
    // first.
    registry.copies = {record("b"), record("B"), record("a")};
    registry.copies[1].path = "D:\\Copies\\\"quoted\"\x01\n名";
    // The half second appears as .500, while created_at, a whole second, is written with no
    // fraction.
    registry.copies[1].last_inspected_at = at(std::chrono::sys_days{2024y / 5 / 1}, 8h + 500ms);
    registry.copies[1].status = GameCopyStatus::invalid;
    registry.copies[1].notes = "tab\there";

    const std::string expected =
        "{\n"
        "  \"version\": 7,\n"
        "  \"copies\": [\n"
        "    {\n"
        "      \"name\": \"B\",\n"
        "      \"path\": \"D:\\\\Copies\\\\\\\"quoted\\\"\\u0001\\n名\",\n"
        "      \"sourcePath\": \"D:\\\\Games\\\\7DTD\",\n"
        "      \"createdAt\": \"2024-05-01T10:00:00+02:00\",\n"
        "      \"lastInspectedAt\": \"2024-05-01T10:00:00.500+02:00\",\n"
        "      \"status\": \"invalid\",\n"
        "      \"notes\": \"tab\\there\"\n"
        "    },\n"
        "    {\n"
        "      \"name\": \"a\",\n"
        "      \"path\": \"D:\\\\Copies\\\\a\",\n"
        "      \"sourcePath\": \"D:\\\\Games\\\\7DTD\",\n"
        "      \"createdAt\": \"2024-05-01T10:00:00+02:00\",\n"
        "      \"lastInspectedAt\": null,\n"
        "      \"status\": \"ready\",\n"
        "      \"notes\": \"\"\n"
        "    },\n"
        "    {\n"
        "      \"name\": \"b\",\n"
        "      \"path\": \"D:\\\\Copies\\\\b\",\n"
        "      \"sourcePath\": \"D:\\\\Games\\\\7DTD\",\n"
        "      \"createdAt\": \"2024-05-01T10:00:00+02:00\",\n"
        "      \"lastInspectedAt\": null,\n"
        "      \"status\": \"ready\",\n"
        "      \"notes\": \"\"\n"
        "    }\n"
        "  ]\n"
        "}";
    ASSERT_TRUE(save_game_copy_registry(file(), registry));
    EXPECT_EQ(test::read_file(file()), expected);
    // The caller's list keeps its order.
    EXPECT_EQ(registry.copies[0].name, "b");

    // What was written reads back as the same registry, in file order.
    auto loaded = load_game_copy_registry(file());
    ASSERT_TRUE(loaded) << display_game_copy_error(loaded.error());
    EXPECT_EQ(loaded->version, 7u);
    ASSERT_EQ(loaded->copies.size(), 3u);
    // The file order is B, a, b, so the first loaded record matches the caller's second and the
    // last matches the caller's first. Comparing whole records also shows that the escapes and the
    // half second survive the round trip.
    EXPECT_EQ(loaded->copies[0], registry.copies[1]);
    EXPECT_EQ(loaded->copies[2], registry.copies[0]);
}

// Fraction digits come in groups of three, as few groups as hold the value exactly: 500ms gives
// .500, 1us gives .000001 and 100ns gives .000000100. An offset of zero is written as Z, not
// +00:00.
TEST(RegistryTimeTest, FormatsTheFewestFractionDigitsAndTheOffset) {
    const auto noon = storage::UtcTime{std::chrono::sys_days{2024y / 1 / 31}} + 12h;
    // The offset is applied before the text is split into date and time. Noon less 330 minutes is
    // 06:30 on the same day, while noon plus 720 minutes turns January 31 into February 1.
    const struct {
        storage::UtcTime instant;
        std::chrono::minutes offset;
        const char* text;
    } cases[] = {
        {noon, 0min, "2024-01-31T12:00:00Z"},
        {noon + 500ms, 120min, "2024-01-31T14:00:00.500+02:00"},
        {noon + 1us, -330min, "2024-01-31T06:30:00.000001-05:30"},
        {noon + 100ns, 0min, "2024-01-31T12:00:00.000000100Z"},
        {noon, 720min, "2024-02-01T00:00:00+12:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_registry_time(c.instant, c.offset), c.text);
}

// The eight texts name one instant: 10:00 at +02:00 and 04:30 at -03:30 are both 08:00 UTC.
// Accepted are either letter case, a blank for the T, blanks around the offset, an offset without
// its colon, and UTC in place of Z.
TEST(RegistryTimeTest, ReadsLenientFormsWithAnOffset) {
    const auto expected = storage::UtcTime{std::chrono::sys_days{2024y / 5 / 1}} + 8h;
    for (const char* text :
         {"2024-05-01T08:00:00Z", "2024-05-01t08:00:00z", "2024-05-01 10:00:00+02:00",
          "2024-05-01T10:00:00 +02:00 ", "2024-05-01T10:00:00+0200", "2024-05-01 08:00:00 UTC",
          "2024-05-01T08:00:00utc", "2024-05-01T04:30:00-03:30"}) {
        const auto parsed = parse_registry_time(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error();
        EXPECT_EQ(*parsed, expected) << text;
    }
    // Nine fraction digits are kept down to the last nanosecond.
    EXPECT_EQ(*parse_registry_time("2024-05-01T08:00:00.123456789Z"), expected + 123456789ns);
    // The refused forms are a time without an offset, a date alone, text after the offset, dates
    // and hours that do not exist, a wrong separator and an empty text. The year 1600 is refused
    // although its form is right.
    for (const char* text : {"2024-05-01T08:00:00", "2024-05-01", "2024-05-01T08:00:00Zx",
                             "2024-13-01T08:00:00Z", "2024-02-30T08:00:00Z", "2024-05-01T24:00:00Z",
                             "1600-05-01T08:00:00Z", "2024-05-01X08:00:00Z", ""}) {
        EXPECT_FALSE(parse_registry_time(text)) << text;
    }
}

TEST_F(CopyRegistryTest, ReaderAcceptsTheOtherForms) {
    // A list in place of the registry and of a record; the one-entry form of a status; extra
    // keys; a missing or null lastInspectedAt; a blank instead of the T.
    test::write_file(file(), R"([4294967295, [
        ["a", "/c/a", "/g", "2024-05-01 10:00:00+02:00", null, {"unknown": null}, "n"],
        {"extra": [1, {"deep": true}], "name": "b", "path": "/c/b", "sourcePath": "/g",
         "createdAt": "2024-05-01T08:00:00Z", "status": "missing", "notes": ""}
    ]]  )");
    auto loaded = load_game_copy_registry(file());
    ASSERT_TRUE(loaded) << display_game_copy_error(loaded.error());
    // The largest value a u32 holds. One more, 4294967296, is among the refusals in the next test.
    EXPECT_EQ(loaded->version, 4294967295u);
    ASSERT_EQ(loaded->copies.size(), 2u);
    // An object with the status as its one key and null as its value reads like the plain string.
    EXPECT_EQ(loaded->copies[0].status, GameCopyStatus::unknown);
    // 10:00 at +02:00 and 08:00Z are the same instant, so the offset is resolved on reading and
    // not kept.
    EXPECT_EQ(loaded->copies[0].created_at, loaded->copies[1].created_at);
    EXPECT_FALSE(loaded->copies[0].last_inspected_at);
    EXPECT_FALSE(loaded->copies[1].last_inspected_at);
    EXPECT_EQ(loaded->copies[1].status, GameCopyStatus::missing);

    // The extra keys are gone after a save.
    ASSERT_TRUE(save_game_copy_registry(file(), *loaded));
    EXPECT_EQ(test::read_file(file()).find("extra"), std::string::npos);
}

// Every case is a complete file text, loaded through load_error. Most are one step away from a
// valid registry, so the message can be traced to that one fault.
TEST_F(CopyRegistryTest, ReaderRefusals) {
    const std::string good_record =
        R"({"name": "a", "path": "/c", "sourcePath": "/g", "createdAt": "2024-05-01T08:00:00Z", "status": "ready", "notes": ""})";
    // Puts the record text in unchanged, so a case can also pass a list where an object is usual.
    const auto with_record = [](std::string record_text) {
        return R"({"version": 1, "copies": [)" + record_text + "]}";
    };
    // Swaps the first occurrence of from in a fresh copy of good_record, so changes do not pile up
    // between cases. The searched text must occur in good_record: otherwise find returns npos and
    // replace throws. After an edit of good_record, check the texts the cases look for.
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = good_record;
        text.replace(text.find(from), from.size(), to);
        return with_record(text);
    };
    // needle is just a part of the message. The case with trailing characters fixes the position
    // too: columns count from 1, the closing brace is at 28, the blank at 29 and the x at 30. The
    // numbers 1.0 and 1e2 are refused although their values are whole, and the message quotes them
    // as they were written.
    const struct {
        std::string text;
        const char* needle;
    } cases[] = {
        {replaced(R"(, "notes": "")", ""), "missing field `notes`"},
        {replaced(R"("ready")", R"("Ready")"),
         "unknown variant `Ready`, expected one of `ready`, `missing`, `invalid`, `unknown`"},
        {replaced(R"("ready")", R"("broken")"), "unknown variant `broken`"},
        {replaced(R"("ready")", R"({"ready": 1})"), "invalid type"},
        {replaced(R"("ready")", R"({"ready": null, "missing": null})"), "map with a single key"},
        {replaced(R"("name": "a")", R"("name": "a", "name": "b")"), "duplicate field `name`"},
        {replaced(R"("name": "a")", R"("name": 5)"),
         "invalid type: integer `5`, expected a string"},
        {replaced(R"(2024-05-01T08:00:00Z)", "2024-05-01T08:00:00"), "invalid date-time"},
        {replaced(R"("path": "/c")", R"("path": null)"), "invalid type: null"},
        {with_record(R"(["a", "/c", "/g", "2024-05-01T08:00:00Z", null, "ready"])"),
         "invalid length 6"},
        {R"({"version": 1})", "missing field `copies`"},
        {R"({"copies": []})", "missing field `version`"},
        {R"({"version": 1, "version": 2, "copies": []})", "duplicate field `version`"},
        {R"({"version": -1, "copies": []})", "invalid value: integer `-1`, expected u32"},
        {R"({"version": 4294967296, "copies": []})", "expected u32"},
        {R"({"version": 1.0, "copies": []})", "invalid type: floating point `1.0`"},
        {R"({"version": 1e2, "copies": []})", "invalid type: floating point `1e2`"},
        {R"({"version": "1", "copies": []})", "invalid type: string \"1\""},
        {R"({"version": 1, "copies": {}})", "invalid type: map"},
        {R"([1])", "invalid length 1"},
        {R"({"version": 1, "copies": []} x)", "trailing characters at line 1 column 30"},
        {R"({"version": 1, "copies": [],})", "trailing comma"},
        {"{\"version\": 1,\n \"copies\": [\"a\n\"]}", "control character"},
        {R"({"version": 1, "copies": [)", "EOF while parsing"},
        {"", "EOF while parsing a value"},
    };
    // The checks in this loop are EXPECT, so one wrong message does not hide the cases after it.
    for (const auto& c : cases) {
        const std::string error = load_error(c.text);
        EXPECT_TRUE(error.starts_with("registry error: failed to parse " +
                                      platform::path_to_text(file()) + ": "))
            << error;
        EXPECT_NE(error.find(c.needle), std::string::npos) << c.text << "\n -> " << error;
    }
    // Text that is not UTF-8 cannot be read as text at all.
    EXPECT_EQ(load_error("{\"version\": 1, \"copies\": [\xff]}"),
              "registry error: failed to read " + platform::path_to_text(file()) +
                  ": stream did not contain valid UTF-8");
}

TEST_F(CopyRegistryTest, NestingIsLimited) {
    // Places the lists under a key the registry does not know, so the limit is shown to hold for
    // values that are skipped as well.
    const auto nested = [](int depth) {
        return R"({"version": 1, "copies": [], "x": )" + std::string(depth, '[') +
               std::string(depth, ']') + "}";
    };
    // The top-level object is one level already.
    test::write_file(file(), nested(127));
    EXPECT_TRUE(load_game_copy_registry(file()));
    EXPECT_NE(load_error(nested(128)).find("recursion limit exceeded"), std::string::npos);
}

TEST_F(CopyRegistryTest, RemovingRecordsByExactName) {
    // With no file there is nothing to remove: the answer is false and the file is not created.
    EXPECT_EQ(remove_game_copy_record(file(), "a"), false);
    EXPECT_FALSE(fs::exists(file()));

    GameCopyRegistry registry;
    // Two records named Test show that a removal takes all records of that name, while test, which
    // differs in case, stays.
    registry.copies = {record("Test"), record("test"), record("Test"), record("other")};
    ASSERT_TRUE(save_game_copy_registry(file(), registry));
    EXPECT_EQ(remove_game_copy_record(file(), "Test"), true);
    auto loaded = load_game_copy_registry(file());
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->copies.size(), 2u);
    EXPECT_EQ(loaded->copies[0].name, "other");
    EXPECT_EQ(loaded->copies[1].name, "test");

    // The text is compared, not the loaded registry, to show that a removal without a match leaves
    // the bytes as they are.
    const std::string before = test::read_file(file());
    EXPECT_EQ(remove_game_copy_record(file(), "TEST"), false);
    EXPECT_EQ(test::read_file(file()), before);
}

TEST_F(CopyRegistryTest, AFailedWriteKeepsTheOldFileWhole) {
    GameCopyRegistry registry;
    registry.copies = {record("a")};
    ASSERT_TRUE(save_game_copy_registry(file(), registry));
    const std::string before = test::read_file(file());

    // The new record makes the next text differ from the old one, so a write that went through
    // would be noticed below.
    registry.copies.push_back(record("b"));
    {
        // Makes the named file operation fail with this text until the block ends; the text
        // returns at the end of the error.
        platform::fault::FaultGuard guard("fs.write_file", "disk full");
        const auto saved = save_game_copy_registry(file(), registry);
        ASSERT_FALSE(saved);
        EXPECT_EQ(
            display_game_copy_error(saved.error()),
            "registry error: failed to write " + platform::path_to_text(file()) + ": disk full");
    }
    EXPECT_EQ(test::read_file(file()), before);
    // The same save now succeeds, so the failed one left nothing behind that blocks a later write.
    ASSERT_TRUE(save_game_copy_registry(file(), registry));
    // No temporary file is left beside the registry.
    int entries = 0;
    // The registry must be the sole entry in its folder after one failed and two successful saves.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file().parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1);

    // A name that is not UTF-8 has no JSON text, so the save fails while building the text and the
    // message has a different start from that of a failed write.
    registry.copies[0].name = "\xff";
    const auto refused = save_game_copy_registry(file(), registry);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("failed to serialize registry: "));
}

TEST_F(CopyRegistryTest, TheOlderFileMovesOnceIntoTheDataFolder) {
    // Both folders lie under roaming, which is passed as the second argument; the older file is
    // looked for in its brindlow folder.
    const fs::path data = dir_ / "roaming" / "quorvale";
    const fs::path older = dir_ / "roaming" / "brindlow" / "game-copies.json";
    // The content is not JSON, which shows that the file is moved without being parsed.
    test::write_file(older, "older");

    auto path = game_copies_registry_path(data, dir_ / "roaming");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, data / "game-copies.json");
    EXPECT_EQ(test::read_file(*path), "older");
    EXPECT_FALSE(fs::exists(older));

    // With both present the older one is left alone.
    test::write_file(older, "second");
    path = game_copies_registry_path(data, dir_ / "roaming");
    ASSERT_TRUE(path);
    EXPECT_EQ(test::read_file(*path), "older");
    EXPECT_EQ(test::read_file(older), "second");
}

TEST_F(CopyRegistryTest, AFailedMoveFallsBackToACopy) {
    const fs::path data = dir_ / "roaming" / "quorvale";
    const fs::path older = dir_ / "roaming" / "brindlow" / "game-copies.json";
    test::write_file(older, "older");
    {
        // With rename failing, the file has to be copied and the older one removed afterwards, so
        // the outcome is the same as for a move.
        platform::fault::FaultGuard rename("fs.rename", "cross-device link");
        auto path = game_copies_registry_path(data, dir_ / "roaming");
        ASSERT_TRUE(path);
        EXPECT_EQ(test::read_file(*path), "older");
        EXPECT_FALSE(fs::exists(older));
    }
    // The new file has to go first: while it is present the older one is left alone, and no move
    // would be tried.
    fs::remove(data / "game-copies.json");
    test::write_file(older, "older");
    // These two guards last to the end of the test, so both the rename and the copy that replaces
    // it fail. The error carries the text of the copy, the last step tried.
    platform::fault::FaultGuard rename("fs.rename", "cross-device link");
    platform::fault::FaultGuard copy("fs.copy_file", "no space");
    auto path = game_copies_registry_path(data, dir_ / "roaming");
    ASSERT_FALSE(path);
    EXPECT_EQ(display_game_copy_error(path.error()),
              "registry error: failed to migrate registry from " + platform::path_to_text(older) +
                  " to " + platform::path_to_text(data / "game-copies.json") + ": no space");
    // A failed migration must leave the older file in place, since at that point it holds the sole
    // copy of the data.
    EXPECT_TRUE(fs::exists(older));
}

TEST(GameCopyErrorTest, DisplayTexts) {
    using Kind = GameCopyError::Kind;
    // The kind alone picks the prefix, and the detail follows it unchanged. These prefixes also
    // begin the messages expected in the registry tests above.
    const std::pair<Kind, const char*> cases[] = {
        {Kind::InvalidSource, "invalid source: x"}, {Kind::InvalidName, "invalid copy name: x"},
        {Kind::InvalidTarget, "invalid target: x"}, {Kind::Registry, "registry error: x"},
        {Kind::CopyFailed, "copy failed: x"},       {Kind::DeleteRefused, "delete refused: x"},
        {Kind::DeleteFailed, "delete failed: x"},
    };
    for (const auto& [kind, text] : cases) EXPECT_EQ(display_game_copy_error({kind, "x"}), text);
}

}  // namespace
}  // namespace brindlow::games
