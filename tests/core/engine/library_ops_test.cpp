/*
 * Runs the engine's library operations against real databases and folders and checks what is left
 * afterwards in the rows, the install journal and on disk. The shared database holds mods, sets
 * and memberships, while the install database holds the active profile's records and operations,
 * so many tests set the two against each other. Most of the weight lies on unresolve_mod, which
 * refuses unsettled installs, uninstalls a live mod first, and then removes folder, memberships
 * and mod row as one unit. A folder on its way out passes through the library's .removing folder,
 * and settle_interrupted_removals deals with what an interrupted removal left there.
 */
#include "core/engine/library_ops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "core/engine/staged_install.hpp"
#include "core/storage/set_rows.hpp"
#include "platform/fault.hpp"
#include "tests/core/engine/recovery_fixture.hpp"

namespace brindlow::test {
namespace {

using platform::fault::FaultGuard;
using storage::InstallStatus;

// Adds shortcuts for rows and memberships to EngineTest. Several of them dereference a storage
// result without checking it, so they are meant for databases that are expected to answer.
class LibraryOpsTest : public EngineTest {
  public:
    // Writes the record directly, without running an install, so a test can set up a status
    // whether or not a matching folder exists on disk.
    void put_record(std::int64_t id, InstallStatus status, const std::string& target) {
        ASSERT_TRUE(storage::upsert_install_record(state.install_db, id, target, status));
    }
    std::vector<std::int64_t> listed_ids() {
        auto listed = engine::list_local_mods(state);
        std::vector<std::int64_t> ids;
        for (const auto& mod : *listed) ids.push_back(mod.id);
        return ids;
    }
    // Creates a set and gives it one member by name and version. Memberships carry no mod id, so
    // the named mod need not exist, and tests can add versions the library does not have.
    std::int64_t set_with(const std::string& set_name, const std::string& mod_name,
                          const std::string& version) {
        auto set = storage::insert_set(state.shared_db, set_name, "");
        auto statement = state.shared_db.prepare(
            "INSERT INTO set_mod_entities (set_id, mod_name, mod_version) VALUES (?1, ?2, ?3)");
        // The chain stops at the first failure, so set and statement are not used unless they hold
        // a value. It throws because ASSERT_TRUE cannot be used in a function that returns a
        // value.
        if (!set || !statement || !statement->bind(1, set->id) || !statement->bind(2, mod_name) ||
            !statement->bind(3, version) || !statement->run()) {
            throw std::runtime_error("cannot add membership");
        }
        return set->id;
    }
    std::size_t memberships(const std::string& mod_name, const std::string& version) {
        return storage::list_set_entities_for_mod(state.shared_db, mod_name, version)->size();
    }
    bool has_row(std::int64_t id) { return storage::get_mod(state.shared_db, id)->has_value(); }

    // The install journal with everything below the Mods folder, and every library folder.
    std::string journal_and_library() {
        // Two of these texts are compared to show that nothing moved. Library entries go in by
        // relative name, so an added, removed or renamed file or folder changes the text.
        std::string text = journal_and_disk(state, mods);
        for (const auto& entry : fs::recursive_directory_iterator(library)) {
            text += entry.path().lexically_relative(library).string() + "\n";
        }
        return text;
    }
};

// The stored columns are set to disagree with the record wherever that is telling: Inconsistent
// and NoRecord claim to be installed in the mod row, while Installed does not. The list must
// follow the record in all three.
TEST_F(LibraryOpsTest, TheListTakesInstallStateFromTheActiveProfilesRecordOnly) {
    struct Case {
        const char* folder;
        std::optional<InstallStatus> status;
        bool stored_installed;
        bool installed;
    };
    const std::vector<Case> cases = {
        {"Installed", InstallStatus::installed, false, true},
        {"Inconsistent", InstallStatus::inconsistent, true, false},
        {"Failed", InstallStatus::failed, false, false},
        {"Installing", InstallStatus::installing, false, false},
        {"NoRecord", std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        const auto id = add_mod(c.folder, {});
        // The first star unwraps the storage result, the second the optional row. The whole row is
        // read, changed and written back, so its other columns keep their values.
        auto row = **storage::get_mod(state.shared_db, id);
        row.installed = c.stored_installed;
        row.installed_path = c.stored_installed ? "/stale/path" : "";
        ASSERT_TRUE(storage::update_mod(state.shared_db, id, row));
        if (c.status) put_record(id, *c.status, "/g/Mods/" + std::string(c.folder));
    }

    const auto listed = engine::list_local_mods(state);

    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), cases.size());
    // Cases and listed mods are paired by index, which relies on the list keeping the order in
    // which the mods were added. The name check below would show a shift.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].folder);
        EXPECT_EQ((*listed)[i].installed, cases[i].installed);
        EXPECT_EQ((*listed)[i].installed_path,
                  cases[i].installed ? "/g/Mods/" + std::string(cases[i].folder) : "");
        EXPECT_EQ((*listed)[i].name, cases[i].folder);
    }
}

