/*
 * Checks what a staged uninstall leaves behind in three places: the install record, the operation
 * journal and the folders on disk. A test puts a mod into the databases, either through a real
 * staged install or by writing a bare install record, then runs the uninstall and reads all three
 * back. The outcomes fall into groups: errors before an operation exists write nothing, a target
 * that fails its checks ends as inconsistent with needs_confirmation, a failed removal ends as
 * failed, and trouble after the removal is again inconsistent. Fault points named by string force
 * the failures that real folders cannot easily produce, and a guard keeps its fault armed for as
 * long as it lives.
 */
#include "core/engine/staged_uninstall.hpp"

#include <gtest/gtest.h>

#include "core/engine/staged_install.hpp"
#include "core/engine/staged_uninstall_internal.hpp"
#include "platform/fault.hpp"
#include "tests/core/engine/engine_fixture.hpp"

namespace brindlow::test {
namespace {

using engine::run_staged_uninstall;
using platform::fault::FaultGuard;
using storage::InstallStatus;

// Adds helpers for mods that have a record but were never installed, so the uninstall's own row is
// the sole journal entry and tests can read it at index 0.
class StagedUninstallTest : public EngineTest {
  public:
    // A mod whose record says it is installed at `target` (as stored text), with no journal.
    std::int64_t recorded_mod(const std::string& folder, const std::string& target) {
        // Puts the files in the library, not under the Mods root; a test that wants a live folder
        // has to make it itself.
        const auto id = add_mod(folder, {{"a.txt", "a"}});
        if (!storage::upsert_install_record(state.install_db, id, target,
                                            InstallStatus::installed)) {
            // Thrown because gtest's ASSERT macros return without a value and so cannot be used in
            // a function that returns an id.
            throw std::runtime_error("upsert");
        }
        return id;
    }

    // `target` goes into the record exactly as written, while `answer` is the complete message,
    // since it is compared whole with the result, the record's last_error and the journal message.
    struct RefusalCase {
        const char* name;
        std::string target;
        std::string installed_path;
        std::string answer;
    };

    // Uninstalls a fresh record of "MyMod" at the case's target and checks the refusal's traces.
    void expect_refused(const RefusalCase& c) {
        SCOPED_TRACE(c.name);
        // Each call adds another mod with the same folder name, so the expected name stays MyMod
        // while the new id keeps the journal rows of earlier cases out of the count below.
        const auto id = recorded_mod("MyMod", c.target);
        set_installed_path(id, c.installed_path);

        const auto result = run_staged_uninstall(state, id);

        // A fatal failure here returns from this helper alone; the calling test goes on to its
        // next case.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.answer);
        EXPECT_EQ(record(id)->status, InstallStatus::inconsistent);
        EXPECT_EQ(record(id)->last_error, c.answer);
        // The stored text has to survive a refusal unchanged, even where the message names the
        // resolved path instead.
        EXPECT_EQ(record(id)->target_mod_dir, c.target);
        const auto journal = operations(id);
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].kind, "uninstall");
        EXPECT_EQ(journal[0].status, "needs_confirmation");
        EXPECT_EQ(journal[0].stage, "needs_confirmation");
        EXPECT_EQ(journal[0].message, c.answer);
    }

    // Reads the row first and changes one field, because update_mod takes a whole ModRecord and
    // local_path, the source of the first expected name, must be kept.
    void set_installed_path(std::int64_t id, const std::string& installed_path) {
        auto mod = storage::get_mod(state.shared_db, id);
        storage::ModRecord wanted = **mod;
        wanted.installed_path = installed_path;
        ASSERT_TRUE(storage::update_mod(state.shared_db, id, wanted));
    }
};

TEST_F(StagedUninstallTest, RemovesTheLiveFolderAndClosesTheRecord) {
    const auto id = add_mod("MyMod", {{"a.txt", "a"}, {"sub/b.txt", "b"}});
    ASSERT_TRUE(engine::run_staged_install(state, id));
    // Taken before the uninstall, since the record that holds it is gone afterwards and the
    // manifest is looked up by this id.
    const auto install_id = record(id)->install_id;

    ASSERT_TRUE(run_staged_uninstall(state, id));

    EXPECT_FALSE(fs::exists(mods / "MyMod"));
    // The library copy is the source of the install and must outlive it; the live folder alone
    // goes.
    EXPECT_TRUE(fs::exists(library / "MyMod" / "sub" / "b.txt"));
    EXPECT_EQ(record(id), std::nullopt);
    EXPECT_TRUE(manifest(install_id).empty());
    const auto journal = operations(id);
    // The install's row stays as history and the uninstall adds its own after it, so the order is
    // install, then uninstall.
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].kind, "install");
    EXPECT_EQ(journal[0].status, "completed");
    EXPECT_EQ(journal[1].kind, "uninstall");
    EXPECT_EQ(journal[1].status, "completed");
    EXPECT_EQ(journal[1].stage, "completed");
    EXPECT_EQ(journal[1].message, "staged uninstall completed");
}

