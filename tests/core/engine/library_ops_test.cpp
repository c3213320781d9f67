#include "core/engine/library_ops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "core/engine/staged_install.hpp"
#include "core/storage/set_rows.hpp"
#include "platform/fault.hpp"
#include "tests/core/engine/engine_fixture.hpp"

namespace brindlow::test {
namespace {

using platform::fault::FaultGuard;
using storage::InstallStatus;

class LibraryOpsTest : public EngineTest {
  public:
    void put_record(std::int64_t id, InstallStatus status, const std::string& target) {
        ASSERT_TRUE(storage::upsert_install_record(state.install_db, id, target, status));
    }
    std::vector<std::int64_t> listed_ids() {
        auto listed = engine::list_local_mods(state);
        std::vector<std::int64_t> ids;
        for (const auto& mod : *listed) ids.push_back(mod.id);
        return ids;
    }
    std::int64_t set_with(const std::string& set_name, const std::string& mod_name,
                          const std::string& version) {
        auto set = storage::insert_set(state.shared_db, set_name, "");
        auto statement = state.shared_db.prepare(
            "INSERT INTO set_mod_entities (set_id, mod_name, mod_version) VALUES (?1, ?2, ?3)");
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
};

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
        auto row = **storage::get_mod(state.shared_db, id);
        row.installed = c.stored_installed;
        row.installed_path = c.stored_installed ? "/stale/path" : "";
        ASSERT_TRUE(storage::update_mod(state.shared_db, id, row));
        if (c.status) put_record(id, *c.status, "/g/Mods/" + std::string(c.folder));
    }

    const auto listed = engine::list_local_mods(state);

    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), cases.size());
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
    EXPECT_EQ(engine::get_mod_by_id(state, 42).error(), "No mod 42 found in db");
}

TEST_F(LibraryOpsTest, ReorderWritesTheGivenOrderAndAnEmptyListChangesNothing) {
    const auto a = add_mod("A", {});
    const auto b = add_mod("B", {});
    const auto c = add_mod("C", {});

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
    after.nickname = before.nickname;
    EXPECT_EQ(after, before);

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
    EXPECT_TRUE(has_row(id));
}

TEST_F(LibraryOpsTest, RemovingAnInstalledModUninstallsItAndDropsFolderMembershipsAndRow) {
    configure_library_root();
    const auto id = add_mod("MyMod_1.0", {{"a.txt", "a"}}, "MyMod", "1.0");
    set_with("UI", "MyMod", "1.0");
    set_with("Tools", "MyMod", "1.0");
    set_with("Other", "MyMod", "2.0");
    ASSERT_TRUE(engine::run_staged_install(state, id));
    TraceCapture trace;

    ASSERT_TRUE(engine::unresolve_mod(state, id));

    EXPECT_FALSE(fs::exists(mods / "MyMod_1.0"));
    EXPECT_FALSE(fs::exists(library / "MyMod_1.0"));
    EXPECT_EQ(record(id), std::nullopt);
    EXPECT_EQ(operations(id).back().kind, "uninstall");
    EXPECT_EQ(operations(id).back().status, "completed");
    EXPECT_EQ(memberships("MyMod", "1.0"), 0u);
    EXPECT_EQ(memberships("MyMod", "2.0"), 1u);
    EXPECT_FALSE(has_row(id));
    EXPECT_EQ(std::ranges::count(trace.lines, "deleted entity: MyMod 1.0"), 2);
}

TEST_F(LibraryOpsTest, AFailedUninstallLeavesTheLibraryUntouched) {
    configure_library_root();
    const auto id = add_mod("MyMod", {{"a.txt", "a"}});
    set_with("UI", "MyMod", "1.0");
    ASSERT_TRUE(engine::run_staged_install(state, id));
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
    put_record(id, InstallStatus::inconsistent, (tmp / "Game" / "Mods" / "MyMod").string());

    ASSERT_TRUE(engine::unresolve_mod(state, id));

    EXPECT_FALSE(fs::exists(library / "MyMod"));
    EXPECT_FALSE(has_row(id));
    EXPECT_EQ(record(id)->status, InstallStatus::inconsistent);
    EXPECT_TRUE(operations(id).empty());
}

