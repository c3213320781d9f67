/*
 * Tests the database layer that remembers which mods are installed. One install record per mod
 * owns a list of manifest entries, while the operations journal stands apart and outlives the
 * records. The fixture opens a real SQLite file in a TempDir and applies the schema, and the tests
 * write through the store's functions, use raw SQL to plant bad values or old timestamps, and read
 * back. Much of the weight is on failure: a refused write must leave the old data in place and no
 * transaction open on the connection, and the exact error texts are pinned.
 */
#include "core/storage/install_store.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/storage/install_store_internal.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::storage {
namespace {

using test::TempDir;

Connection open_db(const std::filesystem::path& path) {
    auto db = Connection::open(path.string());
    // Throws because the fixture calls this to initialise a member, where a test assertion cannot
    // be used. GoogleTest reports the exception as a failure.
    if (!db) throw std::runtime_error(db.error().message);
    return *std::move(db);
}

// Gives each test a fresh database file with the schema applied, and small helpers for SQL that
// the store's functions do not offer.
class InstallStoreTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(init_install_schema(db_)); }

    // A failed ASSERT only leaves this helper. The test is marked as failed but carries on with
    // its next line.
    void exec(std::string_view sql) {
        auto done = db_.execute(sql);
        ASSERT_TRUE(done.has_value()) << done.error().message;
    }
    // Reads the first column of the first row, so the query must yield a row with an integer.
    // EXPECT is used since ASSERT cannot stand in a function that returns a value.
    std::int64_t count(std::string_view sql) {
        auto stmt = db_.prepare(sql);
        EXPECT_TRUE(stmt.has_value());
        EXPECT_TRUE(stmt->step().value_or(false));
        return stmt->int64_at(0).value();
    }
    // Like count, but for text, with SQL NULL coming back as nullopt.
    std::optional<std::string> text(std::string_view sql) {
        auto stmt = db_.prepare(sql);
        EXPECT_TRUE(stmt.has_value());
        EXPECT_TRUE(stmt->step().value_or(false));
        return stmt->optional_text_at(0).value();
    }
    std::vector<std::string> manifest_paths(std::int64_t install_id) {
        std::vector<std::string> paths;
        // Kept in a local on purpose: looping straight over value() of a temporary would leave the
        // loop with a reference to a destroyed list. The order of the query is preserved, so tests
        // can check it.
        const auto listed = list_manifest_entries(db_, install_id).value();
        for (const auto& e : listed) paths.push_back(e.relative_path);
        return paths;
    }

    // The declaration order matters: path_ is built from dir_, and db_ opens path_. Destruction
    // runs the other way, so the connection closes before the folder goes away.
    TempDir dir_;
    const std::filesystem::path path_ = dir_ / "mods.db";
    Connection db_ = open_db(path_);
};

// "YYYY-MM-DD HH:MM:SS", as CURRENT_TIMESTAMP writes it.
bool is_sqlite_timestamp(const std::string& text) {
    // A 'd' stands for any digit and every other character for itself. Only the shape is checked,
    // so "9999-99-99 99:99:99" passes too.
    const std::string shape = "dddd-dd-dd dd:dd:dd";
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // The cast is needed because isdigit is undefined for negative values, which a plain char
        // above 127 can have.
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
}

// Shorthand for tests that care only about paths: every entry is a "file" that existed when last
// checked.
std::vector<NewManifestEntry> entries(std::initializer_list<const char*> paths) {
    std::vector<NewManifestEntry> list;
    for (const char* p : paths) list.push_back({p, "file", true});
    return list;
}

// ---- words ----------------------------------------------------------------------------------

TEST(InstallWords, RoundTripExactLowerCaseWords) {
    for (auto s :
         {InstallStatus::not_installed, InstallStatus::installing, InstallStatus::installed,
          InstallStatus::uninstalling, InstallStatus::failed, InstallStatus::inconsistent}) {
        EXPECT_EQ(install_status_from_word(to_word(s)), s);
    }
    for (auto k : {OperationKind::install, OperationKind::uninstall}) {
        EXPECT_EQ(operation_kind_from_word(to_word(k)), k);
    }
    for (auto s :
         {OperationStatus::pending, OperationStatus::running, OperationStatus::needs_confirmation,
          OperationStatus::failed, OperationStatus::completed}) {
        EXPECT_EQ(operation_status_from_word(to_word(s)), s);
    }
    // The round trips above would still pass if both directions changed a word together. These
    // words are stored in databases, so two are pinned literally.
    EXPECT_EQ(to_word(InstallStatus::not_installed), "not_installed");
    EXPECT_EQ(to_word(OperationStatus::needs_confirmation), "needs_confirmation");
    // Parsing is exact: a capital letter, a trailing space, an empty word or an unknown one gives
    // no value, with no trimming or case folding.
    for (const char* bad : {"Installed", "installed ", "", "INSTALL", "done"}) {
        EXPECT_FALSE(install_status_from_word(bad).has_value()) << bad;
        EXPECT_FALSE(operation_kind_from_word(bad).has_value()) << bad;
        EXPECT_FALSE(operation_status_from_word(bad).has_value()) << bad;
    }
}

