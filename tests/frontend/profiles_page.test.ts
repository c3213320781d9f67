import { flushPromises } from "@vue/test-utils";
import { createPinia, setActivePinia, type Pinia } from "pinia";
import { setTransport } from "../../frontend/src/api/transport";
import type { GameProfileView } from "../../frontend/src/api/types";
import { setLanguage } from "../../frontend/src/i18n";
import GameProfilesPage from "../../frontend/src/pages/GameProfilesPage.vue";
import { copySource } from "../../frontend/src/stores/copySource";
import { useGameProfilesStore } from "../../frontend/src/stores/gameProfiles";
import { useSettingsStore } from "../../frontend/src/stores/settings";
import { fakeNative, flush, type FakeNative } from "./fake_native";
import { dialogsOf, mountPage } from "./mount_page";

let native: FakeNative;
let pinia: Pinia;

function profile(
  profileId: string,
  fields: Partial<GameProfileView> = {},
): GameProfileView {
  return {
    profileId,
    kind: profileId === "main" ? "main" : "copy",
    name: profileId === "main" ? "7 Days To Die" : profileId,
    gamePath: `D:\\Games\\${profileId}`,
    exePath: `D:\\Games\\${profileId}\\7DaysToDie.exe`,
    modsPath: `D:\\Games\\${profileId}\\Mods`,
    status: "ready",
    active: false,
    ...fields,
  };
}

beforeEach(() => {
  pinia = createPinia();
  setActivePinia(pinia);
  native = fakeNative()
    .returns("t_load_env", "D:\\Games\\main\\7DaysToDie.exe")
    .returns("t_get_main_game_exe_path", "D:\\Games\\main\\7DaysToDie.exe")
    .fail("t_load_kv", "Unable to get data")
    .returns("t_list_game_profiles", [
      profile("main", { active: true }),
      profile("copy-a"),
    ])
    .returns("plugin:dialog|message", null);
  setTransport(native.invoke);
  setLanguage("en");
});
afterEach(() => {
  document.body.innerHTML = "";
  setTransport(undefined);
  setLanguage("zh");
});

const dialogs = () => dialogsOf(native.sent);
const sentOf = (name: string) =>
  native.sent.filter((s) => s.name === name).map((s) => s.args);

// The page as the shell shows it: the list is the one the shell loaded at start.
async function showPage() {
  await useGameProfilesStore().load();
  const page = await mountPage(GameProfilesPage, pinia);
  native.sent.length = 0;
  return page;
}

test.each([
  [
    "the active profile's folder",
    profile("c", { active: true }),
    "",
    "D:\\Games\\c",
  ],
  [
    "no active profile",
    null,
    "C:\\Games\\7DTD\\7DaysToDie.exe",
    "C:\\Games\\7DTD",
  ],
  [
    "an active profile without a folder",
    profile("c", { gamePath: "" }),
    "/g/7DaysToDie.exe",
    "/g",
  ],
  ["a path without separators", null, "7DaysToDie.exe", "7DaysToDie.exe"],
  ["nothing known", null, "", ""],
])("a copy is made from %s", (_, active, exePath, source) => {
  expect(copySource(active, exePath)).toBe(source);
});

