import { flushPromises } from "@vue/test-utils";
import { createPinia, setActivePinia, type Pinia } from "pinia";
import { setTransport } from "../../frontend/src/api/transport";
import type { LibraryMigrationPreview } from "../../frontend/src/api/types";
import { i18n, setLanguage } from "../../frontend/src/i18n";
import SettingsPage from "../../frontend/src/pages/SettingsPage.vue";
import { fakeNative, type FakeNative } from "./fake_native";
import { dialogsOf, mountPage } from "./mount_page";

let native: FakeNative;
let pinia: Pinia;
let kv: Record<string, string>;

beforeEach(() => {
  pinia = createPinia();
  setActivePinia(pinia);
  kv = { language: "en" };
  native = fakeNative()
    .returns("t_load_env", "D:\\Games\\7DTD\\7DaysToDie.exe")
    .returns("t_get_main_game_exe_path", "D:\\Games\\7DTD\\7DaysToDie.exe")
    .on("t_load_kv", ({ k }) => {
      const key = String(k);
      if (!(key in kv)) throw `Unable to get data: ${key}`;
      return kv[key];
    })
    .on("t_save_kv", ({ k, v }) => {
      kv[String(k)] = String(v);
      return null;
    })
    .returns("t_set_exe_path", null)
    .returns("plugin:app|version", "1.2.7")
    .returns("plugin:updater|check", null)
    .returns("plugin:dialog|message", null);
  setTransport(native.invoke);
});
afterEach(() => {
  document.body.innerHTML = "";
  setTransport(undefined);
  setLanguage("zh");
});

const dialogs = () => dialogsOf(native.sent);
const sentOf = (name: string) =>
  native.sent.filter((s) => s.name === name).map((s) => s.args);

const move = (modId: number) => ({
  modId,
  sourceDir: `/lib/old/mod${modId}`,
  destinationDir: `/lib/new/mod${modId}`,
});
function preview(
  candidates: number[],
  conflicts: number[],
): LibraryMigrationPreview {
  return {
    currentRoot: "/lib/old",
    destinationRoot: "/lib/new-resolved",
    candidates: candidates.map(move),
    conflicts: conflicts.map(move),
    excludedModIds: [],
    hasTempDir: false,
  };
}
const result = (moved: number[], skipped: number[]) => ({
  newLibraryRoot: "/lib/new-resolved",
  movedModIds: moved,
  skippedModIds: skipped,
});