// ---- schema ---------------------------------------------------------------------------------

TEST_F(InstallStoreTest, SchemaIsIdempotentAndIndexesTheJournal) {
    // SetUp has already run the schema step once, so this is the second run on the same database.
    ASSERT_TRUE(init_install_schema(db_));
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                    "('install_records', 'install_operations', 'install_manifest_entries')"),
              3);
    // Besides the indexes SQLite makes for UNIQUE and the composite primary key, the journal is
    // indexed by mod and by status, once however often the schema step runs.
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
              2);
    // The count above allows two explicit indexes in the whole database, and this one names them,
    // so together they rule out any other.
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = "
                    "'install_operations' AND name IN ('install_operations_by_mod', "
                    "'install_operations_by_status')"),
              2);
    EXPECT_EQ(text("PRAGMA journal_mode"), "wal");
}

// ---- install records ------------------------------------------------------------------------

TEST_F(InstallStoreTest, UpsertCreatesRecordWithDefaults) {
    auto id = upsert_install_record(db_, 12, "/game/Mods/Foo", InstallStatus::installing);
    ASSERT_TRUE(id.has_value()) << id.error().message;

    auto record = get_install_record(db_, 12).value();
    ASSERT_TRUE(record.has_value());
    // The id returned by the upsert must be the one stored, since manifest entries are attached
    // through it.
    EXPECT_EQ(record->install_id, *id);
    EXPECT_EQ(record->mod_id, 12);
    EXPECT_EQ(record->target_mod_dir, "/game/Mods/Foo");
    EXPECT_EQ(record->status, InstallStatus::installing);
    EXPECT_EQ(record->last_error, std::nullopt);
    EXPECT_TRUE(is_sqlite_timestamp(record->created_at)) << record->created_at;
    EXPECT_TRUE(is_sqlite_timestamp(record->updated_at)) << record->updated_at;
}

TEST_F(InstallStoreTest, UpsertOfExistingRecordKeepsIdentityAndResets) {
    const auto id = upsert_install_record(db_, 5, "/old", InstallStatus::failed).value();
    // The stored times have a resolution of one second, so two writes in a quick test could carry
    // the same one. Setting them back to the year 2000 makes a refreshed value certain to differ.
    exec(
        "UPDATE install_records SET last_error = 'boom', created_at = '2000-01-01 00:00:00', "
        "updated_at = '2000-01-01 00:00:00'");
    // Another mod's insert comes in between, so the connection's last inserted row is now mod 6's.
    // An id taken from there instead of from mod 5's row would be wrong.
    ASSERT_TRUE(upsert_install_record(db_, 6, "/other", InstallStatus::installed));

    auto again = upsert_install_record(db_, 5, "/new", InstallStatus::installing);

    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, id);
    auto record = get_install_record(db_, 5).value().value();
    EXPECT_EQ(record.target_mod_dir, "/new");
    EXPECT_EQ(record.status, InstallStatus::installing);
    EXPECT_EQ(record.last_error, std::nullopt);
    // created_at survives the second upsert while updated_at moves on, so the row was updated and
    // not deleted and inserted again. Its install_id stays valid for the manifest.
    EXPECT_EQ(record.created_at, "2000-01-01 00:00:00");
    EXPECT_NE(record.updated_at, "2000-01-01 00:00:00");
}

TEST_F(InstallStoreTest, UpdateStatusWithoutRecordFailsAndCreatesNothing) {
    auto updated = update_install_status(db_, 77, InstallStatus::failed, "x");

    ASSERT_FALSE(updated.has_value());
    // A missing record is an error here, unlike in update_operation, where an unknown id succeeds
    // without any change.
    EXPECT_EQ(updated.error().message, "Query returned no rows");
    EXPECT_EQ(count("SELECT count(*) FROM install_records"), 0);
}

