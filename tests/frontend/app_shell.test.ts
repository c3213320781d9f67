import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia } from "pinia";
import App from "../../frontend/src/App.vue";
import { setTransport } from "../../frontend/src/api/transport";
import type { GameProfileView } from "../../frontend/src/api/types";
import { i18n } from "../../frontend/src/i18n";
import zh from "../../frontend/src/i18n/zh";
import { installKit } from "../../frontend/src/ui/kit";
import { fakeNative, flush, type FakeNative } from "./fake_native";

let native: FakeNative;
let app: VueWrapper | undefined;
afterEach(() => {
  app?.unmount();
  app = undefined;
  setTransport(undefined);
});

const profile = (
  profileId: string,
  name: string,
  active: boolean,
): GameProfileView => ({
  profileId,
  kind: profileId === "main" ? "main" : "copy",
  name,
  gamePath: `/games/${name}`,
  exePath: `/games/${name}/7DaysToDie.exe`,
  modsPath: `/games/${name}/Mods`,
  status: "ready",
  active,
});

// A native side with an empty library, the given settings and profiles; every command the shell
// may send has an answer.
function world(
  kv: Record<string, string> = {},
  profiles = [profile("main", "7 Days To Die", true)],
  exePath = "/games/7 Days To Die/7DaysToDie.exe",
) {
  native = fakeNative()
    .returns("t_local_mods_list", [])
    .returns("t_get_sets", [])
    .returns("t_list_pending_operations", [])
    .returns("t_load_env", exePath)
    .returns("t_get_main_game_exe_path", exePath)
    .on("t_load_kv", ({ k }) => {
      if (!(String(k) in kv)) throw `Key '${String(k)}' not found`;
      return kv[String(k)];
    })
    .returns("t_save_kv", null)
    .returns("t_get_installed_mod_import_bootstrap", {
      shouldPrompt: false,
      databaseModCount: 0,
      preview: null,
      previewScanError: null,
    })
    .returns("t_list_game_profiles", profiles)
    .returns("t_set_active_game_profile", null)
    .returns("plugin:app|version", "1.2.7")
    .returns("plugin:dialog|message", null)
    .returns("t_launch_game_steam", null)
    .returns("t_open_exe", null);
  setTransport(native.invoke);
  return native;
}

async function start() {
  app = mount(App, {
    global: { plugins: [createPinia(), i18n, { install: installKit }] },
  });
  await flushPromises();
  await flush();
  return app;
}

const launchControls = (w: VueWrapper) => [
  w.get("[data-testid=launch-select]").attributes("disabled") !== undefined,
  w.get("[data-testid=open-game]").attributes("disabled") !== undefined,
];
const messages = () =>
  native.sent.filter((s) => s.name === "plugin:dialog|message");

test("the launch controls wait for the first settings load and are enabled even when every read fails", async () => {
  world().hold("t_load_env");
  const w = await start();
  expect(launchControls(w)).toEqual([true, true]);
  expect(w.get("footer").text()).toBe("brindlow v-");
  native
    .fail("t_load_env", "db locked")
    .fail("t_get_main_game_exe_path", "db locked")
    .fail("t_load_kv", "db locked");
  await native.release();
  await flushPromises();
  expect(launchControls(w)).toEqual([false, false]);
  expect(
    (w.get("[data-testid=launch-select]").element as HTMLSelectElement).value,
  ).toBe("steam");
  expect(w.get("footer").text()).toBe("brindlow v1.2.7");
});

test("Open Game through Steam needs no game path and is disabled until the launch has answered", async () => {
  world({}, [profile("main", "7 Days To Die", false)], "").hold(
    "t_launch_game_steam",
  );
  const w = await start();
  const button = w.get("[data-testid=open-game]");
  await button.trigger("click");
  await button.trigger("click");
  await flushPromises();
  expect(native.names().filter((n) => n === "t_launch_game_steam")).toEqual([
    "t_launch_game_steam",
  ]);
  expect(button.attributes("disabled")).toBeDefined();
  await native.release("t_launch_game_steam");
  expect(button.attributes("disabled")).toBeUndefined();
  expect(messages()).toEqual([]);
});

test("a direct start with a blank game path asks for the path and sends nothing", async () => {
  world({ launch_preference: "exe" }, undefined, "  ");
  const w = await start();
  await w.get("[data-testid=open-game]").trigger("click");
  await flush();
  expect(native.names().includes("t_open_exe")).toBe(false);
  expect(messages().map((m) => m.args)).toEqual([
    {
      message: zh.mymods.dialog.please_configure_game_path_first,
      title: "失败",
      kind: "error",
    },
  ]);
});