describe("settings page", () => {
  test("each showing loads settings, version and promotion at once; the update question comes once", async () => {
    native.hold("t_load_env").returns("plugin:updater|check", {
      available: true,
      version: "1.2.8",
      rid: 1,
    });
    native.returns("plugin:dialog|confirm", false);
    const first = await mountPage(SettingsPage, pinia);
    expect(native.names()).toEqual([
      "t_load_env",
      "plugin:app|version",
      "t_load_kv",
    ]);
    expect(native.sent[2].args).toEqual({ k: "promo_server_hide_until" });
    expect(i18n.global.locale.value).toBe("zh");
    await native.release();
    await flushPromises();
    expect(i18n.global.locale.value).toBe("en");
    expect(first.find("h1").text()).toBe("Settings");
    expect(dialogs()).toEqual([
      [
        "confirm",
        "info",
        "Update",
        "New version found: v1.2.8. Download and install now?",
      ],
    ]);
    expect(first.find('[data-testid="update-status"]').text()).toBe(
      "Cancelled",
    );
    first.unmount();

    const second = await mountPage(SettingsPage, pinia);
    await native.release();
    await flushPromises();
    expect(native.names().filter((n) => n === "t_load_env")).toHaveLength(2);
    expect(
      native.names().filter((n) => n === "plugin:updater|check"),
    ).toHaveLength(1);
    expect(
      native.names().filter((n) => n === "plugin:app|version"),
    ).toHaveLength(1);
    expect(dialogs()).toHaveLength(1);
    expect(second.find('[data-testid="app-version"]').text()).toBe(
      "Version: 1.2.7",
    );
  });

  test("a language chosen on the page applies at once and is stored", async () => {
    const page = await mountPage(SettingsPage, pinia);
    await page.find('[data-testid="language"]').setValue("zh");
    await flushPromises();
    expect(page.find("h1").text()).toBe("设置");
    expect(kv.language).toBe("zh");
    await page.find('[data-testid="close-action"]').setValue("quit");
    await flushPromises();
    expect(kv.close_action).toBe("quit");
  });

  test("the game path: an edit is sent as typed, the picker asks for one executable", async () => {
    const page = await mountPage(SettingsPage, pinia);
    const field = page.find('[data-testid="exe-path"]');
    expect((field.element as HTMLInputElement).value).toBe(
      "D:\\Games\\7DTD\\7DaysToDie.exe",
    );
    await field.setValue("  E:\\7DTD\\7DaysToDie.exe "); // types, then commits with "change"
    await flushPromises();
    expect(sentOf("t_set_exe_path")).toEqual([
      { exePath: "  E:\\7DTD\\7DaysToDie.exe " },
    ]);

    native.returns("plugin:dialog|open", null);
    await page.find('[data-testid="manual-select"]').trigger("click");
    await flushPromises();
    native.returns("plugin:dialog|open", "F:\\7DTD\\7DaysToDie.exe");
    await page.find('[data-testid="manual-select"]').trigger("click");
    await flushPromises();
    expect(sentOf("plugin:dialog|open")[0]).toEqual({
      multiple: false,
      directory: false,
      filters: [{ name: "Executable", extensions: ["exe"] }],
    });
    expect(sentOf("t_set_exe_path")).toHaveLength(2);
    expect(sentOf("t_set_exe_path")[1]).toEqual({
      exePath: "F:\\7DTD\\7DaysToDie.exe",
    });
    expect((field.element as HTMLInputElement).value).toBe(
      "F:\\7DTD\\7DaysToDie.exe",
    );
  });

  test("a refused setting says why under its fixed text and shows the stored value again", async () => {
    const stored = "D:\\Games\\7DTD\\7DaysToDie.exe";
    native
      .fail("t_set_exe_path", "Executable not found: E:\\none.exe")
      .fail("t_find_env", "7 Days to Die was not found")
      .returns("plugin:dialog|open", "/srv/library");
    const page = await mountPage(SettingsPage, pinia);
    const field = () =>
      page.find('[data-testid="exe-path"]').element as HTMLInputElement;
    const select = (testId: string) =>
      (page.find(`[data-testid="${testId}"]`).element as HTMLSelectElement)
        .value;
    const lastMessage = () => dialogs().at(-1)?.slice(1);

    // The game path by typing, then by search: the field shows the stored path again.
    await page.find('[data-testid="exe-path"]').setValue("E:\\none.exe");
    await flushPromises();
    expect(lastMessage()).toEqual([
      "error",
      "Failed",
      "Could not set the game path.\nExecutable not found: E:\\none.exe",
    ]);
    expect(field().value).toBe(stored);
    await page.find('[data-testid="auto-search"]').trigger("click");
    await flushPromises();
    expect(lastMessage()).toEqual([
      "error",
      "Failed",
      "Could not find the game automatically.\n7 Days to Die was not found",
    ]);
    expect(field().value).toBe(stored);

    // Every other setting is written with t_save_kv.
    native.fail("t_save_kv", "attempt to write a readonly database");
    await page.find('[data-testid="library-choose"]').trigger("click");
    await flushPromises();
    expect(lastMessage()).toEqual([
      "error",
      "Failed",
      "Could not change the mod library path.\nattempt to write a readonly database",
    ]);
    expect(
      (page.find('[data-testid="library-path"]').element as HTMLInputElement)
        .value,
    ).toBe("D:/Brindlow/Library");
    await page.find('[data-testid="library-reset"]').trigger("click");
    await flushPromises();
    expect(dialogs()).toHaveLength(4);
    await page.find('[data-testid="language"]').setValue("zh");
    await flushPromises();
    expect(lastMessage()).toEqual([
      "error",
      "Failed",
      "Could not save the setting.\nattempt to write a readonly database",
    ]);
    expect(select("language")).toBe("en");
    expect(page.find("h1").text()).toBe("Settings");
    await page.find('[data-testid="close-action"]').setValue("quit");
    await flushPromises();
    expect(dialogs()).toHaveLength(6);
    expect(select("close-action")).toBe("hide_to_tray");
  });

  test("the library line: derived, then chosen, and '-' when nothing is known", async () => {
    const page = await mountPage(SettingsPage, pinia);
    const pathField = () =>
      (page.find('[data-testid="library-path"]').element as HTMLInputElement)
        .value;
    const source = () =>
      page.find('[data-testid="library-source"]').element.textContent;
    expect(pathField()).toBe("D:/Brindlow/Library");
    expect(source()).toBe(
      "Current source:  Default (same drive as the mian game)",
    );
    native.returns("plugin:dialog|open", "/srv/library");
    await page.find('[data-testid="library-choose"]').trigger("click");
    await flushPromises();
    expect(kv.library_path).toBe("/srv/library");
    expect(pathField()).toBe("/srv/library");
    expect(source()).toBe("Current source:  Manual override");
    expect(native.names()).toEqual(
      expect.not.arrayContaining(["t_preview_library_migration"]),
    );

    await page.find('[data-testid="library-reset"]').trigger("click");
    await flushPromises();
    expect(kv.library_path).toBe("");
    expect(pathField()).toBe("D:/Brindlow/Library");
  });

  test("a Linux main game has no default library: the line says unavailable", async () => {
    native
      .returns("t_load_env", "/games/7DaysToDie.exe")
      .returns("t_get_main_game_exe_path", "/games/7DaysToDie.exe");
    const page = await mountPage(SettingsPage, pinia);
    expect(
      (page.find('[data-testid="library-path"]').element as HTMLInputElement)
        .value,
    ).toBe("-");
    expect(page.find('[data-testid="library-source"]').text()).toBe(
      "Current source:  Unavailable",
    );
  });
});