TEST_F(InstallStoreTest, UpdateStatusKeepsTheFolderAndSetsError) {
    ASSERT_TRUE(upsert_install_record(db_, 3, "/game/Mods/Bar", InstallStatus::installing));
    exec("UPDATE install_records SET updated_at = '2000-01-01 00:00:00'");

    ASSERT_TRUE(update_install_status(db_, 3, InstallStatus::inconsistent, "copy failed"));
    auto record = get_install_record(db_, 3).value().value();
    EXPECT_EQ(record.target_mod_dir, "/game/Mods/Bar");
    EXPECT_EQ(record.status, InstallStatus::inconsistent);
    EXPECT_EQ(record.last_error, "copy failed");
    EXPECT_NE(record.updated_at, "2000-01-01 00:00:00");

    // Passing nullopt clears the stored error; it does not mean "leave as it is".
    ASSERT_TRUE(update_install_status(db_, 3, InstallStatus::installed, std::nullopt));
    EXPECT_EQ(get_install_record(db_, 3).value()->last_error, std::nullopt);
}

TEST_F(InstallStoreTest, GetRecordOfUnknownModIsNone) {
    auto record = get_install_record(db_, 404);
    // Two layers: the outer value says that the query worked, the inner one whether there is a
    // record. An unknown mod is not a failure.
    ASSERT_TRUE(record.has_value());
    EXPECT_FALSE(record->has_value());
}

TEST_F(InstallStoreTest, RecordWithBadStoredValueCannotBeRead) {
    struct Case {
        const char* update;
        const char* error;
    };
    // The index in the messages counts columns from zero, with status at 3 and last_error at 4.
    // The first case has the right type but an unknown word; the other two store a blob, which
    // SQLite keeps as a blob even in a text column.
    const Case cases[] = {
        {"UPDATE install_records SET status = 'Installed'",
         "Conversion error from type Text at index: 3, invalid status value: Installed"},
        {"UPDATE install_records SET status = X'01'",
         "Invalid column type Blob at index: 3, name: status"},
        {"UPDATE install_records SET last_error = X'00'",
         "Invalid column type Blob at index: 4, name: last_error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.update);
        ASSERT_TRUE(upsert_install_record(db_, 1, "/m", InstallStatus::installed));
        exec(c.update);

        auto record = get_install_record(db_, 1);

        ASSERT_FALSE(record.has_value());
        EXPECT_EQ(record.error().message, c.error);
        // Clears the bad row so that the next case starts from a newly inserted record.
        exec("DELETE FROM install_records");
    }
}

TEST_F(InstallStoreTest, DeleteRecordRemovesItsManifestAndKeepsOperations) {
    const auto id = upsert_install_record(db_, 8, "/m", InstallStatus::installed).value();
    const auto other = upsert_install_record(db_, 9, "/n", InstallStatus::installed).value();
    ASSERT_TRUE(save_manifest_entries(db_, id, entries({"a", "b"})));
    // The second record has an entry of its own, to show that the deletion is limited to the
    // manifest of the deleted record.
    ASSERT_TRUE(save_manifest_entries(db_, other, entries({"c"})));
    ASSERT_TRUE(insert_operation(db_, 8, OperationKind::install, OperationStatus::completed, "done",
                                 std::nullopt));

    ASSERT_TRUE(delete_install_record(db_, 8));

    EXPECT_FALSE(get_install_record(db_, 8).value().has_value());
    EXPECT_TRUE(list_manifest_entries(db_, id).value().empty());
    EXPECT_EQ(manifest_paths(other), std::vector<std::string>{"c"});
    // The journal is keyed by mod and not by install record, so the history of a mod remains after
    // its record is gone.
    EXPECT_EQ(count("SELECT count(*) FROM install_operations WHERE mod_id = 8"), 1);
    EXPECT_FALSE(db_.in_transaction());
}

TEST_F(InstallStoreTest, DeleteRecordOfUnknownModSucceedsAndChangesNothing) {
    ASSERT_TRUE(upsert_install_record(db_, 1, "/m", InstallStatus::installed));

    ASSERT_TRUE(delete_install_record(db_, 2));

    EXPECT_EQ(count("SELECT count(*) FROM install_records"), 1);
    EXPECT_FALSE(db_.in_transaction());
}

TEST_F(InstallStoreTest, DeleteRecordInsideACallersTransactionGoesWithIt) {
    const auto id = upsert_install_record(db_, 8, "/m", InstallStatus::installed).value();
    ASSERT_TRUE(save_manifest_entries(db_, id, entries({"a"})));
    // The order of the two rounds matters. The first rolls back, so the record and its entry are
    // there again for the second, which commits; the other way round there would be nothing left
    // to delete.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        ASSERT_TRUE(begin_immediate(db_));
        ASSERT_TRUE(delete_install_record(db_, 8));
        EXPECT_TRUE(db_.in_transaction());  // the caller's transaction stays open
        if (keep) {
            ASSERT_TRUE(commit(db_));
        } else {
            rollback_quietly(db_);
        }
        EXPECT_EQ(get_install_record(db_, 8).value().has_value(), !keep);
        // The manifest must follow the record in both outcomes: one entry after the rollback, none
        // after the commit.
        EXPECT_EQ(list_manifest_entries(db_, id).value().size(), keep ? 0u : 1u);
    }
}