TEST_F(LibraryOpsTest, AnUnreadableRecordShowsTheModAsNotInstalledWithoutFailingTheList) {
    const auto broken = add_mod("Broken", {});
    const auto fine = add_mod("Fine", {});
    put_record(broken, InstallStatus::installed, "/g/Mods/Broken");
    put_record(fine, InstallStatus::installed, "/g/Mods/Fine");
    // The capital letter makes the status a text that is not accepted as a status. The target path
    // limits the damage to the first mod, so the second shows whether the rest of the list still
    // works.
    ASSERT_TRUE(state.install_db.execute(
        "UPDATE install_records SET status = 'Installed' WHERE target_mod_dir = '/g/Mods/Broken'"));

    const auto listed = engine::list_local_mods(state);

    ASSERT_TRUE(listed);
    EXPECT_FALSE((*listed)[0].installed);
    EXPECT_TRUE((*listed)[1].installed);
    EXPECT_FALSE(engine::get_mod_by_id(state, broken)->installed);
}

TEST_F(LibraryOpsTest, AModInstalledInAnotherProfileIsNotInstalledHere) {
    const auto id = add_mod("MyMod", {{"a.txt", "a"}});
    ASSERT_TRUE(engine::run_staged_install(state, id));
    // A second install database with an empty schema stands in for another profile. The shared
    // database stays as it was, so the mod row is still there, but the active profile has no
    // record of the install.
    auto copy_db = storage::Connection::open((tmp / "copy.db").string());
    ASSERT_TRUE(copy_db);
    ASSERT_TRUE(storage::init_install_schema(*copy_db));
    state.install_db = std::move(*copy_db);

    EXPECT_FALSE(engine::get_mod_by_id(state, id)->installed);
    EXPECT_FALSE(engine::list_local_mods(state)->at(0).installed);
}

TEST_F(LibraryOpsTest, GetModByIdOverlaysAndReportsAMissingRow) {
    const auto id = add_mod("MyMod", {{"a.txt", "a"}});
    ASSERT_TRUE(engine::run_staged_install(state, id));

    const auto mod = engine::get_mod_by_id(state, id);
    ASSERT_TRUE(mod);
    EXPECT_TRUE(mod->installed);
    EXPECT_EQ(mod->installed_path, text_of(canonical_mods() / "MyMod"));
    // No mod has id 42 in this test, so the lookup has to report an error rather than hand back an
    // empty mod.
    EXPECT_EQ(engine::get_mod_by_id(state, 42).error(), "No mod 42 found in db");
}

TEST_F(LibraryOpsTest, ReorderWritesTheGivenOrderAndAnEmptyListChangesNothing) {
    const auto a = add_mod("A", {});
    const auto b = add_mod("B", {});
    const auto c = add_mod("C", {});

    // An empty order is accepted as a request to do nothing; it must neither fail nor reset the
    // present order.
    ASSERT_TRUE(engine::reorder_mods(state, std::vector<std::int64_t>{}));
    EXPECT_EQ(listed_ids(), (std::vector<std::int64_t>{a, b, c}));

    ASSERT_TRUE(engine::reorder_mods(state, std::vector<std::int64_t>{c, a, b}));
    EXPECT_EQ(listed_ids(), (std::vector<std::int64_t>{c, a, b}));
}

