/*
 * Runs the import of mods that already lie in the game's Mods folder against real folders and
 * databases: scan and classify, copy into the library, then record the mod as installed where it
 * is. Tests lay out folders with put, then use preview for the scan alone or execute for the whole
 * run, which scans again and takes the source folders' text as ids. They compare the returned
 * items with the mod rows, install records, manifest rows and files on disk. Faults armed by name
 * for one scope make single steps fail.
 */
#include "core/intake/installed_import.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/mod_health.hpp"
#include "core/engine/staged_uninstall.hpp"
#include "core/intake/installed_import_internal.hpp"
#include "core/intake/library_folder.hpp"
#include "core/intake/manifest_collector.hpp"
#include "core/intake/mod_locks.hpp"
#include "platform/fault.hpp"
#include "support/links.hpp"
#include "support/roaming_dir.hpp"
#include "tests/core/engine/engine_fixture.hpp"

namespace brindlow::intake {
namespace {

namespace fs = std::filesystem;
using platform::fault::FaultGuard;
using storage::InstallStatus;
using test::canonical_of;
using test::read_file;
using test::text_of;
using test::write_file;

// Plain concatenation without XML escaping, so arguments must not hold quotes, ampersands or angle
// brackets. Every element is written even for a default argument, so the tests see an empty value,
// not a missing element.
std::string mod_info(const std::string& name, const std::string& version,
                     const std::string& display = "", const std::string& author = "",
                     const std::string& description = "") {
    return "<ModInfo><Name value=\"" + name + "\"/><DisplayName value=\"" + display +
           "\"/><Description value=\"" + description + "\"/><Author value=\"" + author +
           "\"/><Version value=\"" + version + "\"/></ModInfo>";
}

// A Mods folder, a library root configured in a private settings store, and the main profile's
// databases.
class InstalledImportTest : public test::EngineTest {
  public:
    void SetUp() override {
        EngineTest::SetUp();
        // The roaming folder has to be redirected before the first settings write, or
        // save_kv_value would reach a store outside this test.
        roaming_.emplace(tmp / "roaming");
        ASSERT_TRUE(storage::save_kv_value(kLibraryPathKey, text_of(library)));
        fs::create_directories(mods);
    }
    void TearDown() override { roaming_.reset(); }

    // A folder below Mods holding the given files.
    std::string put(const std::string& folder, const std::map<std::string, std::string>& files) {
        // Needed for an empty file map too. Nested keys such as Inner/ModInfo.xml rely on
        // write_file to make the folders in between.
        fs::create_directories(mods / folder);
        for (const auto& [relative, content] : files) write_file(mods / folder / relative, content);
        return text_of(mods / folder);
    }

    // A scan error is recorded as a test failure and replaced by an empty preview, so the caller
    // goes on without reading a missing value. Tests that expect an error call
    // preview_installed_mod_import directly.
    InstalledModImportPreview preview() {
        auto scanned = preview_installed_mod_import(state);
        EXPECT_TRUE(scanned) << scanned.error();
        return scanned.value_or(InstalledModImportPreview{});
    }

    // Success here means only that the run as a whole finished; single candidates may still come
    // back as failed or skipped.
    ImportExecutionResult execute(const std::vector<std::string>& ids) {
        auto result = execute_installed_mod_import(state, ids);
        EXPECT_TRUE(result) << result.error();
        return result.value_or(ImportExecutionResult{});
    }

    std::vector<storage::ModRecord> rows() {
        auto listed = storage::list_mods(state.shared_db);
        EXPECT_TRUE(listed);
        return listed.value_or(std::vector<storage::ModRecord>{});
    }