TEST_F(InstallStoreTest, EveryRecordAndEveryEntryOfATypeInOneRead) {
    // Mod 9 is stored first, so it has the lower install id but the higher mod id. That makes the
    // two orders checked below distinguishable.
    const auto later = upsert_install_record(db_, 9, "/n", InstallStatus::installing).value();
    const auto first = upsert_install_record(db_, 2, "/m", InstallStatus::installed).value();
    ASSERT_TRUE(save_manifest_entries(
        db_, later, std::vector<NewManifestEntry>{{"N", "dir", true}, {"N/f", "file", true}}));
    ASSERT_TRUE(save_manifest_entries(
        db_, first,
        std::vector<NewManifestEntry>{
            {"M/sub", "dir", false}, {"M", "dir", true}, {"M/g", "file", true}}));

    const auto records = list_install_records(db_).value();
    ASSERT_EQ(records.size(), 2u);
    // Records come in order of mod id, so mod 2 is first although it was inserted last.
    EXPECT_EQ(records[0].mod_id, 2);
    EXPECT_EQ(records[0].status, InstallStatus::installed);
    EXPECT_EQ(records[1].mod_id, 9);
    EXPECT_EQ(records[1].target_mod_dir, "/n");

    std::vector<std::pair<std::int64_t, std::string>> folders;
    const auto dirs = list_manifest_entries_of_type(db_, "dir").value();
    for (const auto& entry : dirs) {
        folders.emplace_back(entry.install_id, entry.relative_path);
    }
    // Entries are ordered by install id and then by path: N belongs to the earlier install, and
    // "M" comes before "M/sub" although it was saved after it. The "file" entries are left out.
    EXPECT_EQ(folders, (std::vector<std::pair<std::int64_t, std::string>>{
                           {later, "N"}, {first, "M"}, {first, "M/sub"}}));

    // One record that cannot be read fails the whole list.
    exec("UPDATE install_records SET status = 'done' WHERE mod_id = 9");
    EXPECT_EQ(list_install_records(db_).error().message,
              "Conversion error from type Text at index: 3, invalid status value: done");
}

// ---- manifest entries -----------------------------------------------------------------------

TEST_F(InstallStoreTest, ManifestIsListedInByteOrderWithItsValues) {
    const auto id = upsert_install_record(db_, 1, "/m", InstallStatus::installed).value();
    // The four paths separate byte order from alphabetical order. By bytes, capitals come first:
    // B, Zeta.txt, a, b/file.xml. Ignoring case, it would be a, B, b/file.xml, Zeta.txt.
    const std::vector<NewManifestEntry> list = {{"b/file.xml", "file", true},
                                                {"Zeta.txt", "file", false},
                                                {"a", "dir", true},
                                                {"B", "dir", true}};
    ASSERT_TRUE(save_manifest_entries(db_, id, list));

    auto listed = list_manifest_entries(db_, id).value();

    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(manifest_paths(id), (std::vector<std::string>{"B", "Zeta.txt", "a", "b/file.xml"}));
    EXPECT_EQ(listed[1].install_id, id);
    EXPECT_EQ(listed[1].entry_type, "file");
    EXPECT_FALSE(listed[1].exists_last_checked);
    EXPECT_EQ(listed[2].entry_type, "dir");
    EXPECT_TRUE(listed[2].exists_last_checked);
    // A new entry carries no hash, so the column stays NULL after a save.
    EXPECT_EQ(listed[2].expected_hash, std::nullopt);
}