describe("moving the library", () => {
  async function migrate(answers: { preview: unknown; confirm?: boolean }) {
    native
      .returns("plugin:dialog|open", "/lib/new")
      .on("t_preview_library_migration", () => {
        if (typeof answers.preview === "string") throw answers.preview;
        return answers.preview;
      })
      .returns("plugin:dialog|confirm", answers.confirm ?? false);
    const page = await mountPage(SettingsPage, pinia);
    await page.find('[data-testid="library-migrate"]').trigger("click");
    await flushPromises();
    return page;
  }

  test("a library without managed mods only asks to switch the folder", async () => {
    await migrate({ preview: preview([], []), confirm: true });
    expect(sentOf("t_preview_library_migration")).toEqual([
      { destinationRoot: "/lib/new" },
    ]);
    expect(dialogs()).toEqual([
      [
        "confirm",
        "info",
        "Migrate Existing Mod Library",
        "No managed mods are available to migrate from the current library root. Switch the mod library path only?",
      ],
    ]);
    expect(kv.library_path).toBe("/lib/new");
    expect(native.names()).toEqual(
      expect.not.arrayContaining(["t_execute_library_migration"]),
    );
  });

  test("three mods without conflicts are moved after one question, with no decisions", async () => {
    native.returns("t_execute_library_migration", result([1, 2, 3], []));
    await migrate({ preview: preview([1, 2, 3], []), confirm: true });
    expect(sentOf("t_execute_library_migration")).toEqual([
      { destinationRoot: "/lib/new", decisions: {} },
    ]);
    expect(dialogs()).toEqual([
      [
        "confirm",
        "info",
        "Migrate Existing Mod Library",
        "This will migrate 3 managed mods with 0 conflicts.",
      ],
      [
        "message",
        "info",
        "Migrate Existing Mod Library",
        "Migration complete: moved 3, skipped 0.\nThe old mod library root was not deleted automatically. Please review it manually.",
      ],
    ]);
  });

  test("a refused destination shows the fixed text with the command's reason", async () => {
    await migrate({
      preview: "Migration destination cannot be the current library root",
    });
    expect(dialogs()).toEqual([
      [
        "message",
        "error",
        "Migrate Existing Mod Library",
        "The selected migration destination is invalid.\nMigration destination cannot be the current library root",
      ],
    ]);
  });

  test("conflicts start at skip, each decision is sent by mod id, a failure keeps the dialog", async () => {
    native.fail(
      "t_execute_library_migration",
      "Failed to copy /lib/old/mod2: disk full",
    );
    const page = await migrate({ preview: preview([1, 2, 3], [2, 3]) });
    const conflicts = page.findAll('[data-testid^="migration-conflict-"]');
    expect(conflicts.map((c) => c.attributes("data-testid"))).toEqual([
      "migration-conflict-2",
      "migration-conflict-3",
    ]);
    expect(conflicts[0].text()).toContain("#2");
    expect(conflicts[0].text()).toContain("→ /lib/new/mod2");
    expect(page.text()).toContain(
      "This will migrate 3 managed mods with 2 conflicts.",
    );
    const decision = page.find('[data-testid="migration-decision-3"]');
    expect((decision.element as HTMLSelectElement).value).toBe("skip");
    await decision.setValue("overwrite");
    await page.find('[data-testid="migration-confirm"]').trigger("click");
    await flushPromises();
    expect(sentOf("t_execute_library_migration")).toEqual([
      {
        destinationRoot: "/lib/new-resolved",
        decisions: { "2": "skip", "3": "overwrite" },
      },
    ]);
    expect(dialogs().at(-1)).toEqual([
      "message",
      "error",
      "Migrate Existing Mod Library",
      "Failed\nFailed to copy /lib/old/mod2: disk full",
    ]);
    expect(page.find('[data-testid="migration-conflicts"]').isVisible()).toBe(
      true,
    );
    expect((decision.element as HTMLSelectElement).value).toBe("overwrite");

    native.returns("t_execute_library_migration", result([1, 3], [2]));
    await page.find('[data-testid="migration-confirm"]').trigger("click");
    await flushPromises();
    expect(dialogs().at(-1)?.[3]).toMatch(
      /^Migration complete: moved 2, skipped 1\.\n/,
    );
    expect(kv.library_path).toBeUndefined(); // the native side stores the new root itself
    expect(
      (page.find('[data-testid="library-path"]').element as HTMLInputElement)
        .value,
    ).toBe("/lib/new-resolved");
  });
});