TEST_F(LibraryOpsTest, AModWhoseFolderIsGoneIsRemovedWithoutConsultingTheLibraryRoot) {
    // No library root is configured and none can be derived: the folder step must not run.
    const auto id = add_mod("MyMod", {});
    set_with("UI", "MyMod", "1.0");
    fs::remove_all(library / "MyMod");
    TraceCapture trace;

    ASSERT_TRUE(engine::unresolve_mod(state, id));

    EXPECT_FALSE(has_row(id));
    EXPECT_EQ(memberships("MyMod", "1.0"), 0u);
    EXPECT_EQ(trace.lines, std::vector<std::string>{"deleted entity: MyMod 1.0"});
}

TEST_F(LibraryOpsTest, AFolderOutsideTheCurrentLibraryRootIsLeftOnDiskAndTheRowGoes) {
    configure_library_root();
    write_file(tmp / "OldLibrary" / "MyMod" / "a.txt", "a");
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
    row.local_path = library.string();
    ASSERT_TRUE(storage::update_mod(state.shared_db, id, row));

    const auto result = engine::unresolve_mod(state, id);

    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("equals managed root"), std::string::npos) << result.error();
    EXPECT_TRUE(fs::exists(library / "Placeholder"));
    EXPECT_TRUE(has_row(id));
}

TEST_F(LibraryOpsTest, RemovalFailuresLeaveTheLaterItemsInPlace) {
    configure_library_root();
    const auto id = add_mod("MyMod", {{"a.txt", "a"}});
    set_with("UI", "MyMod", "1.0");
    set_with("Tools", "MyMod", "1.0");
    {
        const FaultGuard fault("fs.remove_tree", "busy");
        EXPECT_EQ(engine::unresolve_mod(state, id).error(),
                  "Failed to unresolve mod: " + (fs::canonical(library) / "MyMod").string());
        EXPECT_EQ(memberships("MyMod", "1.0"), 2u);
    }
    {
        const FaultGuard fault(engine::unresolve_faults::delete_entity, "locked", 1);
        EXPECT_EQ(engine::unresolve_mod(state, id).error(), "locked");
        EXPECT_FALSE(fs::exists(library / "MyMod"));
        EXPECT_EQ(memberships("MyMod", "1.0"), 1u);
    }
    {
        const FaultGuard fault(engine::unresolve_faults::delete_mod, "locked");
        EXPECT_EQ(engine::unresolve_mod(state, id).error(), "Failed process delete mod: locked");
        EXPECT_EQ(memberships("MyMod", "1.0"), 0u);
        EXPECT_TRUE(has_row(id));
    }
    {
        const FaultGuard fault(engine::unresolve_faults::read_install_state, "locked");
        EXPECT_EQ(engine::unresolve_mod(state, id).error(),
                  "Failed to read install state for mod 1: locked");
    }
    ASSERT_TRUE(engine::unresolve_mod(state, id));
    EXPECT_FALSE(has_row(id));
    EXPECT_EQ(engine::unresolve_mod(state, id).error(), "No mod 1 found in db");
}

// An install and a removal of one mod at once: one runs after the other, never in between.
TEST_F(LibraryOpsTest, InstallAndRemoveAtOnceLeaveAConsistentState) {
    configure_library_root();
    std::map<std::string, std::string> files;
    for (int i = 0; i < 200; ++i) files["f" + std::to_string(i)] = std::string(4096, 'x');
    const auto id = add_mod("Big", files);
    auto second = open_state(db_file, mods);

    auto install = std::async(std::launch::async, [&] { return engine::install_mod(second, id); });
    const auto removed = engine::unresolve_mod(state, id);
    const auto installed = install.get();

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
