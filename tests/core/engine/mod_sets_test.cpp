/*
 * Exercises the engine's mod sets, from creating, renaming, ordering and deleting them to changing
 * and reading their members. Memberships are stored by mod name and version, and reading a set
 * looks each member up in the library and overlays the install state of the active profile. Tests
 * therefore add mods and sets first, push members through the engine, and read back through
 * get_set or get_sets. Raw SQL is used where the engine offers no way to reach a state, such as a
 * member without a mod.
 */
#include "core/engine/mod_sets.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/storage/set_rows.hpp"
#include "tests/core/engine/recovery_fixture.hpp"

namespace brindlow::test {
namespace {

using engine::SetView;
using storage::InstallStatus;
using Strings = std::vector<std::string>;

// Works for results with and without a value, because it looks at nothing but success and the
// error text. A call that wrongly succeeds yields a readable marker instead of reading an error
// that does not exist.
template <typename T>
std::string error_of(const Result<T>& result) {
    return result ? std::string("<success>") : result.error().text();
}

// The helpers go through the engine itself, so a test that uses them for setup also depends on
// adding, pushing and reading. Those that return a value throw on failure, since ASSERT_TRUE needs
// a void function.
class ModSetsTest : public RecoveryTest {
  public:
    std::int64_t new_set(const std::string& name, const std::string& description = "") {
        auto id = engine::add_set(state, name, description);
        if (!id) throw std::runtime_error(id.error());
        return *id;
    }

    void push(std::int64_t set_id, std::int64_t mod_id) {
        auto pushed = engine::push_mod_to_set(state, set_id, mod_id);
        ASSERT_TRUE(pushed) << pushed.error();
    }

    SetView view(std::int64_t set_id) {
        auto found = engine::get_set(state, set_id);
        if (!found) throw std::runtime_error(found.error());
        return *found;
    }

    // Name and version are joined, as in "B 1.0", because the two together identify a member and
    // decide its place in the order.
    static Strings member_names(const SetView& set) {
        Strings names;
        for (const auto& mod : set.mods) names.push_back(mod.name + " " + mod.version);
        return names;
    }

    // Counts rows over all sets, including those of a deleted set, which could not be seen by
    // reading sets through the engine.
    std::int64_t membership_rows() {
        auto statement = state.shared_db.prepare("SELECT COUNT(*) FROM set_mod_entities");
        if (!statement || !statement->step().value_or(false)) throw std::runtime_error("count");
        return *statement->int64_at(0);
    }
};

TEST_F(ModSetsTest, EveryEntryPointRefusesAStateThatIsNotInited) {
    const auto set_id = new_set("ALL");
    const auto mod_id = add_mod("A", {});
    state.inited = false;
    const std::int64_t ids[] = {set_id};
    // The calls return different result types, so each is wrapped into a function that gives its
    // error text, and one loop can check them all.
    const std::function<std::string()> calls[] = {
        [&] { return error_of(engine::add_set(state, "x", "")); },
        [&] { return error_of(engine::delete_set(state, set_id)); },
        [&] { return error_of(engine::update_set(state, set_id, "x", "")); },
        [&] { return error_of(engine::reorder_sets(state, ids)); },
        [&] { return error_of(engine::push_mod_to_set(state, set_id, mod_id)); },
        [&] { return error_of(engine::pop_mod_from_set(state, set_id, mod_id)); },
        [&] { return error_of(engine::get_set(state, set_id)); },
        [&] { return error_of(engine::get_sets(state)); },
    };
    for (const auto& call : calls) EXPECT_EQ(call(), "state is not inited");
    // No membership and still one set: the refused push, add and delete calls have left nothing
    // behind.
    EXPECT_EQ(membership_rows(), 0);
    EXPECT_EQ(storage::list_sets(state.shared_db)->size(), 1u);
}

TEST_F(ModSetsTest, AnEmptyNameIsRefusedButBlanksAreKeptAsGiven) {
    auto empty = engine::add_set(state, "", "desc");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "name is empty");
    EXPECT_TRUE(storage::list_sets(state.shared_db)->empty());