TEST_F(LibraryOpsTest, NicknameChangesOnlyTheNickname) {
    const auto id = add_mod("MyMod", {});
    const auto before = **storage::get_mod(state.shared_db, id);

    ASSERT_TRUE(engine::set_mod_nickname(state, id, "Mine"));
    auto after = **storage::get_mod(state.shared_db, id);
    EXPECT_EQ(after.nickname, "Mine");
    // The old nickname is put back into the copy before the rows are compared as a whole, so a
    // change to any other compared field makes the test fail.
    after.nickname = before.nickname;
    EXPECT_EQ(after, before);

    // An empty nickname is a valid value and clears the earlier one.
    ASSERT_TRUE(engine::set_mod_nickname(state, id, ""));
    EXPECT_EQ((*storage::get_mod(state.shared_db, id))->nickname, "");
    EXPECT_EQ(engine::set_mod_nickname(state, 42, "x").error(), "No mod 42 found in db");
}

TEST_F(LibraryOpsTest, EveryOperationRefusesAStateThatIsNotInited) {
    const auto id = add_mod("MyMod", {});
    state.inited = false;
    EXPECT_EQ(engine::list_local_mods(state).error(), "state is not inited");
    EXPECT_EQ(engine::get_mod_by_id(state, id).error(), "state is not inited");
    EXPECT_EQ(engine::reorder_mods(state, std::vector<std::int64_t>{id}).error(),
              "state is not inited");
    EXPECT_EQ(engine::set_mod_nickname(state, id, "x").error(), "state is not inited");
    EXPECT_EQ(engine::unresolve_mod(state, id).error(), "state is not inited");
    // The refused removal must not have touched the row. This is read through storage directly,
    // which the inited flag does not hold back.
    EXPECT_TRUE(has_row(id));
}

TEST_F(LibraryOpsTest, RemovingAnInstalledModUninstallsItAndDropsFolderMembershipsAndRow) {
    configure_library_root();
    // The folder is called MyMod_1.0 but the mod MyMod, so the test fails if folders are looked up
    // by mod name or memberships by folder name.
    const auto id = add_mod("MyMod_1.0", {{"a.txt", "a"}}, "MyMod", "1.0");
    set_with("UI", "MyMod", "1.0");
    set_with("Tools", "MyMod", "1.0");
    // This membership has the same name but another version. It has to survive, since removal
    // matches name and version together.
    set_with("Other", "MyMod", "2.0");
    ASSERT_TRUE(engine::run_staged_install(state, id));
    TraceCapture trace;

    ASSERT_TRUE(engine::unresolve_mod(state, id));

    EXPECT_FALSE(fs::exists(mods / "MyMod_1.0"));
    EXPECT_FALSE(fs::exists(library / "MyMod_1.0"));
    // A completed uninstall drops the record but keeps its operation in the journal, which is how
    // the next two checks can tell that the uninstall ran.
    EXPECT_EQ(record(id), std::nullopt);
    EXPECT_EQ(operations(id).back().kind, "uninstall");
    EXPECT_EQ(operations(id).back().status, "completed");
    EXPECT_EQ(memberships("MyMod", "1.0"), 0u);
    EXPECT_EQ(memberships("MyMod", "2.0"), 1u);
    EXPECT_FALSE(has_row(id));
    // One line is traced for each deleted membership: two sets held version 1.0, so two lines are
    // expected.
    EXPECT_EQ(std::ranges::count(trace.lines, "deleted entity: MyMod 1.0"), 2);
}

TEST_F(LibraryOpsTest, AFailedUninstallLeavesTheLibraryUntouched) {
    configure_library_root();
    const auto id = add_mod("MyMod", {{"a.txt", "a"}});
    set_with("UI", "MyMod", "1.0");
    ASSERT_TRUE(engine::run_staged_install(state, id));
    // Taking away the live folder behind the engine's back makes the uninstall fail on its missing
    // target. The removal has to stop there, before it reaches the library folder or the shared
    // rows.
    fs::remove_all(mods / "MyMod");

    const auto result = engine::unresolve_mod(state, id);

    EXPECT_EQ(result.error(), "Uninstall target missing: " + text_of(canonical_mods() / "MyMod"));
    EXPECT_TRUE(has_row(id));
    EXPECT_TRUE(fs::exists(library / "MyMod" / "a.txt"));
    EXPECT_EQ(memberships("MyMod", "1.0"), 1u);
}