TEST_F(StagedUninstallTest, RefusalsBeforeTheOperationWriteNothing) {
    const auto id = add_mod("MyMod", {});
    EXPECT_EQ(run_staged_uninstall(state, id).error(), "No install record found for mod 1");
    EXPECT_EQ(run_staged_uninstall(state, 42).error(), "No mod 42 found in db");
    {
        // The inner scope disarms the fault before the next check. This mod has no record either,
        // so the answer also shows that a failed load is not reported as a missing record.
        const FaultGuard fault(engine::uninstall_faults::load_record, "locked");
        EXPECT_EQ(run_staged_uninstall(state, id).error(), "Failed to load install record: locked");
    }
    // Comes last because the flag is not set back. The mod still has no record, yet the answer is
    // about the state, so that check runs first.
    state.inited = false;
    EXPECT_EQ(run_staged_uninstall(state, id).error(), "state is not inited");
    EXPECT_TRUE(operations(id).empty());
}

// A target check that fails: the journal says so, nothing on disk is touched.
TEST_F(StagedUninstallTest, UnsafeTargetsAreRefusedAndNothingIsDeleted) {
    fs::create_directories(mods);
    // Refusal messages quote resolved paths, so the expected texts are built from the canonical
    // root; a temporary directory reached through a link would otherwise not match.
    const fs::path root = canonical_mods();
    fs::create_directories(root / "Deep" / "MyMod");
    fs::create_directories(tmp / "Elsewhere" / "MyMod");
    fs::create_directories(root / "C");
    write_file(tmp / "Elsewhere" / "MyMod" / "keep.txt", "keep");
    // A trailing separator makes the stored text differ from the root, so equality has to be found
    // on the resolved path, which the message prints without it. The cast is needed where paths
    // use wide characters.
    const std::string separator(1, static_cast<char>(fs::path::preferred_separator));

    // Most cases break one rule and satisfy the others. Deep/MyMod has the right name but its
    // parent is Deep, not the root; Elsewhere/MyMod has the right name under another parent. C is
    // a direct child of the root, so it falls to the name check: "/old/Mods/B" adds B to the
    // library name, giving "MyMod or B", while an empty installed path adds nothing.
    const std::vector<RefusalCase> cases = {
        {"missing", text_of(root / "MyMod"), "",
         "Uninstall target missing: " + text_of(root / "MyMod")},
        {"equals Mods root", text_of(root) + separator, "",
         "Unsafe uninstall target " + text_of(root) + " equals Mods root " + text_of(root)},
        {"two levels down", text_of(root / "Deep" / "MyMod"), "",
         "Unsafe uninstall target " + text_of(root / "Deep" / "MyMod") +
             " is not a direct child of Mods root " + text_of(root)},
        {"outside", text_of(tmp / "Elsewhere" / "MyMod"), "",
         "Unsafe uninstall target " + text_of(canonical_of(tmp / "Elsewhere" / "MyMod")) +
             " is not a direct child of Mods root " + text_of(root)},
        {"other name, two expected", text_of(root / "C"), "/old/Mods/B",
         "Unsafe uninstall target " + text_of(root / "C") +
             " does not match expected mod directory MyMod or B"},
        {"other name, one expected", text_of(root / "C"), "",
         "Unsafe uninstall target " + text_of(root / "C") +
             " does not match expected mod directory MyMod"},
    };
    for (const RefusalCase& c : cases) expect_refused(c);

    // Made last: on a disk that ignores letter case it is also the "missing" MyMod above.
    fs::create_directories(root / "mymod");
    expect_refused({"letter case differs", text_of(root / "mymod"), "",
                    "Unsafe uninstall target " + text_of(root / "mymod") +
                        " does not match expected mod directory MyMod"});

    EXPECT_TRUE(fs::is_directory(root / "Deep" / "MyMod"));
    EXPECT_TRUE(fs::is_directory(root / "C"));
    EXPECT_TRUE(fs::is_directory(root / "mymod"));
    EXPECT_EQ(read_file(tmp / "Elsewhere" / "MyMod" / "keep.txt"), "keep");
}