test("a failed direct start shows Failed with the native text under it", async () => {
  world({ launch_preference: "exe" }).fail("t_open_exe", "exe open error");
  const w = await start();
  await w.get("[data-testid=open-game]").trigger("click");
  await flush();
  expect(native.sent.find((s) => s.name === "t_open_exe")?.args).toEqual({
    exePath: "/games/7 Days To Die/7DaysToDie.exe",
  });
  expect(messages().map((m) => m.args)).toEqual([
    { message: "失败\nexe open error", title: "失败", kind: "error" },
  ]);
});

test("with no active profile the select shows the main game; a switch reloads the profiles, the library and the settings in turn", async () => {
  const profiles = [
    profile("main", "7 Days To Die", false),
    profile("copy-1", "Copy A", false),
  ];
  world({}, profiles);
  const w = await start();
  const select = w.get("[data-testid=profile-select]")
    .element as HTMLSelectElement;
  expect(select.value).toBe("main");
  native.sent.length = 0;
  native.returns("t_list_game_profiles", [
    profiles[0],
    { ...profiles[1], active: true },
  ]);
  await w.get("[data-testid=profile-select]").setValue("copy-1");
  await flush();
  const names = native.names();
  expect(names.slice(0, 3)).toEqual([
    "t_set_active_game_profile",
    "t_list_game_profiles",
    "t_local_mods_list",
  ]);
  expect(names.indexOf("t_load_env")).toBeGreaterThan(
    names.indexOf("t_list_pending_operations"),
  );
  expect(native.sent[0].args).toEqual({ profileId: "copy-1" });
  expect(select.value).toBe("copy-1");
});

test("a refused profile switch shows Failed with its reason, skips the reloads and keeps the select on the active profile", async () => {
  world({}, [
    profile("main", "7 Days To Die", true),
    profile("copy-1", "Copy A", false),
  ]).fail("t_set_active_game_profile", "Game profile not found");
  const w = await start();
  native.sent.length = 0;
  await w.get("[data-testid=profile-select]").setValue("copy-1");
  await flush();
  expect(native.names()).toEqual([
    "t_set_active_game_profile",
    "plugin:dialog|message",
  ]);
  expect(messages()[0].args.message).toBe("失败\nGame profile not found");
  expect(
    (w.get("[data-testid=profile-select]").element as HTMLSelectElement).value,
  ).toBe("main");
});

test("a refused launch preference keeps the select on the stored one", async () => {
  world().fail("t_save_kv", "disk full");
  const w = await start();
  await w.get("[data-testid=launch-select]").setValue("exe");
  await flush();
  expect(
    (w.get("[data-testid=launch-select]").element as HTMLSelectElement).value,
  ).toBe("steam");
  expect(messages().map((m) => [m.args.title, m.args.message])).toEqual([
    ["失败", "失败\ndisk full"],
  ]);
});

test("the sets page reads the sets each time it is shown", async () => {
  world().returns("t_get_sets", [
    { id: 1, name: "Pack", description: "", mods: [] },
  ]);
  const w = await start();
  native.sent.length = 0;
  await w.get("[data-testid=subtab-2]").trigger("click");
  await flush();
  expect(native.names()).toEqual(["t_get_sets"]);
  await w.get("[data-testid=subtab-1]").trigger("click");
  await flush();
  native.sent.length = 0;
  await w.get("[data-testid=subtab-2]").trigger("click");
  await flush();
  expect(native.names()).toEqual(["t_get_sets"]);
  expect(w.find("[data-testid=set-row-1]").exists()).toBe(true);
});

test("each sub-tab creates its page when shown; coming back to the mods page loads the library again", async () => {
  world();
  const w = await start();
  expect(native.names().filter((n) => n === "t_local_mods_list")).toHaveLength(
    1,
  );
  await w.get("[data-testid=subtab-2]").trigger("click");
  expect(w.find("[data-page=sets]").exists()).toBe(true);
  await w.get("[data-testid=tab-about]").trigger("click");
  expect(w.find("[data-testid=subtab-1]").exists()).toBe(false);
  expect(w.find("[data-testid=about-page]").exists()).toBe(true);
  await w.get("[data-testid=tab-main]").trigger("click");
  expect(w.find("[data-page=sets]").exists()).toBe(true);
  await w.get("[data-testid=subtab-1]").trigger("click");
  await flush();
  expect(native.names().filter((n) => n === "t_local_mods_list")).toHaveLength(
    2,
  );
  expect(w.get("[data-testid=subtab-1]").classes()).toContain("btn-primary");
});

test("a page switched to opens at its top, whichever tab or sub-tab was scrolled before", async () => {
  world();
  const w = await start();
  const area = w.get("[data-testid=page-area]").element as HTMLElement;
  for (const target of [
    "[data-testid=subtab-2]",
    "[data-testid=tab-settings]",
    "[data-testid=tab-main]",
    "[data-testid=subtab-3]",
  ]) {
    area.scrollTop = 400;
    expect(area.scrollTop).toBe(400);
    await w.get(target).trigger("click");
    await flush();
    expect(area.scrollTop, target).toBe(0);
  }
});