TEST_F(LibraryOpsTest, AModThatIsNotInstalledIsRemovedWithoutUninstallAndKeepsItsRecord) {
    configure_library_root();
    const auto id = add_mod("MyMod", {{"a.txt", "a"}});
    // The record says not_installed and no live folder stands at its target, so there is nothing
    // to uninstall. The record stays in the journal, and the empty operation list shows that no
    // uninstall was started.
    put_record(id, InstallStatus::not_installed, (tmp / "Game" / "Mods" / "MyMod").string());

    ASSERT_TRUE(engine::unresolve_mod(state, id));

    EXPECT_FALSE(fs::exists(library / "MyMod"));
    EXPECT_FALSE(has_row(id));
    EXPECT_EQ(record(id)->status, InstallStatus::not_installed);
    EXPECT_TRUE(operations(id).empty());
}

TEST_F(LibraryOpsTest, AnUnsettledInstallRefusesTheRemovalAndChangesNothing) {
    configure_library_root();
    fs::create_directories(mods);
    // An empty status means that no record is written, operation adds a running install to the
    // journal, and reason is the part of the error that differs between cases.
    struct Case {
        std::string name;
        std::optional<InstallStatus> status;
        bool operation;
        std::string reason;
    };
    // The cases share one database and two of them insert an operation, so the numbers in their
    // reasons are 1 and 2. InstalledMidOperation also shows that an unfinished operation blocks
    // the removal even when the record says installed.
    const std::vector<Case> cases = {
        {"Failed", InstallStatus::failed, false, "while its install is failed"},
        {"Inconsistent", InstallStatus::inconsistent, false, "while its install is inconsistent"},
        {"Installing", InstallStatus::installing, false, "while its install is installing"},
        {"Uninstalling", InstallStatus::uninstalling, false, "while its install is uninstalling"},
        // Whatever the record says, its folder still stands in the game.
        {"NotInstalledButLive", InstallStatus::not_installed, false,
         "while its install is not_installed"},
        {"OperationOnly", std::nullopt, true, "while its install operation 1 is unfinished"},
        {"InstalledMidOperation", InstallStatus::installed, true,
         "while its install operation 2 is unfinished"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = add_mod(c.name, {{"a.txt", "a"}});
        set_with("Set" + c.name, c.name, "1.0");
        if (c.status) {
            put_record(id, *c.status, text_of(canonical_mods() / c.name));
            write_file(mods / c.name / "a.txt", "a");  // what the failed uninstall left live
        }
        if (c.operation) {
            ASSERT_TRUE(storage::insert_operation(state.install_db, id,
                                                  storage::OperationKind::install,
                                                  storage::OperationStatus::running, "preflight",
                                                  std::string("starting staged install")));
        }
        // The snapshot is taken after the whole setup of the case and just before the call, so a
        // difference can come from the refused removal alone.
        const auto before = journal_and_library();

        const auto refused = engine::unresolve_mod(state, id);

        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Cannot remove mod " + std::to_string(id) +
                                       " from the library " + c.reason +
                                       "; repair the install first (its health report shows how)");
        EXPECT_EQ(journal_and_library(), before);
        EXPECT_TRUE(has_row(id));
        EXPECT_EQ(memberships(c.name, "1.0"), 1u);
    }
}

TEST_F(LibraryOpsTest, AModWhoseFolderIsGoneIsRemovedEvenWithoutALibraryRoot) {
    // No library root is configured and none can be derived: the folder step must not run.
    const auto id = add_mod("MyMod", {});
    set_with("UI", "MyMod", "1.0");
    // add_mod has created the folder, so it is deleted by hand to get a row whose folder no longer
    // exists.
    fs::remove_all(library / "MyMod");
    TraceCapture trace;

    ASSERT_TRUE(engine::unresolve_mod(state, id));

    EXPECT_FALSE(has_row(id));
    EXPECT_EQ(memberships("MyMod", "1.0"), 0u);
    EXPECT_EQ(std::ranges::count(trace.lines, "deleted entity: MyMod 1.0"), 1);
}