TEST_F(StagedUninstallTest, ALinkLeadingOutsideModsIsRefusedAndItsTargetKept) {
    BRINDLOW_REQUIRE_LINKS();
    fs::create_directories(mods);
    const fs::path root = canonical_mods();
    write_file(tmp / "Elsewhere" / "MyMod" / "keep.txt", "keep");
    // The first argument is the folder pointed to, the second the link to make; an empty optional
    // means success.
    ASSERT_EQ(make_dir_link(tmp / "Elsewhere" / "MyMod", root / "Linked"), std::nullopt);

    // By its text the target is a direct child of the root, and the folder it leads to even bears
    // the expected name. Resolving the link first is what lets the parent check refuse it.
    expect_refused({"link leading outside", text_of(root / "Linked"), "",
                    "Unsafe uninstall target " +
                        text_of(canonical_of(tmp / "Elsewhere" / "MyMod")) +
                        " is not a direct child of Mods root " + text_of(root)});

    EXPECT_TRUE(fs::is_symlink(root / "Linked"));
    EXPECT_EQ(read_file(tmp / "Elsewhere" / "MyMod" / "keep.txt"), "keep");
}

// Two things are wrong at once, no usable folder name and a target that does not exist, so the
// message tells which check comes first.
TEST_F(StagedUninstallTest, NoExpectedNameIsCheckedBeforeTheTargetsExistence) {
    const auto id = recorded_mod("MyMod", (tmp / "nowhere").string());
    auto mod = storage::get_mod(state.shared_db, id);
    storage::ModRecord wanted = **mod;
    // With the library path emptied and no installed path set by the test, no name is left to
    // compare the target with.
    wanted.local_path = "";
    ASSERT_TRUE(storage::update_mod(state.shared_db, id, wanted));

    const auto result = run_staged_uninstall(state, id);

    EXPECT_EQ(result.error(), "Failed to determine expected uninstall target for mod 1");
    EXPECT_EQ(record(id)->status, InstallStatus::inconsistent);
    EXPECT_EQ(operations(id).at(0).status, "needs_confirmation");
}

// Calls the name helper directly, without a database, changing one record step by step; each check
// depends on the fields left by the steps before.
TEST(ExpectedFolderNamesTest, LibraryNameThenInstalledNameEachOnce) {
    storage::ModRecord mod;
    mod.local_path = "/lib/A";
    mod.installed_path = "/g/Mods/B/";
    // The trailing slash on "/g/Mods/B/" must not yield an empty name: the last real part, B, is
    // taken. The library name comes first, which fixes the order in the refusal message.
    EXPECT_EQ(engine::expected_folder_names(mod), (std::vector<std::string>{"A", "B"}));
    // Both paths now end in A, and the duplicate is dropped.
    mod.installed_path = "/g/Mods/A";
    EXPECT_EQ(engine::expected_folder_names(mod), std::vector<std::string>{"A"});
    // A bare root has no last part, so neither path contributes a name. local_path stays "/" from
    // here on, leaving the installed path as the sole source of names.
    mod.local_path = "/";
    mod.installed_path = "/";
    EXPECT_TRUE(engine::expected_folder_names(mod).empty());
    mod.installed_path = std::string("/g/Mods/bad\xff");
#ifdef _WIN32
    // Stored text becomes a wide path, so a byte that is not UTF-8 reads as U+FFFD.
    EXPECT_EQ(engine::expected_folder_names(mod), std::vector<std::string>{"bad\xEF\xBF\xBD"});
#else
    // The byte 0xFF cannot occur in UTF-8; here the name is dropped rather than altered.
    EXPECT_TRUE(engine::expected_folder_names(mod).empty());
#endif
}

TEST_F(StagedUninstallTest, ATargetGivenWithDotDotPartsRemovesTheCanonicalFolder) {
    // Other has to exist, since a POSIX system walks into it before it can step back out through
    // "..".
    fs::create_directories(mods / "Other");
    write_file(mods / "MyMod" / "a.txt", "a");
    const auto id = recorded_mod("MyMod", text_of(mods / "Other" / ".." / "MyMod"));

    ASSERT_TRUE(run_staged_uninstall(state, id));

    EXPECT_FALSE(fs::exists(mods / "MyMod"));
    EXPECT_TRUE(fs::exists(mods / "Other"));
    EXPECT_EQ(record(id), std::nullopt);
}

// Alias is not an expected name, but the folder it resolves to is. The checks and the removal both
// work on the resolved path, so the real folder goes; nothing is asserted about the link itself.
TEST_F(StagedUninstallTest, ALinkInsideModsToAnExpectedFolderRemovesTheRealFolder) {
    BRINDLOW_REQUIRE_LINKS();
    write_file(mods / "MyMod" / "a.txt", "a");
    ASSERT_EQ(make_dir_link(canonical_of(mods / "MyMod"), mods / "Alias"), std::nullopt);
    const auto id = recorded_mod("MyMod", text_of(mods / "Alias"));

    ASSERT_TRUE(run_staged_uninstall(state, id));

    EXPECT_FALSE(fs::exists(mods / "MyMod"));
}