    // The manifest's relative paths, folders ending in a separator.
    std::vector<std::string> manifest_paths(std::int64_t mod_id) {
        std::vector<std::string> paths;
        // The manifest is keyed by the record's install_id, not by the mod id. The record is
        // dereferenced unchecked, so the mod must have one.
        for (const auto& entry : manifest(record(mod_id)->install_id)) {
            paths.push_back(entry.relative_path +
                            (entry.entry_type == "dir" ? test::native("/") : ""));
        }
        // Sorting comes after the separators are appended, so expected lists must be in that byte
        // order: Plain/Config/ stands before Plain/ModInfo.xml because C sorts before M.
        std::ranges::sort(paths);
        return paths;
    }

    test::TraceCapture trace;

  private:
    // Optional so that the redirection can start after the base set-up and end in TearDown.
    std::optional<test::RoamingDirGuard> roaming_;
};

TEST_F(InstalledImportTest, AnEmptyModsFolderOrOneWithOnlyFilesHasNoCandidates) {
    // SetUp has created the Mods folder, so this is an empty folder and not a missing one, which
    // would fail the scan.
    EXPECT_TRUE(preview().candidates.empty());
    write_file(mods / "readme.txt", "x");
    const auto scanned = preview();
    EXPECT_EQ(scanned.mods_root, text_of(mods));
    EXPECT_TRUE(scanned.candidates.empty());
    // One check for four counters: a plain file must not be counted in any of them, not even as
    // invalid.
    EXPECT_EQ(scanned.importable_count + scanned.duplicate_count + scanned.invalid_count +
                  scanned.unsupported_count,
              0u);
}

TEST_F(InstalledImportTest, ThePreviewClassifiesEveryFolderAndSortsByNameBytes) {
    // A library row made without files is enough for the duplicate check that folder E runs into.
    add_mod("Known_2", {}, "Known", "2");
    // The display name is padded because the preview shows it as written, whereas name and version
    // are trimmed.
    put("B", {{"ModInfo.xml", mod_info("Bee", "1", "  Shown  ", "ann", "about")}});
    put("a", {{"readme.txt", "no descriptor"}});
    put("C",
        {{"One/ModInfo.xml", mod_info("One", "1")}, {"Two/ModInfo.xml", mod_info("Two", "1")}});
    // A file system that ignores case would open this file as ModInfo.xml, so the scan has to look
    // at the entry's real name to call it missing.
    put("D", {{"modinfo.xml", mod_info("Lower", "1")}});
    // Trimmed, this is Known 2 and equals the library row; compared untrimmed it would pass as
    // importable.
    put("E", {{"ModInfo.xml", mod_info("  Known ", " 2 ")}});
    // A name made of blanks counts as missing, so the folder is invalid although version 3, the
    // display name and the author are still reported.
    put("F", {{"ModInfo.xml", mod_info("   ", "3", "Shown", "bob", "dropped")}});
    // The descriptor one level down makes Inner the installed_dir while source_dir stays G, and
    // the blank display name falls back to the mod name.
    put("G", {{"Inner/ModInfo.xml", mod_info("Wrapped", "1", " ")}});
    // Cut off inside a tag, so that the parser fails and its own text becomes part of the reason.
    put("H", {{"ModInfo.xml", "<ModInfo><Name value=\"x\""}});
    // The engine's staging folder with a staged mod in it is no candidate.
    put(".brindlow-staging", {{"Staged/ModInfo.xml", mod_info("Staged", "1")}});

    const auto scanned = preview();

    // An empty reason switches off the exact comparison for that row; the reason that carries
    // parser text is checked by its prefix further down.
    struct Expected {
        std::string directory;
        ImportClassification classification;
        std::string reason;
    };
    // Names are ordered by byte value, so the lower-case a comes after H instead of leading the
    // list.
    const std::vector<Expected> expected{
        {"B", ImportClassification::importable, "Ready to import"},
        {"C", ImportClassification::unsupported_layout,
         "Multiple ModInfo.xml files found under the directory"},
        {"D", ImportClassification::invalid_mod_structure, "Missing ModInfo.xml"},
        {"E", ImportClassification::duplicate_in_library,
         "Library already has this mod name and version"},
        {"F", ImportClassification::invalid_mod_structure,
         "ModInfo.xml is missing a mod name or version"},
        {"G", ImportClassification::importable, "Ready to import"},
        {"H", ImportClassification::invalid_mod_structure, ""},
        {"a", ImportClassification::invalid_mod_structure, "Missing ModInfo.xml"},
    };
    // Stops the test on a wrong size, because the loop and the fixed indexes below would otherwise
    // read past the end.
    ASSERT_EQ(scanned.candidates.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& candidate = scanned.candidates[i];
        SCOPED_TRACE(expected[i].directory);
        EXPECT_EQ(candidate.directory_name, expected[i].directory);
        EXPECT_EQ(candidate.source_dir, text_of(mods / expected[i].directory));
        EXPECT_EQ(candidate.preview_id, candidate.source_dir);
        EXPECT_EQ(candidate.classification, expected[i].classification);
        if (!expected[i].reason.empty()) {
            EXPECT_EQ(candidate.reason, expected[i].reason);
        }
    }
    // B and G are importable, E is a duplicate, D, F, H and a are invalid, C is unsupported: 2 + 1
    // + 4 + 1 gives the eight candidates, so each folder is counted exactly once.
    EXPECT_EQ(scanned.importable_count, 2u);
    EXPECT_EQ(scanned.duplicate_count, 1u);
    EXPECT_EQ(scanned.invalid_count, 4u);
    EXPECT_EQ(scanned.unsupported_count, 1u);

    const auto& bee = scanned.candidates[0];
    EXPECT_EQ(bee.installed_dir, text_of(mods / "B"));
    EXPECT_EQ(bee.display_name, "  Shown  ");
    EXPECT_EQ(bee.author, "ann");
    EXPECT_EQ(bee.description, "about");
    // With two descriptors below C there is no single mod folder to point at, so installed_dir
    // falls back to the candidate folder itself.
    EXPECT_EQ(scanned.candidates[1].installed_dir, text_of(mods / "C"));
    EXPECT_EQ(scanned.candidates[1].name, "");
    EXPECT_EQ(scanned.candidates[3].name, "Known");
    EXPECT_EQ(scanned.candidates[3].version, "2");
    const auto& blank_name = scanned.candidates[4];
    EXPECT_EQ(blank_name.name, "");
    EXPECT_EQ(blank_name.version, "3");
    EXPECT_EQ(blank_name.display_name, "Shown");
    EXPECT_EQ(blank_name.author, "bob");
    EXPECT_EQ(blank_name.description, "");
    EXPECT_EQ(blank_name.installed_dir, text_of(mods / "F"));
    const auto& wrapped = scanned.candidates[5];
    EXPECT_EQ(wrapped.installed_dir, text_of(mods / "G" / "Inner"));
    EXPECT_EQ(wrapped.display_name, "Wrapped");
    // rfind with position 0 can match only at the start, so this is a prefix test; the parser's
    // own words after it are left open.
    EXPECT_EQ(
        scanned.candidates[6].reason.rfind(
            "Failed to parse " + text_of(mods / "H" / "ModInfo.xml") + ": Error parsing XML: ", 0),
        0u)
        << scanned.candidates[6].reason;
}

TEST_F(InstalledImportTest, LinksAreFollowedAtTheTopButNeverInsideAFolder) {
    BRINDLOW_REQUIRE_LINKS();
    write_file(tmp / "elsewhere" / "Real" / "ModInfo.xml", mod_info("Linked", "1"));
    // make_dir_link returns a value only on failure, so ASSERT_FALSE means that the link exists.
    ASSERT_FALSE(test::make_dir_link(tmp / "elsewhere" / "Real", mods / "TopLink"));
    fs::create_directories(mods / "Holder");
    // The same target as TopLink, but one level down. The walk does not enter it, so Holder counts
    // as a folder without a descriptor.
    ASSERT_FALSE(test::make_dir_link(tmp / "elsewhere" / "Real", mods / "Holder" / "inner"));

    const auto scanned = preview();

    ASSERT_EQ(scanned.candidates.size(), 2u);
    EXPECT_EQ(scanned.candidates[0].directory_name, "Holder");
    EXPECT_EQ(scanned.candidates[0].reason, "Missing ModInfo.xml");
    EXPECT_EQ(scanned.candidates[1].directory_name, "TopLink");
    EXPECT_EQ(scanned.candidates[1].classification, ImportClassification::importable);
}

TEST_F(InstalledImportTest, AScanThatCannotFinishFailsTheWholePreview) {
    fs::remove_all(mods);
    EXPECT_EQ(preview_installed_mod_import(state).error().rfind(
                  "Failed to scan installed mods root " + text_of(mods) + ": ", 0),
              0u);
    // put creates the Mods folder again, so the next scan gets past the root and reaches the fault
    // inside a candidate.
    put("Mod", {{"ModInfo.xml", mod_info("Mod", "1")}});
    put("Other", {{"Deep/x.txt", "x"}});
    {
        // Limited to the folder Deep. One unreadable folder is enough to end the scan, and the
        // message names the candidate Other, not the folder inside it.
        FaultGuard unreadable("fs.walk.read_dir", "Permission denied", 0, -1, "Deep");
        EXPECT_EQ(preview_installed_mod_import(state).error(),
                  "Failed to scan " + text_of(mods / "Other") + ": Permission denied");
    }
    // The walk fault ended with its scope, so the scan now reaches the duplicate lookup, which
    // runs for Mod because its name and version are valid.
    FaultGuard lookup(import_faults::find_duplicate, "database is locked");
    EXPECT_EQ(preview_installed_mod_import(state).error(),
              "Failed to check for duplicate mod Mod 1: database is locked");
}

TEST_F(InstalledImportTest, AnImportedModIsInstalledWhereItLiesAndCanBeUninstalled) {
    // The padding shows what is trimmed before it is stored: name, version, author and
    // description. The blank display name is replaced by the mod name.
    put("Plain", {{"ModInfo.xml", mod_info(" Plain ", " 1.0 ", "  ", " ann ", " about ")},
                  {"Config/items.xml", "<items/>"}});
    // A wrapper folder around the real mod: the wrapper is what the game's Mods folder holds.
    put("Wrapper", {{"Inner/ModInfo.xml", mod_info("Wrapped", "2")},
                    {"Inner/Config/a.xml", "<a/>"},
                    {"notes.txt", "beside the mod"}});

    // The wrapped mod is selected by its outer folder, since that is the candidate; Inner is not
    // an id of its own.
    const auto result = execute({text_of(mods / "Plain"), text_of(mods / "Wrapper")});

    ASSERT_EQ(result.results.size(), 2u);
    EXPECT_EQ(result.imported_count, 2u);
    EXPECT_EQ(result.skipped_duplicate_count + result.failed_count, 0u);
    EXPECT_EQ(result.results[0].name, "Plain");
    EXPECT_EQ(result.results[0].version, "1.0");
    EXPECT_EQ(result.results[0].status, ImportResultStatus::imported);
    EXPECT_EQ(result.results[0].message, "Imported installed mod into the managed library");

    const auto mods_rows = rows();
    ASSERT_EQ(mods_rows.size(), 2u);
    // Plain precedes Wrapped both by import order and by name, so the indexes hold under either
    // ordering of the rows.
    const auto& plain = mods_rows[0];
    EXPECT_EQ(plain.name, "Plain");
    EXPECT_EQ(plain.display_name, "Plain");
    EXPECT_EQ(plain.author, "ann");
    EXPECT_EQ(plain.description, "about");
    // The library folder is the name and version joined by an underscore, Plain_1.0, while
    // installed_path keeps pointing at the folder the game already uses.
    EXPECT_EQ(plain.local_path, text_of(library / "Plain_1.0"));
    EXPECT_EQ(plain.installed_path, text_of(mods / "Plain"));
    EXPECT_TRUE(plain.installed);
    EXPECT_EQ(read_file(library / "Plain_1.0" / "Config" / "items.xml"), "<items/>");
    EXPECT_EQ(record(plain.id)->status, InstallStatus::installed);
    EXPECT_EQ(record(plain.id)->target_mod_dir, text_of(mods / "Plain"));
    EXPECT_EQ(manifest_paths(plain.id),
              test::native_all(
                  {"Plain/", "Plain/Config/", "Plain/Config/items.xml", "Plain/ModInfo.xml"}));
    // Nothing in Mods is moved or replaced by the import, so it leaves no operation for this mod.
    EXPECT_TRUE(operations(plain.id).empty());

    const auto& wrapped = mods_rows[1];
    EXPECT_EQ(wrapped.local_path, text_of(library / "Wrapped_2"));
    // A wrapped mod is tracked at two depths: the record and the manifest cover the whole Wrapper,
    // the library copy holds only what is in Inner.
    EXPECT_EQ(wrapped.installed_path, text_of(mods / "Wrapper"));
    EXPECT_EQ(record(wrapped.id)->target_mod_dir, text_of(mods / "Wrapper"));
    // The library copy is the mod itself, ready to be installed anew.
    EXPECT_EQ(read_file(library / "Wrapped_2" / "Config" / "a.xml"), "<a/>");
    EXPECT_FALSE(fs::exists(library / "Wrapped_2" / "notes.txt"));
    // The manifest describes what lies in Mods, so notes.txt is listed here although the library
    // copy leaves it out. The uninstall below then takes the whole wrapper away.
    EXPECT_EQ(manifest_paths(wrapped.id),
              test::native_all({"Wrapper/", "Wrapper/Inner/", "Wrapper/Inner/Config/",
                                "Wrapper/Inner/Config/a.xml", "Wrapper/Inner/ModInfo.xml",
                                "Wrapper/notes.txt"}));

    // Shows that an imported record serves as well as one from an install: the health check finds
    // no difference between manifest and disk, and the ordinary uninstall accepts it. Health has
    // to be asked first, because the uninstall deletes the record.
    for (const auto& mod : mods_rows) {
        auto health = engine::get_mod_health(state.install_db, state.shared_db, mod.id,
                                             engine::HealthOptions{text_of(mods), {}});
        ASSERT_TRUE(health) << health.error();
        EXPECT_EQ(health->status, InstallStatus::installed) << mod.name;
        EXPECT_TRUE(health->issues.empty()) << mod.name;

        ASSERT_TRUE(engine::run_staged_uninstall(state, mod.id)) << mod.name;
        EXPECT_FALSE(record(mod.id)) << mod.name;
    }
    // Uninstalling empties Mods but leaves the library copies, so both mods can be installed
    // again.
    EXPECT_FALSE(fs::exists(mods / "Plain"));
    EXPECT_FALSE(fs::exists(mods / "Wrapper"));
    EXPECT_TRUE(fs::exists(library / "Plain_1.0" / "ModInfo.xml"));
    EXPECT_TRUE(fs::exists(library / "Wrapped_2" / "ModInfo.xml"));
}

TEST_F(InstalledImportTest, EachSelectedIdGetsOneItemByWhatTheFreshScanSays) {
    add_mod("Known_2", {}, "Known", "2");
    put("Dup", {{"ModInfo.xml", mod_info("Known", "2")}});
    put("Multi", {{"x/ModInfo.xml", mod_info("X", "1")}, {"y/ModInfo.xml", mod_info("Y", "1")}});
    // First and Second carry the same name and version, so only the one that is imported earlier
    // can succeed.
    put("First", {{"ModInfo.xml", mod_info("Same", "1")}});
    put("Second", {{"ModInfo.xml", mod_info("Same", "1")}});
    put(".brindlow-staging", {{"Staged/ModInfo.xml", mod_info("Staged", "1")}});

    // Items follow the order of selection, not of the scan. Second goes first and creates Same 1,
    // its repeated id is dropped, and First then meets the row just written. Seven ids therefore
    // give six items.
    const auto result = execute({
        text_of(mods / "Second"),
        text_of(mods / "Dup"),
        text_of(mods / "Second"),
        text_of(mods / "Gone"),
        text_of(mods / "Multi"),
        text_of(mods / ".brindlow-staging"),
        text_of(mods / "First"),
    });

    struct Expected {
        std::string folder;
        std::string name;
        ImportResultStatus status;
        std::string message;
    };
    const std::vector<Expected> expected{
        {"Second", "Same", ImportResultStatus::imported,
         "Imported installed mod into the managed library"},
        {"Dup", "Known", ImportResultStatus::skipped_duplicate,
         "Library already has this mod name and version"},
        {"Gone", "", ImportResultStatus::skipped,
         "Selected candidate no longer exists in the refreshed preview"},
        {"Multi", "", ImportResultStatus::skipped, "candidate is not importable"},
        {".brindlow-staging", "", ImportResultStatus::skipped,
         "Selected candidate no longer exists in the refreshed preview"},
        {"First", "Same", ImportResultStatus::skipped_duplicate,
         "Library already has this mod name and version"},
    };
    ASSERT_EQ(result.results.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].folder);
        EXPECT_EQ(result.results[i].preview_id, text_of(mods / expected[i].folder));
        EXPECT_EQ(result.results[i].name, expected[i].name);
        EXPECT_EQ(result.results[i].status, expected[i].status);
        EXPECT_EQ(result.results[i].message, expected[i].message);
    }
    // Plain skips enter none of these counters: of the six items one is imported and two are
    // duplicates, which leaves Gone, Multi and the staging folder uncounted.
    EXPECT_EQ(result.imported_count, 1u);
    EXPECT_EQ(result.skipped_duplicate_count, 2u);
    EXPECT_EQ(result.failed_count, 0u);
    // Known from the set-up and Same from Second; neither duplicate added a row.
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(InstalledImportTest, AnEmptySelectionStillCreatesTheLibraryRoot) {
    // Neither New nor Library exists yet, so the run has to create the root together with its
    // parent although there is nothing to copy.
    const fs::path root = tmp / "New" / "Library";
    ASSERT_TRUE(storage::save_kv_value(kLibraryPathKey, text_of(root)));
    const auto result = execute({});
    EXPECT_TRUE(result.results.empty());
    EXPECT_EQ(result.imported_count + result.skipped_duplicate_count + result.failed_count, 0u);
    EXPECT_TRUE(fs::is_directory(root));
}

TEST_F(InstalledImportTest, TheRunFailsAsAWholeWithoutStateRootOrScan) {
    // No ids are passed in this test, so each error comes from the run's preconditions and not
    // from a candidate.
    ASSERT_TRUE(storage::save_kv_value(kLibraryPathKey, ""));
    EXPECT_EQ(execute_installed_mod_import(state, {}).error(), kLibraryUnavailable);
    // Restored so that the missing Mods folder is the only thing wrong in the next run.
    ASSERT_TRUE(storage::save_kv_value(kLibraryPathKey, text_of(library)));
    fs::remove_all(mods);
    EXPECT_EQ(execute_installed_mod_import(state, {}).error().rfind(
                  "Failed to scan installed mods root ", 0),
              0u);
    // Mods is still missing here, yet the state error is the one reported, so the state is checked
    // before the scan.
    state.inited = false;
    EXPECT_EQ(execute_installed_mod_import(state, {}).error(), "state is not inited");
}

TEST_F(InstalledImportTest, AFailureAfterTheRowIsInsertedRemovesEverythingOfThatCandidate) {
    put("Broken", {{"ModInfo.xml", mod_info("Broken", "1")}});
    put("Fine", {{"ModInfo.xml", mod_info("Fine", "1")}});
    const std::vector<std::string> ids{text_of(mods / "Broken"), text_of(mods / "Fine")};

    struct Case {
        const char* point;
        std::string message;
    };
    // Each case breaks a later step: the mod row, the install record, the manifest. The later the
    // step, the more has to be taken back, and the library copy has to go in all three.
    const Case cases[] = {
        {import_faults::insert_row, "Failed to insert imported mod row: disk full"},
        {import_faults::install_record, "Failed to create install record: disk full"},
        {import_faults::save_manifest, "Failed to persist install manifest: disk full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        {
            // The last argument limits the fault to one hit. Broken is first in the selection and
            // takes it; Fine then passes the same point, which shows that a failed candidate does
            // not stop the run.
            FaultGuard fault(c.point, "disk full", 0, 1);
            const auto result = execute(ids);
            ASSERT_EQ(result.results.size(), 2u);
            EXPECT_EQ(result.results[0].status, ImportResultStatus::failed);
            EXPECT_EQ(result.results[0].message, c.message);
            EXPECT_EQ(result.results[1].status, ImportResultStatus::imported);
            EXPECT_EQ(result.failed_count, 1u);
            EXPECT_EQ(result.imported_count, 1u);
        }
        const auto left = rows();
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].name, "Fine");
        EXPECT_FALSE(fs::exists(library / "Broken_1"));
        // Compares the rows of the whole table with those of Fine alone, so a leftover manifest
        // row of Broken would show up as a surplus.
        EXPECT_EQ(manifest_rows(), static_cast<std::int64_t>(manifest_paths(left[0].id).size()));
        // Undo the good import so the next case starts over.
        ASSERT_TRUE(storage::delete_install_record(state.install_db, left[0].id));
        ASSERT_TRUE(storage::delete_mod(state.shared_db, left[0].id));
        // The copy has to go as well, since an existing destination folder would make the next
        // import of Fine fail.
        fs::remove_all(library / "Fine_1");
        // Nothing above deletes manifest rows directly; they went together with the install
        // record.
        EXPECT_EQ(manifest_rows(), 0);
    }
}