TEST_F(InstallStoreTest, SaveUpdatesAStoredPathAndKeepsTheOthers) {
    const auto id = upsert_install_record(db_, 1, "/m", InstallStatus::installed).value();
    ASSERT_TRUE(save_manifest_entries(db_, id, entries({"keep.txt", "change"})));
    // Puts a hash on both entries, so the test can tell a rewritten row from an untouched one.
    exec("UPDATE install_manifest_entries SET expected_hash = 'abc'");

    ASSERT_TRUE(
        save_manifest_entries(db_, id, std::vector<NewManifestEntry>{{"change", "dir", false}}));

    auto listed = list_manifest_entries(db_, id).value();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].relative_path, "change");
    EXPECT_EQ(listed[0].entry_type, "dir");
    EXPECT_FALSE(listed[0].exists_last_checked);
    // Saving a path again drops its old hash, which was recorded for the earlier entry. The path
    // that was not in the list keeps its own.
    EXPECT_EQ(listed[0].expected_hash, std::nullopt);
    EXPECT_EQ(listed[1].relative_path, "keep.txt");
    EXPECT_EQ(listed[1].expected_hash, "abc");
}

TEST_F(InstallStoreTest, LaterDuplicateInOneListWins) {
    const auto id = upsert_install_record(db_, 1, "/m", InstallStatus::installed).value();
    // The same path twice must not fail on the unique key: the second entry updates the first,
    // leaving one row with type "dir".
    ASSERT_TRUE(save_manifest_entries(
        db_, id, std::vector<NewManifestEntry>{{"x", "file", true}, {"x", "dir", false}}));

    auto listed = list_manifest_entries(db_, id).value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].entry_type, "dir");
}

TEST_F(InstallStoreTest, ReplaceMakesTheManifestExactlyTheList) {
    const auto id = upsert_install_record(db_, 1, "/m", InstallStatus::installed).value();
    ASSERT_TRUE(save_manifest_entries(db_, id, entries({"old1", "old2"})));

    // Unlike save, which merges into what is stored, replace also removes the paths that are not
    // in the list.
    ASSERT_TRUE(replace_manifest_entries(db_, id, entries({"new"})));
    EXPECT_EQ(manifest_paths(id), std::vector<std::string>{"new"});

    // An empty list is a valid manifest and removes every entry; it is not treated as "nothing to
    // do".
    ASSERT_TRUE(replace_manifest_entries(db_, id, {}));
    EXPECT_TRUE(manifest_paths(id).empty());
}

TEST_F(InstallStoreTest, EntriesWithoutARecordAreRefusedWhole) {
    auto saved = save_manifest_entries(db_, 999, entries({"a", "b"}));
    ASSERT_FALSE(saved.has_value());
    // SQLite enforces foreign keys only on connections where they are switched on, so this text
    // also shows that they are active on this one.
    EXPECT_EQ(saved.error().message, "FOREIGN KEY constraint failed");

    auto replaced = replace_manifest_entries(db_, 999, entries({"a"}));
    ASSERT_FALSE(replaced.has_value());
    // replace returns a plain text that names the failing step in front of the database's message,
    // while save returns the database error itself.
    EXPECT_EQ(replaced.error(), "Failed to insert manifest entries: FOREIGN KEY constraint failed");

    EXPECT_EQ(count("SELECT count(*) FROM install_manifest_entries"), 0);
    EXPECT_FALSE(db_.in_transaction());
}

// The third of five entries is refused: the manifest must be exactly what it was.
TEST_F(InstallStoreTest, FailingEntryRollsBackTheWholeWrite) {
    const auto id = upsert_install_record(db_, 1, "/m", InstallStatus::installed).value();
    ASSERT_TRUE(save_manifest_entries(db_, id, entries({"before1", "before2"})));
    // RAISE(ABORT) undoes only the statement that failed. "first" and "second" would therefore
    // stay in the table if the store did not roll back the transaction around them.
    exec(
        "CREATE TRIGGER refuse_third BEFORE INSERT ON install_manifest_entries "
        "WHEN NEW.relative_path = 'third' BEGIN SELECT RAISE(ABORT, 'entry refused'); END");
    const auto five = entries({"first", "second", "third", "fourth", "fifth"});

    auto saved = save_manifest_entries(db_, id, five);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message, "entry refused");
    EXPECT_EQ(manifest_paths(id), (std::vector<std::string>{"before1", "before2"}));

    auto replaced = replace_manifest_entries(db_, id, five);
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error(), "Failed to insert manifest entries: entry refused");
    // A replace also takes away the stored entries, so the rollback has to bring "before1" and
    // "before2" back as well as discard the new rows.
    EXPECT_EQ(manifest_paths(id), (std::vector<std::string>{"before1", "before2"}));
    EXPECT_FALSE(db_.in_transaction());
}