TEST_F(LibraryOpsTest, AFolderOutsideTheCurrentLibraryRootIsLeftOnDiskAndTheRowGoes) {
    configure_library_root();
    write_file(tmp / "OldLibrary" / "MyMod" / "a.txt", "a");
    // add_mod places its folder inside the library, so the row is redirected afterwards: it gets
    // the name MyMod and a path below OldLibrary, outside the managed root.
    const auto id = add_mod("Placeholder", {});
    auto row = **storage::get_mod(state.shared_db, id);
    row.name = "MyMod";
    row.local_path = (tmp / "OldLibrary" / "MyMod").string();
    ASSERT_TRUE(storage::update_mod(state.shared_db, id, row));
    set_with("UI", "MyMod", "1.0");
    TraceCapture trace;

    ASSERT_TRUE(engine::unresolve_mod(state, id));

    EXPECT_TRUE(fs::exists(tmp / "OldLibrary" / "MyMod" / "a.txt"));
    EXPECT_FALSE(has_row(id));
    EXPECT_EQ(memberships("MyMod", "1.0"), 0u);
    // The user has to be told about the folder that stays. One trace line must carry both its path
    // and the words left on disk; two separate lines would not do.
    const auto said = std::ranges::find_if(trace.lines, [&](const std::string& line) {
        return line.find(row.local_path) != std::string::npos &&
               line.find("left on disk") != std::string::npos;
    });
    EXPECT_NE(said, trace.lines.end());
}

TEST_F(LibraryOpsTest, AModFolderThatIsTheLibraryRootItselfIsRefused) {
    configure_library_root();
    const auto id = add_mod("Placeholder", {});
    auto row = **storage::get_mod(state.shared_db, id);
    // With the root as its folder, removing this one mod would take the whole library with it. The
    // check on the Placeholder folder shows that the refusal comes before anything is deleted.
    row.local_path = library.string();
    ASSERT_TRUE(storage::update_mod(state.shared_db, id, row));

    const auto result = engine::unresolve_mod(state, id);

    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("equals managed root"), std::string::npos) << result.error();
    EXPECT_TRUE(fs::exists(library / "Placeholder"));
    EXPECT_TRUE(has_row(id));
}