TEST_F(InstalledImportTest, TheManifestIsCollectedUnderTheModsLockAndItsFailureRollsBack) {
    put("Mod", {{"ModInfo.xml", mod_info("Mod", "1")}});
    // Stays empty if the collector never runs or finds no mod row, so the later comparison with
    // true also proves that the row is inserted before the manifest is collected.
    std::optional<bool> locked;
    // Passing in a collector lets the test look at the state in the middle of an import. The
    // single row it finds supplies the mod id whose lock is queried.
    const ManifestCollector failing = [&](const fs::path&, std::string_view) {
        auto listed = storage::list_mods(state.shared_db);
        if (listed && listed->size() == 1) locked = intake::mod_lock_held(listed->front().id);
        return std::expected<std::vector<storage::NewManifestEntry>, std::string>(
            std::unexpected("walk failed"));
    };

    // This inner entry point takes the library root as an argument, so the stored setting plays no
    // part here.
    auto result =
        import_selected_candidates(state, {text_of(mods / "Mod")}, text_of(library), failing);

    // The failed walk belongs to the candidate, so the run itself still succeeds and the text
    // arrives as the item's message.
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(locked, true);
    EXPECT_EQ(result->results[0].message, "Failed to collect install manifest: walk failed");
    EXPECT_EQ(result->results[0].name, "Mod");
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(manifest_rows(), 0);
    EXPECT_FALSE(fs::exists(library / "Mod_1"));
    // Rolling back removes the library copy and the rows, but leaves the source folder in Mods
    // alone.
    EXPECT_TRUE(fs::exists(mods / "Mod" / "ModInfo.xml"));
}

