import { createPinia, setActivePinia } from "pinia";
import { setTransport } from "../../frontend/src/api/transport";
import { useSetsStore } from "../../frontend/src/stores/sets";
import { fakeNative, flush, type FakeNative } from "./fake_native";

let native: FakeNative;
beforeEach(() => {
  setActivePinia(createPinia());
  native = fakeNative()
    .returns("t_get_sets", [])
    .on("t_get_set", ({ setId }) => ({
      id: setId,
      name: "UI",
      description: "",
      mods: [{ id: 1 }, { id: 2 }, { id: 1 }],
    }))
    .on("t_get_mod_health", ({ id }) => ({
      mod_id: id,
      status: "installed",
      issues: [],
    }))
    .returns("t_list_pending_operations", [])
    .returns("t_push_mod_to_set", null)
    .returns("t_install_mod", null);
  setTransport(native.invoke);
});
afterEach(() => setTransport(undefined));

describe("sets", () => {
  test("opening a set reads it, then each distinct member's health and the operations at once", async () => {
    native.hold("t_get_mod_health");
    const done = useSetsStore().openSet(5);
    await flush();
    expect(native.names()).toEqual([
      "t_get_set",
      "t_get_mod_health",
      "t_get_mod_health",
      "t_list_pending_operations",
    ]);
    await native.release();
    await done;
  });

  test("adding and installing an empty list send nothing and change nothing", async () => {
    const sets = useSetsStore();
    await sets.addMods(5, []);
    await sets.installMods(5, []);
    expect(native.sent).toEqual([]);
  });

  test("a copy creates the set, then sends every member's push at once, then reads the list", async () => {
    native.returns("t_create_set", 9).hold("t_push_mod_to_set");
    const done = useSetsStore().copy(5, "UI copy", "");
    await flush();
    expect(native.sent.map((s) => [s.name, s.args])).toEqual([
      ["t_create_set", { name: "UI copy", description: "" }],
      ["t_get_set", { setId: 5 }],
      ["t_push_mod_to_set", { setId: 9, modId: 1 }],
      ["t_push_mod_to_set", { setId: 9, modId: 2 }],
      ["t_push_mod_to_set", { setId: 9, modId: 1 }],
    ]);
    await native.release();
    await done;
    expect(native.names().at(-1)).toBe("t_get_sets");
  });

  test("Install All stores its answer for the set; opening the set drops it", async () => {
    const readiness = {
      ready_mod_ids: [1],
      blocked: [{ mod_id: 2, mod_name: "Mod2", issues: [] }],
    };
    native
      .returns("t_install_mods_in_set", readiness)
      .hold("t_install_mods_in_set");
    const sets = useSetsStore();
    const done = sets.installAll(5);
    await flush();
    expect(sets.isInstallingAll(5)).toBe(true);
    await native.release();
    await expect(done).resolves.toEqual(readiness);
    expect(sets.isInstallingAll(5)).toBe(false);
    expect(sets.lastInstallResultBySetId["5"]).toEqual(readiness);
    await sets.installOne(5, 2);
    expect(sets.lastInstallResultBySetId["5"]).toEqual(readiness);
    await sets.openSet(5);
    expect(sets.lastInstallResultBySetId).toEqual({});
  });

  test("a failed Uninstall All still counts down", async () => {
    native.fail("t_uninstall_mods_in_set", "uninstall set error");
    const sets = useSetsStore();
    await expect(sets.uninstallAll(5)).rejects.toBe("uninstall set error");
    expect(sets.isUninstallingAll(5)).toBe(false);
  });

  test("refreshing a set that is not open sends nothing", async () => {
    const sets = useSetsStore();
    await sets.openSet(5);
    native.sent.length = 0;
    await sets.refreshActiveSet(6);
    expect(native.sent).toEqual([]);
  });

  test("installing several stops at the first failure and still reads the open set again", async () => {
    const sets = useSetsStore();
    await sets.openSet(5);
    native.sent.length = 0;
    native.on("t_install_mod", ({ id }) => {
      if (id === 2) throw "install mods error.";
      return null;
    });
    await expect(sets.installMods(5, [1, 2, 3])).rejects.toBe(
      "install mods error.",
    );
    expect(native.sent.map((s) => [s.name, s.args.id ?? s.args.setId])).toEqual(
      [
        ["t_install_mod", 1],
        ["t_install_mod", 2],
        ["t_get_set", 5],
        ["t_get_mod_health", 1],
        ["t_get_mod_health", 2],
        ["t_list_pending_operations", undefined],
      ],
    );
  });

  test("a failed push in the middle of adding stops there and reads nothing again", async () => {
    native.on("t_push_mod_to_set", ({ modId }) => {
      if (modId === 2) throw "push error";
      return null;
    });
    await expect(useSetsStore().addMods(5, [1, 2, 3])).rejects.toBe(
      "push error",
    );
    expect(native.names()).toEqual(["t_push_mod_to_set", "t_push_mod_to_set"]);
  });

  test("a refused reorder reads the sets again from the native side", async () => {
    const sets = useSetsStore();
    native.returns("t_get_sets", [{ id: 1 }, { id: 2 }]);
    await sets.fetchSets();
    native
      .fail("t_reorder_sets", "reorder error")
      .returns("t_get_sets", [{ id: 2 }, { id: 1 }]);
    await expect(sets.reorder([2, 1])).rejects.toBe("reorder error");
    expect(native.names().slice(-2)).toEqual(["t_reorder_sets", "t_get_sets"]);
    expect(sets.sets.map((s) => s.id)).toEqual([2, 1]);
  });

  test("removing the open set closes it", async () => {
    native.returns("t_delete_set", null);
    const sets = useSetsStore();
    await sets.openSet(5);
    await sets.remove(5);
    expect(sets.activeSet).toBeNull();
  });
});