// A plain file here passes the existence, parent and name checks, so the refusal comes from the
// removal step. That is why the outcome is failed and not inconsistent.
TEST_F(StagedUninstallTest, AFileAtTheTargetIsRefusedNotDeleted) {
    write_file(mods / "MyMod", "not a folder");
    const fs::path target = canonical_mods() / "MyMod";
    const auto id = recorded_mod("MyMod", text_of(target));

    const auto result = run_staged_uninstall(state, id);

    ASSERT_FALSE(result);
    // Just the prefix is compared, because the reason after the colon may differ between systems.
    EXPECT_TRUE(result.error().starts_with("Failed to remove installed mod directory " +
                                           text_of(target) + ": "))
        << result.error();
    EXPECT_EQ(read_file(target), "not a folder");
    EXPECT_EQ(record(id)->status, InstallStatus::failed);
    EXPECT_EQ(record(id)->last_error, result.error());
    EXPECT_EQ(operations(id).at(0).status, "failed");
    EXPECT_EQ(operations(id).at(0).stage, "failed");
    EXPECT_EQ(operations(id).at(0).message, result.error());
}

TEST_F(StagedUninstallTest, AnOperationThatCannotBeCreatedLeavesTheRecordExactlyAsItWas) {
    write_file(mods / "MyMod" / "a.txt", "a");
    const auto id = recorded_mod("MyMod", text_of(canonical_mods() / "MyMod"));
    const auto before = record(id);
    const FaultGuard fault(engine::uninstall_faults::insert_operation, "full");

    EXPECT_EQ(run_staged_uninstall(state, id).error(),
              "Failed to create uninstall operation: full");

    const auto after = record(id);
    EXPECT_EQ(after->status, before->status);
    // An unchanged time stamp shows that the row was not rewritten, which equal status and error
    // text alone would not prove.
    EXPECT_EQ(after->updated_at, before->updated_at);
    EXPECT_EQ(after->last_error, before->last_error);
    EXPECT_TRUE(operations(id).empty());
    EXPECT_TRUE(fs::exists(mods / "MyMod" / "a.txt"));
}

TEST_F(StagedUninstallTest, FailuresFromTheUninstallingMarkOnward) {
    // All points of a case are armed together: the first breaks the uninstall, a second one breaks
    // the attempt to record that failure.
    struct Case {
        std::vector<const char*> points;
        std::string answer_prefix;
        std::optional<InstallStatus> status;  // nothing: the record is gone
        std::string operation_status;
        std::string stage;
        bool folder_stays;
    };
    // The rows follow the order of the steps. Before the removal the folder stays: a failed mark
    // leaves the record installed, a failed removal makes record and operation failed. Once the
    // folder is gone, a failure to close things gives inconsistent and needs_confirmation. In the
    // last two rows that marking fails too. If the record cannot be marked, it stays uninstalling
    // and the operation still reads running at preflight, although the folder is gone. If the
    // operation cannot be marked, the record is already inconsistent while the operation keeps its
    // earlier completed.
    const std::vector<Case> cases = {
        {{"uninstall.mark_uninstalling"},
         "Failed to mark uninstalling state: E",
         InstallStatus::installed,
         "running",
         "preflight",
         true},
        {{"uninstall.remove"},
         "Failed to remove installed mod directory ",
         InstallStatus::failed,
         "failed",
         "failed",
         true},
        {{"fs.remove_tree"},
         "Failed to remove installed mod directory ",
         InstallStatus::failed,
         "failed",
         "failed",
         true},
        {{"uninstall.complete"},
         "Failed to mark uninstall completed after removal: E",
         InstallStatus::inconsistent,
         "needs_confirmation",
         "needs_confirmation",
         false},
        {{"uninstall.complete_operation"},
         "Failed to complete uninstall operation after removal: E",
         InstallStatus::inconsistent,
         "needs_confirmation",
         "needs_confirmation",
         false},
        {{"uninstall.delete_record"},
         "Failed to delete install record after uninstall: E",
         InstallStatus::inconsistent,
         "needs_confirmation",
         "needs_confirmation",
         false},
        {{"uninstall.complete", "uninstall.mark_inconsistent"},
         "Failed to mark uninstall inconsistent: E",
         InstallStatus::uninstalling,
         "running",
         "preflight",
         false},
        {{"uninstall.delete_record", "uninstall.mark_needs_confirmation"},
         "Failed to mark uninstall operation needs confirmation: E",
         InstallStatus::inconsistent,
         "completed",
         "completed",
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new name per case, Mod1 up to Mod8, keeps folders left by failed removals away from
        // later installs.
        const std::string folder = "Mod" + std::to_string(++n);
        SCOPED_TRACE(folder);
        const auto id = add_mod(folder, {{"a.txt", "a"}});
        ASSERT_TRUE(engine::run_staged_install(state, id));
        // Filled after the install so that it runs without faults, and destroyed at the end of
        // each round so that the next install does too.
        std::vector<std::unique_ptr<FaultGuard>> faults;
        for (const char* point : c.points)
            faults.push_back(std::make_unique<FaultGuard>(point, "E"));

        const auto result = run_staged_uninstall(state, id);

        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with(c.answer_prefix)) << result.error();
        ASSERT_TRUE(record(id));
        EXPECT_EQ(record(id)->status, c.status);
        const auto journal = operations(id);
        ASSERT_EQ(journal.size(), 2u);
        EXPECT_EQ(journal[1].status, c.operation_status);
        EXPECT_EQ(journal[1].stage, c.stage);
        EXPECT_EQ(fs::exists(mods / folder / "a.txt"), c.folder_stays);
    }
}