TEST_F(InstallStoreTest, InsertWithoutTransactionKeepsEntriesBeforeTheFailure) {
    const auto id = upsert_install_record(db_, 1, "/m", InstallStatus::installed).value();
    exec(
        "CREATE TRIGGER refuse_third BEFORE INSERT ON install_manifest_entries "
        "WHEN NEW.relative_path = 'third' BEGIN SELECT RAISE(ABORT, 'entry refused'); END");

    // Called outside a transaction, each insert is committed by itself: "first" and "second" stay,
    // "third" is refused and "x" is not stored. A caller that wants all or nothing has to open the
    // transaction first.
    auto inserted = insert_manifest_entries(db_, id, entries({"first", "second", "third", "x"}));

    ASSERT_FALSE(inserted.has_value());
    EXPECT_EQ(manifest_paths(id), (std::vector<std::string>{"first", "second"}));
}

TEST_F(InstallStoreTest, WritesWaitForAnotherWriterThenFailBusy) {
    const auto id = upsert_install_record(db_, 1, "/m", InstallStatus::installed).value();
    Connection other = open_db(path_);
    // The second connection takes the write lock at once and holds it through all three attempts
    // below.
    ASSERT_TRUE(begin_immediate(other));
    // Shortens the wait for the lock to 20 milliseconds, so each refused write costs the test
    // little time.
    sqlite3_busy_timeout(db_.handle(), 20);

    auto saved = save_manifest_entries(db_, id, entries({"a"}));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message, "database is locked");

    auto replaced = replace_manifest_entries(db_, id, entries({"a"}));
    ASSERT_FALSE(replaced.has_value());
    // The prefix says that the transaction never began, so at this point no entry can have been
    // touched.
    EXPECT_EQ(replaced.error(),
              "Failed to begin manifest replacement transaction: database is locked");

    auto deleted = delete_install_record(db_, 1);
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error().message, "database is locked");
    rollback_quietly(other);
    // The refused deletion must leave the record in place, and the read shows that the connection
    // is still usable.
    EXPECT_TRUE(get_install_record(db_, 1).value().has_value());
}

// Under a rollback journal (a file system without shared memory keeps one) a reader on another
// connection blocks the COMMIT; the open transaction must not linger and swallow the writes that
// follow on this connection.
TEST_F(InstallStoreTest, FailedCommitLeavesNoTransactionBehind) {
    // Done before the reader is opened, because SQLite can leave WAL mode only while no other
    // connection is using the database.
    ASSERT_TRUE(db_.execute("PRAGMA journal_mode=DELETE"));
    const auto id = upsert_install_record(db_, 1, "/m", InstallStatus::installed).value();
    ASSERT_TRUE(save_manifest_entries(db_, id, entries({"old"})));
    Connection reader = open_db(path_);
    auto reading = reader.prepare("SELECT relative_path FROM install_manifest_entries");
    // The statement has to be stepped, not merely prepared, and then left unfinished: that is what
    // keeps the read lock.
    ASSERT_TRUE(reading && reading->step().value());  // holds a shared lock while open
    sqlite3_busy_timeout(db_.handle(), 20);

    // With a rollback journal, a writer can begin and change rows beside a reader, and needs the
    // file to itself only when it commits. So this call gets through all its steps and fails at
    // the last one.
    auto replaced = replace_manifest_entries(db_, id, entries({"new"}));
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error(),
              "Failed to commit manifest replacement transaction: database is locked");
    EXPECT_FALSE(db_.in_transaction());

    auto saved = save_manifest_entries(db_, id, entries({"also new"}));
    ASSERT_FALSE(saved.has_value());
    // The second write meets the same reader and must clean up after itself in the same way, this
    // time through save.
    EXPECT_FALSE(db_.in_transaction());

    // Resetting the statement ends the read and releases its lock, so the next write can commit.
    reading->reset();
    ASSERT_TRUE(update_install_status(db_, 1, InstallStatus::failed, "later write"));
    // A separate connection sees only committed data. Reading through db_ would also show a write
    // that was still caught in an open transaction.
    Connection fresh = open_db(path_);
    EXPECT_EQ(get_install_record(fresh, 1).value()->last_error, "later write");
    EXPECT_EQ(manifest_paths(id), std::vector<std::string>{"old"});
}