    // Two blanks are not empty, and the name comes back untrimmed.
    const auto id = new_set("  ", "");
    const SetView blank = view(id);
    EXPECT_EQ(blank.name, "  ");
    EXPECT_EQ(blank.description, "");
    EXPECT_TRUE(blank.mods.empty());
}

TEST_F(ModSetsTest, UpdateChecksTheNameBeforeLoadingTheSet) {
    // Both the id and the name are wrong here. The name error wins, which shows that the name is
    // checked first; with a good name the same id gives the missing row.
    auto empty = engine::update_set(state, 404, "", "d");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "name is empty");

    auto missing = engine::update_set(state, 404, "New", "d");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Query returned no rows");

    const auto first = new_set("One", "first");
    const auto second = new_set("Two");
    ASSERT_TRUE(engine::update_set(state, first, "Uno", ""));
    auto sets = engine::get_sets(state);
    ASSERT_TRUE(sets) << sets.error();
    ASSERT_EQ(sets->size(), 2u);
    // The whole view is compared, so this also checks that an empty description replaces the old
    // one and that the id stays the same.
    EXPECT_EQ((*sets)[0], (SetView{first, "Uno", "", {}}));
    EXPECT_EQ((*sets)[1].id, second);  // the order is kept
}

TEST_F(ModSetsTest, ReorderRewritesTheSetOrder) {
    const auto a = new_set("A");
    const auto b = new_set("B");
    const auto c = new_set("C");
    const std::int64_t order[] = {c, a, b};

    ASSERT_TRUE(engine::reorder_sets(state, order));

    auto sets = engine::get_sets(state);
    ASSERT_TRUE(sets) << sets.error();
    std::vector<std::int64_t> ids;
    for (const auto& set : *sets) ids.push_back(set.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{c, a, b}));
}

TEST_F(ModSetsTest, DeletingASetTakesItsMembershipsWithIt) {
    // This set holds the lower id and stays. After Doomed is deleted, the highest id in use is one
    // below it, so the next set gets the same id again.
    engine::add_set(state, "Keep", "").value();
    const auto doomed = new_set("Doomed");
    push(doomed, add_mod("A", {}));
    push(doomed, add_mod("B", {}));

    ASSERT_TRUE(engine::delete_set(state, doomed));

    // Counting rows directly matters here: memberships left under the old id would be taken over
    // by the next set that receives it.
    EXPECT_EQ(membership_rows(), 0);
    // The highest id is handed out again; the new set must not inherit the old members.
    const auto reused = new_set("Fresh");
    EXPECT_EQ(reused, doomed);
    EXPECT_TRUE(view(reused).mods.empty());
}

TEST_F(ModSetsTest, DeletingAnUnknownSetSucceeds) {
    EXPECT_TRUE(engine::delete_set(state, 404));
}

TEST_F(ModSetsTest, MembersComeInByteOrderOfNameThenVersion) {
    const auto set_id = new_set("Mixed");
    push(set_id, add_mod("a", {}));
    push(set_id, add_mod("C", {}));
    // The folders B2 and B1 hold two versions of one mod B, pushed with the later version first,
    // so the version has to decide their order. By bytes, capital C comes before small a, where an
    // order that ignores case would put a first.
    push(set_id, add_mod("B2", {}, "B", "2.0"));
    push(set_id, add_mod("B1", {}, "B", "1.0"));

    EXPECT_EQ(member_names(view(set_id)), (Strings{"B 1.0", "B 2.0", "C 1.0", "a 1.0"}));
}

TEST_F(ModSetsTest, PushingTwiceFailsOnTheMembershipKeyAndPopOfANonMemberSucceeds) {
    const auto set_id = new_set("S");
    const auto in = add_mod("In", {});
    const auto out = add_mod("Out", {});
    push(set_id, in);

    // The database's own key rejects the duplicate and its message is passed on unchanged. The
    // first membership stays, as the list after the next pop shows.
    auto twice = engine::push_mod_to_set(state, set_id, in);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(),
              "UNIQUE constraint failed: set_mod_entities.set_id, set_mod_entities.mod_name, "
              "set_mod_entities.mod_version");

    // Out exists in the library but is not in this set; popping it succeeds and leaves the other
    // member alone.
    EXPECT_TRUE(engine::pop_mod_from_set(state, set_id, out));
    EXPECT_EQ(member_names(view(set_id)), Strings{"In 1.0"});
    EXPECT_TRUE(engine::pop_mod_from_set(state, set_id, in));
    EXPECT_TRUE(view(set_id).mods.empty());
}