// The journal that accounts for the removal is committed and synced before the folder goes; the
// closing of the record needs no sync of its own.
TEST_F(StagedUninstallTest, TheJournalIsOnTheDiskBeforeTheRemovalAndOneSyncInAll) {
    const auto id = add_mod("MyMod", {{"a.txt", "a"}});
    ASSERT_TRUE(engine::run_staged_install(state, id));
    const SyncCount count;
    auto [counted, per_commit] = counted_state(count);
    int start = count.syncs();

    {
        FaultGuard stop(engine::uninstall_faults::remove, "stopped");
        // No sync count can be -1, so the comparison below fails if the callback never ran.
        int synced = -1;
        std::optional<storage::InstallRecord> seen;
        std::vector<OperationRow> journal;
        // Runs at the moment of the removal, while the call is still under way; reading the rows
        // after it returned would show the failure's own marks instead.
        stop.on_fire([&] {
            synced = count.syncs() - start;
            seen = record(id);  // another connection: only what is committed shows
            journal = operations(id);
        });
        // Set again after the setup so that this run alone is counted; the callback captures
        // `start` by reference and sees the new value.
        start = count.syncs();
        ASSERT_FALSE(run_staged_uninstall(counted, id));
        // The uninstalling mark and the running operation are both visible by now, at the sync
        // cost of a single commit.
        EXPECT_EQ(synced, per_commit);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->status, InstallStatus::uninstalling);
        ASSERT_FALSE(journal.empty());
        EXPECT_EQ(journal.back().kind, "uninstall");
        EXPECT_EQ(journal.back().status, "running");
    }
    // The stopped run must have left the folder in place, or the second run would have nothing to
    // remove.
    ASSERT_TRUE(fs::exists(canonical_mods() / "MyMod"));

    start = count.syncs();
    // The same mod is uninstalled again from the state the stopped run left. The whole run costs
    // as much as was counted before the removal, so the closing steps add no sync.
    ASSERT_TRUE(run_staged_uninstall(counted, id));
    EXPECT_EQ(count.syncs() - start, per_commit);
    EXPECT_FALSE(fs::exists(canonical_mods() / "MyMod"));
    EXPECT_EQ(record(id), std::nullopt);
    EXPECT_EQ(operations(id).back().status, "completed");
}

TEST_F(StagedUninstallTest, AnUninstallClosesAnOlderActiveInstallOperation) {
    const auto id = add_mod("MyMod", {{"a.txt", "a"}});
    {
        // Failing the install's last journal step leaves its operation open at needs_confirmation;
        // the scope ends the fault before the uninstall.
        const FaultGuard fault(engine::install_faults::complete_operation, "E");
        ASSERT_FALSE(engine::run_staged_install(state, id));
    }
    ASSERT_EQ(operations(id).at(0).status, "needs_confirmation");

    ASSERT_TRUE(run_staged_uninstall(state, id));

    const auto journal = operations(id);
    // The older row is closed as failed, with a message that names the uninstall's operation id,
    // so the journal shows what replaced it.
    EXPECT_EQ(journal[0].status, "failed");
    EXPECT_EQ(journal[0].message,
              "superseded by operation " + std::to_string(journal[1].operation_id));
    EXPECT_EQ(journal[1].status, "completed");
}

}  // namespace
}  // namespace brindlow::test