TEST_F(LibraryOpsTest, FolderAndRowsGoTogetherOrNotAtAll) {
    configure_library_root();
    // The point names the step that is made to fail, skip is how many passes through that step
    // succeed first, and gone tells whether the removal still counts as done.
    struct Case {
        std::string point;
        int skip;
        std::string error;
        bool gone;
    };
    // With skip 1 the first membership is deleted and the second fails, so finding both afterwards
    // proves the rollback. A failure at drop_aside comes too late to undo anything: the rows are
    // committed, so the call succeeds and the folder waits in .removing.
    const std::vector<Case> cases = {
        {engine::unresolve_faults::move_aside, 0,
         "Failed to unresolve mod: " + (fs::canonical(library) / "MyMod").string(), false},
        {engine::unresolve_faults::delete_entity, 1, "locked", false},
        {engine::unresolve_faults::delete_mod, 0, "Failed process delete mod: locked", false},
        {engine::unresolve_faults::commit, 0, "Failed process delete mod: locked", false},
        {engine::unresolve_faults::drop_aside, 0, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        const auto id = add_mod("MyMod", {{"a.txt", "a"}});
        set_with("UI", "MyMod", "1.0");
        set_with("Tools", "MyMod", "1.0");
        TraceCapture trace;
        std::expected<void, std::string> result;
        {
            // The guard lives in its own block so that the fault is lifted before the checks and
            // before the second attempt below.
            const FaultGuard fault(c.point, "locked", c.skip);
            result = engine::unresolve_mod(state, id);
        }

        if (c.gone) {
            ASSERT_TRUE(result) << result.error();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
            // Deletions are traced once they are final. Even where the first membership had
            // already been deleted inside the transaction, a rollback must leave no such line.
            EXPECT_EQ(std::ranges::count(trace.lines, "deleted entity: MyMod 1.0"), 0);
        }
        EXPECT_EQ(has_row(id), !c.gone);
        EXPECT_EQ(memberships("MyMod", "1.0"), c.gone ? 0u : 2u);
        EXPECT_EQ(fs::exists(library / "MyMod" / "a.txt"), !c.gone);
        if (!c.gone) {
            // After a rollback the folder is back in its place, so the holding folder was either
            // not created or is empty again.
            EXPECT_TRUE(!fs::exists(library / ".removing") || fs::is_empty(library / ".removing"));
            // The second attempt, now without a fault, shows that the failure left a state that
            // can still be removed. It also clears mod and memberships for the next case, whose
            // counts start from zero.
            ASSERT_TRUE(engine::unresolve_mod(state, id));
        }
        EXPECT_FALSE(fs::exists(library / "MyMod"));
    }
    // The copy that could not be deleted at once goes with the next start.
    EXPECT_FALSE(fs::is_empty(library / ".removing"));
    engine::settle_interrupted_removals(state);
    EXPECT_TRUE(fs::is_empty(library / ".removing"));

    // No mod row is left by now, yet the error speaks of the install state and not of a missing
    // mod, so that state is read before the row is missed.
    const FaultGuard fault(engine::unresolve_faults::read_install_state, "locked");
    EXPECT_EQ(engine::unresolve_mod(state, 1).error(),
              "Failed to read install state for mod 1: locked");
}

// A folder by its name alone in the holding folder, or in a holder without the scratch marker,
// goes back to its place when a row names it. What no row names cannot be told from a folder of
// the user's that carries the name ".removing", so it stays.
TEST_F(LibraryOpsTest, UnmarkedFoldersLeftAsideOnlyEverGoBackToTheirPlace) {
    configure_library_root();
    const auto kept = add_mod("Kept", {{"a.txt", "a"}});
    const auto held = add_mod("Held", {{"h.txt", "h"}});
    // There are two layouts to restore: Kept lies directly in the holding folder, while Held lies
    // in a holder named after its mod id.
    fs::create_directories(library / ".removing" / std::to_string(held));
    fs::rename(library / "Kept", library / ".removing" / "Kept");
    fs::rename(library / "Held", library / ".removing" / std::to_string(held) / "Held");
    // No row names Done or Notes, one in each layout. The number 4242 looks like a mod id but
    // belongs to no mod.
    write_file(library / ".removing" / "Done" / "b.txt", "b");
    write_file(library / ".removing" / "4242" / "Notes" / "c.txt", "c");

    engine::settle_interrupted_removals(state);

    EXPECT_TRUE(has_row(kept));
    EXPECT_EQ(read_file(library / "Kept" / "a.txt"), "a");
    EXPECT_TRUE(has_row(held));
    EXPECT_EQ(read_file(library / "Held" / "h.txt"), "h");
    // Once its folder has gone back, the emptied holder is removed as well.
    EXPECT_FALSE(fs::exists(library / ".removing" / std::to_string(held)));
    EXPECT_EQ(read_file(library / ".removing" / "Done" / "b.txt"), "b");
    EXPECT_EQ(read_file(library / ".removing" / "4242" / "Notes" / "c.txt"), "c");
}

// An install and a removal of one mod at once: one runs after the other, never in between.
TEST_F(LibraryOpsTest, InstallAndRemoveAtOnceLeaveAConsistentState) {
    configure_library_root();
    std::map<std::string, std::string> files;
    // 200 files of 4096 bytes make about 800 KB to copy, which gives the two calls a fair chance
    // to overlap.
    for (int i = 0; i < 200; ++i) files["f" + std::to_string(i)] = std::string(4096, 'x');
    const auto id = add_mod("Big", files);
    // The install gets a state of its own on the same database file, so the two threads do not
    // share one connection object.
    auto second = open_state(db_file, mods);

    auto install = std::async(std::launch::async, [&] { return engine::install_mod(second, id); });
    const auto removed = engine::unresolve_mod(state, id);
    // The result is fetched before the first assertion, so the install has finished by the time
    // rows and folders are looked at.
    const auto installed = install.get();

    // The removal has to succeed in either order. If it ran first, the install must fail on the
    // missing mod row and leave no operation behind.
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(has_row(id));
    EXPECT_FALSE(fs::exists(library / "Big"));
    EXPECT_FALSE(fs::exists(mods / "Big"));
    EXPECT_TRUE(!fs::exists(mods / ".brindlow-staging") ||
                fs::is_empty(mods / ".brindlow-staging"));
    if (installed) {
        // The install went first; the removal uninstalled it.
        EXPECT_EQ(record(id), std::nullopt);
        EXPECT_EQ(operations(id).back().status, "completed");
    } else {
        EXPECT_EQ(installed.error(), "No mod " + std::to_string(id) + " found in db");
        EXPECT_TRUE(operations(id).empty());
    }
}

}  // namespace
}  // namespace brindlow::test