describe("game profiles page", () => {
  test("rows show the status word as received; only a copy can be deleted", async () => {
    const page = await showPage();
    const rows = page.findAll("tbody tr");
    expect(rows.map((r) => r.attributes("data-testid"))).toEqual([
      "profile-main",
      "profile-copy-a",
    ]);
    expect(rows[0].find('[data-testid="profile-remove"]').exists()).toBe(false);
    expect(rows[0].find('[data-testid="profile-inspect"]').exists()).toBe(true);
    expect(rows[0].find('[data-testid="profile-open"]').exists()).toBe(true);
    expect(rows[1].find('[data-testid="profile-remove"]').text()).toBe(
      "Delete",
    );
    expect(rows[1].find('[data-testid="profile-status"]').text()).toBe("ready");
    expect(page.find("h1").text()).toBe("Copies");
  });

  test("without any game path the copy stops before the folder picker", async () => {
    native
      .returns("t_load_env", "")
      .returns("t_list_game_profiles", [profile("main", { gamePath: "" })]);
    const page = await showPage();
    await page.find('[data-testid="create-copy"]').trigger("click");
    await flushPromises();
    expect(native.names()).toEqual(
      expect.not.arrayContaining(["plugin:dialog|open"]),
    );
    expect(dialogs()).toEqual([
      [
        "message",
        "error",
        "Game Profiles",
        "Set the current game path before creating a copy.",
      ],
    ]);
  });

  test("a cancelled folder picker sends and shows nothing more", async () => {
    native.returns("plugin:dialog|open", null);
    const page = await showPage();
    await page.find('[data-testid="create-copy"]').trigger("click");
    await flushPromises();
    expect(native.names().at(-1)).toBe("plugin:dialog|open");
    expect(sentOf("plugin:dialog|open")).toEqual([
      { multiple: false, directory: true },
    ]);
    expect(dialogs()).toEqual([]);
    expect(page.find('[data-testid="copy-name"]').exists()).toBe(false);
  });

  test("naming the copy: blanks cannot be confirmed, the name goes trimmed, a second confirm does nothing", async () => {
    native
      .returns("plugin:dialog|open", "/copies")
      .hold("t_create_game_copy")
      .returns("t_create_game_copy", profile("Night"));
    const page = await showPage();
    await page.find('[data-testid="create-copy"]').trigger("click");
    await flushPromises();
    const name = page.find('input[data-testid="copy-name"]');
    const confirm = page.find('[data-testid="copy-confirm"]');
    await name.setValue("   ");
    expect(confirm.attributes("disabled")).toBeDefined();
    await name.setValue("  Night  ");
    await name.trigger("keydown", { key: "Enter" });
    await flushPromises();
    expect(page.find('[data-testid="copy-progress"]').text()).toContain(
      "Creating the copy. This may take a few minutes.",
    );
    expect(name.attributes("disabled")).toBeDefined();
    await confirm.trigger("click");
    await name.trigger("keydown", { key: "Enter" });
    await flushPromises();
    expect(sentOf("t_create_game_copy")).toEqual([
      {
        source: "D:\\Games\\main",
        destRoot: "/copies",
        name: "Night",
        includeMods: false,
      },
    ]);
    await native.release();
    await flushPromises();
    expect(native.names().slice(-2)).toEqual([
      "t_list_game_profiles",
      "plugin:dialog|message",
    ]);
    expect(dialogs().at(-1)).toEqual([
      "message",
      "info",
      "Game Profiles",
      "Game copy created.",
    ]);
    expect(page.find('[data-testid="copy-progress"]').exists()).toBe(false);
  });

  test("a failed copy shows the fixed text with the reason and keeps the dialog and the name", async () => {
    native
      .returns("plugin:dialog|open", ["/copies"])
      .fail(
        "t_create_game_copy",
        "invalid target: /copies/Night already exists",
      );
    const page = await showPage();
    await page.find('[data-testid="create-copy"]').trigger("click");
    await flushPromises();
    const name = page.find('input[data-testid="copy-name"]');
    await name.setValue("Night");
    await page.find('[data-testid="copy-confirm"]').trigger("click");
    await flushPromises();
    expect(dialogs()).toEqual([
      [
        "message",
        "error",
        "Game Profiles",
        "Game copy creation failed.\ninvalid target: /copies/Night already exists",
      ],
    ]);
    expect((name.element as HTMLInputElement).value).toBe("Night");
    expect(name.isVisible()).toBe(true);
    expect(native.names()).toEqual(
      expect.not.arrayContaining(["t_list_game_profiles"]),
    );
  });

  test("inspecting shows the answered status word untranslated, or the failure with its reason", async () => {
    native.returns(
      "t_inspect_game_profile",
      profile("copy-a", { status: "missing" }),
    );
    const page = await showPage();
    await page
      .find('[data-testid="profile-copy-a"] [data-testid="profile-inspect"]')
      .trigger("click");
    await flushPromises();
    expect(sentOf("t_inspect_game_profile")).toEqual([{ profileId: "copy-a" }]);
    expect(dialogs()).toEqual([
      [
        "message",
        "info",
        "Game Profiles",
        "Inspection complete. Current status: missing.",
      ],
    ]);

    native.fail("t_inspect_game_profile", "Game profile not found: copy-a");
    await page
      .find('[data-testid="profile-copy-a"] [data-testid="profile-inspect"]')
      .trigger("click");
    await flushPromises();
    expect(dialogs().at(-1)).toEqual([
      "message",
      "error",
      "Game Profiles",
      "Game copy inspection failed.\nGame profile not found: copy-a",
    ]);
  });

  test("deleting asks first; declined sends nothing, agreed deletes the files, a failure says why", async () => {
    native
      .returns("plugin:dialog|confirm", false)
      .returns("t_remove_game_profile", null);
    const page = await showPage();
    const remove = page.find(
      '[data-testid="profile-copy-a"] [data-testid="profile-remove"]',
    );
    await remove.trigger("click");
    await flushPromises();
    expect(dialogs()).toEqual([
      [
        "confirm",
        "warning",
        "Game Profiles",
        "Delete this copy? This will delete the copy directory on disk and cannot be undone.",
      ],
    ]);
    expect(native.names()).toEqual(
      expect.not.arrayContaining(["t_remove_game_profile"]),
    );

    native.returns("plugin:dialog|confirm", true);
    await remove.trigger("click");
    await flushPromises();
    expect(sentOf("t_remove_game_profile")).toEqual([
      { profileId: "copy-a", deleteFiles: true },
    ]);
    expect(native.names().at(-1)).toBe("t_list_game_profiles");

    native.fail(
      "t_remove_game_profile",
      "delete refused: /copies/x has no managed-copy marker",
    );
    await remove.trigger("click");
    await flushPromises();
    expect(dialogs().at(-1)).toEqual([
      "message",
      "error",
      "Game Profiles",
      "Deletion Failed\ndelete refused: /copies/x has no managed-copy marker",
    ]);
  });

  test("Inspect, Delete and Create Copy wait for their command: a double click sends one", async () => {
    native
      .returns("t_inspect_game_profile", profile("copy-a"))
      .returns("t_remove_game_profile", null)
      .returns("plugin:dialog|confirm", true)
      .returns("plugin:dialog|open", null)
      .hold("t_inspect_game_profile")
      .hold("plugin:dialog|confirm")
      .hold("plugin:dialog|open");
    const page = await showPage();
    const button = (testId: string) =>
      page.find(`[data-testid="profile-copy-a"] [data-testid="${testId}"]`);
    const disabled = (testId: string) =>
      button(testId).attributes("disabled") !== undefined;

    await button("profile-inspect").trigger("click");
    await button("profile-inspect").trigger("click");
    expect(sentOf("t_inspect_game_profile")).toHaveLength(1);
    expect([disabled("profile-inspect"), disabled("profile-remove")]).toEqual([
      true,
      true,
    ]);
    await native.release("t_inspect_game_profile");
    expect(disabled("profile-inspect")).toBe(false);

    // Delete waits through its question as well.
    await button("profile-remove").trigger("click");
    await button("profile-remove").trigger("click");
    expect(sentOf("plugin:dialog|confirm")).toHaveLength(1);
    expect(disabled("profile-remove")).toBe(true);
    await native.release("plugin:dialog|confirm");
    expect(sentOf("t_remove_game_profile")).toHaveLength(1);

    const create = page.find('[data-testid="create-copy"]');
    await create.trigger("click");
    await flushPromises();
    await create.trigger("click");
    await flushPromises();
    expect(sentOf("plugin:dialog|open")).toHaveLength(1);
    expect(create.attributes("disabled")).toBeDefined();
    await native.release("plugin:dialog|open");
    expect(create.attributes("disabled")).toBeUndefined();
  });

  test("deleting the active copy reads the library and the settings of the profile now active; deleting another copy does not", async () => {
    const copyExe = "D:\\Games\\copy-a\\7DaysToDie.exe";
    const mainExe = "D:\\Games\\main\\7DaysToDie.exe";
    native
      .returns("t_list_game_profiles", [
        profile("main"),
        profile("copy-a", { active: true }),
        profile("copy-b"),
      ])
      .returns("t_load_env", copyExe)
      .returns("plugin:dialog|confirm", true)
      .returns("t_remove_game_profile", null)
      .returns("t_local_mods_list", [])
      .returns("t_list_pending_operations", []);
    const settings = useSettingsStore();
    await settings.load();
    const page = await showPage();
    const remove = (id: string) =>
      page
        .find(`[data-testid="profile-${id}"] [data-testid="profile-remove"]`)
        .trigger("click");

    native.returns("t_list_game_profiles", [
      profile("main"),
      profile("copy-a", { active: true }),
    ]);
    await remove("copy-b");
    await flushPromises();
    expect(native.names()).toEqual([
      "plugin:dialog|confirm",
      "t_remove_game_profile",
      "t_list_game_profiles",
    ]);

    native.sent.length = 0;
    native
      .returns("t_list_game_profiles", [profile("main", { active: true })])
      .returns("t_load_env", mainExe);
    await remove("copy-a");
    await flush();
    expect(native.names().slice(0, 6)).toEqual([
      "plugin:dialog|confirm",
      "t_remove_game_profile",
      "t_list_game_profiles",
      "t_local_mods_list",
      "t_list_pending_operations",
      "t_load_env",
    ]);
    expect(settings.exePath).toBe(mainExe);
    expect(dialogs()).toHaveLength(1);
  });

  test("Open Folder opens the row's game folder, and says why when it cannot", async () => {
    native.fail("t_open_file_exploer", "No such directory");
    const page = await showPage();
    await page
      .find('[data-testid="profile-copy-a"] [data-testid="profile-open"]')
      .trigger("click");
    await flushPromises();
    expect(sentOf("t_open_file_exploer")).toEqual([
      { dir: "D:\\Games\\copy-a" },
    ]);
    expect(dialogs()).toEqual([
      [
        "message",
        "error",
        "Game Profiles",
        "Could not open the folder. Make sure the directory exists.\nNo such directory",
      ],
    ]);
  });
});