TEST_F(ModSetsTest, MembershipChangesCheckTheSetFirstThenTheMod) {
    const auto set_id = new_set("S");
    const auto mod_id = add_mod("A", {});
    using Call = Result<> (*)(storage::AppState&, std::int64_t, std::int64_t);
    // Push and pop have the same signature, so one loop covers both. With both ids unknown, the
    // error is about the set, and with a known set it names the mod.
    for (Call call : {Call{engine::push_mod_to_set}, Call{engine::pop_mod_from_set}}) {
        auto no_set = call(state, 404, 999);
        ASSERT_FALSE(no_set);
        EXPECT_EQ(no_set.error(), "Query returned no rows");

        auto no_mod = call(state, set_id, 999);
        ASSERT_FALSE(no_mod);
        EXPECT_EQ(no_mod.error(), "No mod 999 found in db");
    }
    EXPECT_TRUE(engine::push_mod_to_set(state, set_id, mod_id));
    // The failed calls added no row, so the one valid push is the only membership.
    EXPECT_EQ(membership_rows(), 1);
}

TEST_F(ModSetsTest, MembersShowTheActiveProfilesInstallStateNotTheStoredColumns) {
    const auto set_id = new_set("S");
    const auto installed = add_mod("Installed", {});
    const auto inconsistent = add_mod("Inconsistent", {});
    const auto installing = add_mod("Installing", {});
    const auto absent = add_mod("Absent", {});
    for (const auto id : {installed, inconsistent, installing, absent}) push(set_id, id);
    // Absent gets no record. Together with the inconsistent and installing ones it has to show as
    // not installed with an empty path, although its stored columns say otherwise.
    seed_record(installed, "Installed", InstallStatus::installed);
    seed_record(inconsistent, "Inconsistent", InstallStatus::inconsistent);
    seed_record(installing, "Installing", InstallStatus::installing);
    // The stored columns claim every mod is installed somewhere else.
    sql("UPDATE mods SET installed = 1, installed_path = '/elsewhere'");

    const SetView set = view(set_id);

    ASSERT_EQ(set.mods.size(), 4u);
    for (const auto& mod : set.mods) {
        if (mod.id == installed) {
            EXPECT_TRUE(mod.installed);
            EXPECT_EQ(mod.installed_path, target_of("Installed").string());
        } else {
            EXPECT_FALSE(mod.installed) << mod.name;
            EXPECT_EQ(mod.installed_path, "") << mod.name;
        }
    }
}

TEST_F(ModSetsTest, AMemberMissingFromTheLibraryFailsTheWholeRead) {
    const auto good = new_set("Good");
    const auto broken = new_set("Broken");
    push(good, add_mod("A", {}));
    // The row is inserted by hand because push_mod_to_set refuses a mod that is not in the
    // library.
    sql(
        fmt::format("INSERT INTO set_mod_entities (set_id, mod_name, mod_version) "
                    "VALUES ({}, 'Gone', '9.9')",
                    broken));

    auto one = engine::get_set(state, broken);
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error(), "No mod found in db Gone 9.9");
    // One broken set makes the list of all sets fail with the same error, instead of being skipped
    // or shown with fewer members. The good set can still be read on its own.
    auto all = engine::get_sets(state);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), "No mod found in db Gone 9.9");
    EXPECT_EQ(member_names(view(good)), Strings{"A 1.0"});
}

TEST_F(ModSetsTest, NoSetsMeansAnEmptyListAndAMissingSetIsNoRows) {
    // Having no sets is a normal state and gives an empty list, while asking for one set by an
    // unknown id is an error.
    auto sets = engine::get_sets(state);
    ASSERT_TRUE(sets) << sets.error();
    EXPECT_TRUE(sets->empty());

    auto missing = engine::get_set(state, 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Query returned no rows");
}

}  // namespace
}  // namespace brindlow::test
