import { createPinia, setActivePinia } from "pinia";
import { setTransport } from "../../frontend/src/api/transport";
import type { ModRecord } from "../../frontend/src/api/types";
import { useGameProfilesStore } from "../../frontend/src/stores/gameProfiles";
import { useInstallHealthStore } from "../../frontend/src/stores/installHealth";
import { useInstalledModImportStore } from "../../frontend/src/stores/installedModImport";
import {
  filterMods,
  useModsStore,
  viewModeKey,
} from "../../frontend/src/stores/mods";
import { fakeNative, flush, type FakeNative } from "./fake_native";

let native: FakeNative;
beforeEach(() => {
  localStorage.clear();
  setActivePinia(createPinia());
  native = fakeNative();
  setTransport(native.invoke);
});
afterEach(() => setTransport(undefined));

function mod(id: number, fields: Partial<ModRecord> = {}): ModRecord {
  return {
    id,
    name: `Mod${id}`,
    display_name: `Mod ${id}`,
    description: "",
    author: "",
    version: "1.0",
    local_path: `/library/Mod${id}`,
    installed_path: "",
    installed: false,
    nickname: "",
    ...fields,
  };
}

const health = (id: number, status = "not_installed") => ({
  mod_id: id,
  status,
  issues: [],
});

function library(mods: ModRecord[]) {
  native
    .on("t_local_mods_list", () => mods)
    .on("t_get_mod_health", ({ id }) => health(Number(id)))
    .returns("t_list_pending_operations", []);
}

describe("mods", () => {
  test("a fetch sends one list request, then every health request and the pending operations before any answer", async () => {
    library([mod(1), mod(2), mod(3)]);
    native.hold("t_get_mod_health").hold("t_list_pending_operations");
    const done = useModsStore().fetchAll();
    await flush();
    expect(native.names()).toEqual([
      "t_local_mods_list",
      "t_get_mod_health",
      "t_get_mod_health",
      "t_get_mod_health",
      "t_list_pending_operations",
    ]);
    await native.release();
    await done;
    expect(Object.keys(useInstallHealthStore().healthByModId)).toEqual([
      "1",
      "2",
      "3",
    ]);
  });

  test("an empty library sends no health request and still the pending operations", async () => {
    library([]);
    await useModsStore().fetchAll();
    expect(native.names()).toEqual([
      "t_local_mods_list",
      "t_list_pending_operations",
    ]);
  });

  test("adding three archives where the second fails adds the first, never sends the third and reads nothing", async () => {
    library([]);
    native.on("t_resolve_mod", ({ path }) => {
      if (path === "/b.zip") throw "extract archive error";
      return null;
    });
    const mods = useModsStore();
    await expect(
      mods.resolveArchives(["/a.zip", "/b.zip", "/c.zip"]),
    ).rejects.toBe("extract archive error");
    expect(native.sent.map((s) => [s.name, s.args.path])).toEqual([
      ["t_resolve_mod", "/a.zip"],
      ["t_resolve_mod", "/b.zip"],
    ]);
    expect(mods.isLoading).toBe(false);
  });

  test("a refused reorder reads the library again from the native side and passes the error on", async () => {
    const stored = [mod(1), mod(2), mod(3)];
    library(stored);
    const mods = useModsStore();
    await mods.fetchAll();
    native.hold("t_reorder_mods").fail("t_reorder_mods", "reorder error");
    const reordered = mods.reorder([3, 1, 2]);
    const refused = expect(reordered).rejects.toBe("reorder error");
    await flush();
    expect(mods.sourceMods.map((m) => m.id)).toEqual([3, 1, 2]);
    // Meanwhile another order of the same drag was stored.
    stored.splice(0, 3, mod(2), mod(3), mod(1));
    native.sent.length = 0;
    await native.release("t_reorder_mods");
    await refused;
    expect(native.names()[0]).toBe("t_local_mods_list");
    expect(mods.sourceMods.map((m) => m.id)).toEqual([2, 3, 1]);
  });

  test("a reorder drops ids it does not know but sends the list unchanged", async () => {
    library([mod(1), mod(2)]);
    native.returns("t_reorder_mods", null);
    const mods = useModsStore();
    await mods.fetchAll();
    await mods.reorder([2, 9, 1]);
    expect(mods.sourceMods.map((m) => m.id)).toEqual([2, 1]);
    expect(native.sent.at(-1)).toEqual({
      name: "t_reorder_mods",
      args: { ids: [2, 9, 1] },
    });
  });

  test("installing reloads that one mod in place, then its health and the operations together", async () => {
    library([mod(1), mod(2)]);
    native
      .returns("t_install_mod", null)
      .returns("t_get_mod_by_id", mod(2, { installed: true }));
    const mods = useModsStore();
    await mods.fetchAll();
    native.sent.length = 0;
    await mods.install(2);
    expect(native.names()).toEqual([
      "t_install_mod",
      "t_get_mod_by_id",
      "t_get_mod_health",
      "t_list_pending_operations",
    ]);
    expect(mods.sourceMods.map((m) => [m.id, m.installed])).toEqual([
      [1, false],
      [2, true],
    ]);
  });

  test("search: trimmed, any case, over author, description, name, nickname and version only", () => {
    const mods = [
      mod(1, { nickname: "Better UI" }),
      mod(2, { display_name: "ui only here" }),
      mod(3, { installed: true, author: "Guido" }),
    ];
    expect(filterMods(mods, "all", "  ui ").map((m) => m.id)).toEqual([1, 3]);
    expect(filterMods(mods, "all", "   ").map((m) => m.id)).toEqual([1, 2, 3]);
    expect(filterMods(mods, "installed", "").map((m) => m.id)).toEqual([3]);
    expect(filterMods(mods, "uninstalled", "ui").map((m) => m.id)).toEqual([1]);
  });

  test.each([
    ["list", "list"],
    ["card", "card"],
    ["grid", "card"],
    [null, "card"],
  ])(
    "a stored view mode %s starts as %s, and a change is written back",
    (stored, mode) => {
      if (stored !== null) localStorage.setItem(viewModeKey, stored);
      const mods = useModsStore();
      expect(mods.viewMode).toBe(mode);
    },
  );

  test("a changed view mode is stored under its key", async () => {
    const mods = useModsStore();
    mods.viewMode = "list";
    await flush();
    expect(localStorage.getItem(viewModeKey)).toBe("list");
  });

  test("ids beyond 2^53 find their own health and reach the native side exactly", async () => {
    const big = 9007199254740993n;
    native
      .returns("t_get_mod_health", {
        mod_id: big,
        status: "inconsistent",
        issues: [],
      })
      .returns("t_list_pending_operations", [
        {
          operation_id: big,
          mod_id: big,
          kind: "install",
          status: "needs_confirmation",
          stage: "promoting",
          message: null,
          created_at: "",
          updated_at: "",
        },
      ]);
    const health = useInstallHealthStore();
    await health.loadHealthAndOperationsForMods([big, big]);
    expect(native.names()).toEqual([
      "t_get_mod_health",
      "t_list_pending_operations",
    ]);
    expect(native.sent[0].args).toEqual({ id: big });
    expect(health.canOpenInstallHealthDetails(big)).toBe(true);
    expect(health.getPendingOperationsForMod(big)).toHaveLength(1);
    expect(health.canOpenInstallHealthDetails(7)).toBe(false);
  });
});