// ---- operations -----------------------------------------------------------------------------

TEST_F(InstallStoreTest, InsertedOperationReadsBack) {
    auto first = insert_operation(db_, 4, OperationKind::install, OperationStatus::running,
                                  "preflight", "starting staged install");
    auto second = insert_operation(db_, 4, OperationKind::uninstall, OperationStatus::failed,
                                   "removing", std::nullopt);
    ASSERT_TRUE(first && second);
    // Ids grow by one with each insert, so a higher id means a newer operation.
    EXPECT_EQ(*second, *first + 1);

    auto op = get_operation(db_, *first).value().value();
    EXPECT_EQ(op.operation_id, *first);
    EXPECT_EQ(op.mod_id, 4);
    EXPECT_EQ(op.kind, OperationKind::install);
    EXPECT_EQ(op.status, OperationStatus::running);
    EXPECT_EQ(op.stage, "preflight");
    EXPECT_EQ(op.message, "starting staged install");
    EXPECT_FALSE(op.created_at.empty());
    // A missing message is stored as NULL and comes back as nullopt, not as an empty text.
    EXPECT_EQ(get_operation(db_, *second).value()->message, std::nullopt);
}

TEST_F(InstallStoreTest, UpdateOperationChangesStatusStageAndMessage) {
    const auto id = insert_operation(db_, 4, OperationKind::install, OperationStatus::running,
                                     "preflight", "starting")
                        .value();
    exec("UPDATE install_operations SET updated_at = '2000-01-01 00:00:00'");

    ASSERT_TRUE(update_operation(db_, id, OperationStatus::completed, "completed", std::nullopt));

    auto op = get_operation(db_, id).value().value();
    EXPECT_EQ(op.status, OperationStatus::completed);
    EXPECT_EQ(op.stage, "completed");
    // The earlier message "starting" is removed: nullopt overwrites it and does not keep it.
    EXPECT_EQ(op.message, std::nullopt);
    EXPECT_NE(op.updated_at, "2000-01-01 00:00:00");
}

TEST_F(InstallStoreTest, UpdateOfUnknownOperationSucceedsAndChangesNothing) {
    ASSERT_TRUE(insert_operation(db_, 4, OperationKind::install, OperationStatus::running,
                                 "preflight", std::nullopt));

    // An unknown id is no error, so a caller cannot learn from the result whether a row was
    // changed.
    ASSERT_TRUE(update_operation(db_, 999, OperationStatus::failed, "x", "y"));

    EXPECT_EQ(count("SELECT count(*) FROM install_operations WHERE status = 'running'"), 1);
}

TEST_F(InstallStoreTest, UpdateOperationFailureIsTheBareDatabaseText) {
    exec("DROP TABLE install_operations");

    auto updated = update_operation(db_, 1, OperationStatus::failed, "x", std::nullopt);

    ASSERT_FALSE(updated.has_value());
    // No step is named in front of the text, in contrast to the operation lookups, which add a
    // prefix.
    EXPECT_EQ(updated.error(), "no such table: install_operations");
}

TEST_F(InstallStoreTest, MissingOperationsAreNoneNotErrors) {
    auto op = get_operation(db_, 31);
    // Both lookups separate "worked, found nothing" from "failed", as get_install_record does.
    ASSERT_TRUE(op.has_value()) << op.error();
    EXPECT_FALSE(op->has_value());

    auto active = find_active_operation(db_, 31);
    ASSERT_TRUE(active.has_value()) << active.error();
    EXPECT_FALSE(active->has_value());
}

TEST_F(InstallStoreTest, BadStoredKindFailsTheLookupsWithPrefixes) {
    const auto id = insert_operation(db_, 2, OperationKind::install, OperationStatus::running,
                                     "preflight", std::nullopt)
                        .value();
    // The status stays "running", so the row is still picked as the active operation and its bad
    // kind is met by both lookups.
    exec("UPDATE install_operations SET kind = 'reinstall'");

    auto op = get_operation(db_, id);
    ASSERT_FALSE(op.has_value());
    EXPECT_EQ(op.error(), "Failed to load operation " + std::to_string(id) +
                              ": Conversion error from type Text at index: 2, invalid kind "
                              "value: reinstall");

    auto active = find_active_operation(db_, 2);
    ASSERT_FALSE(active.has_value());
    // This prefix names the mod, since the caller of find_active_operation has no operation id to
    // recognise.
    EXPECT_EQ(active.error(),
              "Failed to load active operation for mod 2: Conversion error from type Text at "
              "index: 2, invalid kind value: reinstall");

    // The kind is made valid again, so that reading the row gets as far as the bad status at index
    // 3.
    exec("UPDATE install_operations SET kind = 'install', status = 'done'");
    EXPECT_EQ(get_operation(db_, id).error(),
              "Failed to load operation " + std::to_string(id) +
                  ": Conversion error from type Text at index: 3, invalid status value: done");
}