TEST_F(InstalledImportTest, AnExistingLibraryFolderIsNeverOverwritten) {
    // Three files, so that a copy fault that lets the first one through leaves the destination
    // partly filled.
    put("Mod", {{"ModInfo.xml", mod_info("Mod", "1")}, {"a.txt", "a"}, {"b.txt", "b"}});
    const std::vector<std::string> ids{text_of(mods / "Mod")};
    const std::string occupied =
        "Managed library destination already exists: " + text_of(library / "Mod_1");
    {
        // The copy breaks off part way and leaves what it copied.
        FaultGuard copy("copy.file", "device error", 1, -1);
        const auto result = execute(ids);
        ASSERT_EQ(result.results.size(), 1u);
        EXPECT_EQ(result.results[0].status, ImportResultStatus::failed);
        // The message names the source by its canonical path but the destination as configured, so
        // the two halves are built differently here.
        EXPECT_EQ(result.results[0].message.rfind(
                      "Failed to copy installed mod " + text_of(canonical_mods() / "Mod") +
                          " into managed library " + text_of(library / "Mod_1") + ": ",
                      0),
                  0u)
            << result.results[0].message;
    }
    // A failure after the copy removes the folder, a failure during the copy does not. The folder
    // that stays behind makes the next run fail on the occupied destination until it is removed.
    EXPECT_TRUE(fs::exists(library / "Mod_1"));
    const auto again = execute(ids);
    EXPECT_EQ(again.results[0].message, occupied);
    EXPECT_TRUE(rows().empty());

    fs::remove_all(library / "Mod_1");
    // A folder with unrelated content blocks the import in the same way: keep.txt stays as it was
    // and none of the mod's files are added beside it.
    write_file(library / "Mod_1" / "keep.txt", "someone's");
    EXPECT_EQ(execute(ids).results[0].message, occupied);
    EXPECT_EQ(read_file(library / "Mod_1" / "keep.txt"), "someone's");
    EXPECT_FALSE(fs::exists(library / "Mod_1" / "a.txt"));
}