describe("install health", () => {
  test.each([
    [{ status: "installed", issues: [] }, [], false],
    [{ status: "failed", issues: [] }, [], true],
    [{ status: "inconsistent", issues: [] }, [], true],
    [
      { status: "installed", issues: [{ issue_type: "missing_target" }] },
      [],
      true,
    ],
    [undefined, [{ operation_id: 4, mod_id: 1 }], true],
    [undefined, [], false],
  ])(
    "health %o with operations %o can open details: %s",
    async (report, operations, can) => {
      native
        .returns("t_get_mod_health", { mod_id: 1, ...report })
        .returns("t_list_pending_operations", operations);
      const store = useInstallHealthStore();
      if (report) await store.loadHealth(1);
      await store.loadPendingOperations();
      expect(store.canOpenInstallHealthDetails(1)).toBe(can);
    },
  );

  test("resuming looks the operation up before sending, then reloads its mod and the operations", async () => {
    native
      .returns("t_list_pending_operations", [{ operation_id: 4, mod_id: 1 }])
      .returns("t_resume_operation", null)
      .returns("t_get_mod_health", health(1));
    const store = useInstallHealthStore();
    await store.loadPendingOperations();
    native.sent.length = 0;
    await store.resumeInstallAction(4);
    expect(native.sent).toEqual([
      { name: "t_resume_operation", args: { operationId: 4 } },
      { name: "t_get_mod_health", args: { id: 1 } },
      { name: "t_list_pending_operations", args: {} },
    ]);
  });
});

describe("game profiles", () => {
  test("no profile marked active gives none, and a failed list still ends loading", async () => {
    native.returns("t_list_game_profiles", [
      { profileId: "main", active: false },
    ]);
    const profiles = useGameProfilesStore();
    await profiles.load();
    expect(profiles.activeProfile).toBeNull();
    native.fail("t_list_game_profiles", "init game profiles error.");
    await expect(profiles.load()).rejects.toBe("init game profiles error.");
    expect(profiles.loading).toBe(false);
  });
});

describe("installed mod import", () => {
  const preview = {
    modsRoot: "/game/Mods",
    candidates: [
      { previewId: "a", classification: "importable" },
      { previewId: "b", classification: "duplicate_in_library" },
      { previewId: "c", classification: "importable" },
    ],
  };

  test("the start-up check opens the dialog once per run; the user's own request always", async () => {
    native
      .returns("t_get_installed_mod_import_bootstrap", {
        shouldPrompt: true,
        preview,
      })
      .returns("t_preview_installed_mod_import", preview);
    const store = useInstalledModImportStore();
    await store.bootstrap();
    expect(store.isOpen).toBe(true);
    expect(store.selectedIds).toEqual(["a", "c"]);
    store.dismiss();
    await store.bootstrap();
    expect(store.isOpen).toBe(false);
    await store.loadPreview();
    expect(store.isOpen).toBe(true);
  });

  test("a failed import keeps the dialog open; a failed library read after a good one is ignored", async () => {
    const store = useInstalledModImportStore();
    store.open();
    store.setSelectedIds(["a"]);
    store.toggleSelectedId("c");
    store.toggleSelectedId("a");
    native.fail("t_execute_installed_mod_import", "import error");
    await expect(store.execute()).rejects.toBe("import error");
    expect(store.isOpen).toBe(true);
    native
      .returns("t_execute_installed_mod_import", {
        importedCount: 1,
        skippedDuplicateCount: 0,
        failedCount: 0,
        results: [],
      })
      .fail("t_local_mods_list", "init mods error.");
    await expect(store.execute()).resolves.toMatchObject({ importedCount: 1 });
    expect(native.sent.at(-2)).toEqual({
      name: "t_execute_installed_mod_import",
      args: { selectedIds: ["c"] },
    });
    expect([store.isOpen, store.isLoading]).toEqual([false, false]);
  });
});