TEST_F(InstallStoreTest, LookupsWithoutTheTableFailToPrepare) {
    exec("DROP TABLE install_operations");

    // Without the table the statement cannot even be prepared, so these prefixes say "prepare"
    // where a bad row gives "load". The pending list hands on the database error without a prefix.
    EXPECT_EQ(get_operation(db_, 1).error(),
              "Failed to prepare operation lookup: no such table: install_operations");
    EXPECT_EQ(find_active_operation(db_, 1).error(),
              "Failed to prepare active operation lookup: no such table: install_operations");
    EXPECT_EQ(list_pending_operations(db_).error().message, "no such table: install_operations");
}

TEST_F(InstallStoreTest, ActiveOperationIsTheNewestUnfinishedOne) {
    // Six operations of another mod use up ids 1 to 6. Operation ids then differ from the mod ids
    // used below, so mixing up the two would show, and mod 1 starts at id 7.
    for (int i = 1; i <= 6; ++i) {
        ASSERT_TRUE(insert_operation(db_, 50, OperationKind::install, OperationStatus::running,
                                     "preflight", std::nullopt));
    }
    auto add = [&](std::int64_t mod, OperationKind kind, OperationStatus status) {
        return insert_operation(db_, mod, kind, status, "stage", std::nullopt).value();
    };
    EXPECT_EQ(add(1, OperationKind::install, OperationStatus::running), 7);
    EXPECT_EQ(add(1, OperationKind::install, OperationStatus::completed), 8);
    EXPECT_EQ(add(1, OperationKind::uninstall, OperationStatus::needs_confirmation), 9);
    EXPECT_EQ(add(1, OperationKind::install, OperationStatus::failed), 10);
    EXPECT_EQ(add(1, OperationKind::install, OperationStatus::completed), 11);
    add(2, OperationKind::install, OperationStatus::failed);
    add(2, OperationKind::uninstall, OperationStatus::completed);
    add(3, OperationKind::install, OperationStatus::pending);

    auto active = find_active_operation(db_, 1).value();
    ASSERT_TRUE(active.has_value());
    // Mod 1 has ids 7 to 11. Ids 10 and 11 are newer but failed and completed, and 7 is running
    // but older, so the newest unfinished one is 9.
    EXPECT_EQ(active->operation_id, 9);
    EXPECT_EQ(active->kind, OperationKind::uninstall);

    // Mod 2 has only a failed and a completed operation. Failed counts as finished, so there is
    // nothing active.
    EXPECT_FALSE(find_active_operation(db_, 2).value().has_value());
    EXPECT_EQ(find_active_operation(db_, 3).value()->status, OperationStatus::pending);
}

TEST_F(InstallStoreTest, PendingListHasOnlyPendingOldestFirst) {
    EXPECT_TRUE(list_pending_operations(db_).value().empty());
    auto add = [&](std::int64_t mod, OperationStatus status) {
        return insert_operation(db_, mod, OperationKind::install, status, "s", std::nullopt)
            .value();
    };
    // The two pending rows have a running and a confirmation-waiting one between them, so the list
    // must filter by status and still keep the order of the ids.
    const auto p1 = add(1, OperationStatus::pending);
    add(2, OperationStatus::running);
    add(3, OperationStatus::needs_confirmation);
    const auto p2 = add(4, OperationStatus::pending);
    add(5, OperationStatus::completed);

    auto pending = list_pending_operations(db_).value();

    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].operation_id, p1);
    EXPECT_EQ(pending[1].operation_id, p2);
    EXPECT_EQ(pending[1].mod_id, 4);

    // The recovery list holds every unfinished operation, whatever its kind.
    auto active = list_active_operations(db_).value();
    std::vector<std::int64_t> active_mods;
    for (const auto& operation : active) active_mods.push_back(operation.mod_id);
    // Mod 5 is missing because its operation is completed. Pending, running and needs_confirmation
    // all count as unfinished, and they come oldest first.
    EXPECT_EQ(active_mods, (std::vector<std::int64_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace brindlow::storage