TEST_F(InstalledImportTest, ALinkedFolderInModsIsPreviewedButNeverImported) {
    BRINDLOW_REQUIRE_LINKS();
    write_file(tmp / "elsewhere" / "Real" / "ModInfo.xml", mod_info("Linked", "1"));
    ASSERT_FALSE(test::make_dir_link(tmp / "elsewhere" / "Real", mods / "Linked"));

    // The preview would call this candidate importable. The import resolves the link first and
    // gets elsewhere/Real, whose parent is not Mods, so the direct-child check fails and the
    // message names the target instead of the link.
    const auto result = execute({text_of(mods / "Linked")});

    ASSERT_EQ(result.results.size(), 1u);
    EXPECT_EQ(result.results[0].status, ImportResultStatus::failed);
    EXPECT_EQ(result.results[0].message,
              "Installed mod source " + text_of(canonical_of(tmp / "elsewhere" / "Real")) +
                  " is no longer a direct child of Mods root " + text_of(canonical_mods()));
    EXPECT_TRUE(rows().empty());
}

TEST_F(InstalledImportTest, AModsFolderReachedThroughALinkImportsNormally) {
    BRINDLOW_REQUIRE_LINKS();
    put("Mod", {{"ModInfo.xml", mod_info("Mod", "1")}});
    ASSERT_FALSE(test::make_dir_link(mods, tmp / "ModsLink"));
    // Source and root are both resolved before they are compared, so ModsLink/Mod and ModsLink
    // become Mods/Mod and Mods, and the direct-child check holds.
    state.mods_path = text_of(tmp / "ModsLink");

    const auto result = execute({text_of(tmp / "ModsLink" / "Mod")});

    ASSERT_EQ(result.results.size(), 1u);
    EXPECT_EQ(result.results[0].status, ImportResultStatus::imported) << result.results[0].message;
    // The row keeps the configured spelling of the Mods path, not the resolved one.
    EXPECT_EQ(rows()[0].installed_path, text_of(tmp / "ModsLink" / "Mod"));
}

}  // namespace
}  // namespace brindlow::intake
