import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia } from "pinia";
import { defineComponent, h } from "vue";
import { ElDialog } from "element-plus";
import { setTransport } from "../../frontend/src/api/transport";
import type { ModHealth, ModRecord } from "../../frontend/src/api/types";
import { i18n } from "../../frontend/src/i18n";
import ModsPage from "../../frontend/src/pages/ModsPage.vue";
import { useHealthLookups } from "../../frontend/src/components/mods/modView";
import { useModsStore } from "../../frontend/src/stores/mods";
import { useSetsStore } from "../../frontend/src/stores/sets";
import { installKit } from "../../frontend/src/ui/kit";
import { fakeNative, flush, type FakeNative } from "./fake_native";

afterEach(() => setTransport(undefined));

const hostile = "<img src=x onerror=alert(1)><b>Alpha</b>";

test("the mods page reads the library and the sets when created and shows names as text", async () => {
  const native = fakeNative()
    .returns("t_local_mods_list", [
      { id: 1, name: hostile, display_name: "", nickname: "", installed: true },
      {
        id: 2,
        name: "Beta",
        display_name: "Beta Mod",
        nickname: "",
        installed: false,
      },
    ])
    .returns("t_get_sets", [])
    .on("t_get_mod_health", ({ id }) => ({
      mod_id: id,
      status: "installed",
      issues: [],
    }))
    .returns("t_list_pending_operations", []);
  setTransport(native.invoke);
  const page = mount(ModsPage, {
    props: { showIcon: true },
    global: { plugins: [createPinia(), i18n, { install: installKit }] },
  });
  await flushPromises();
  expect(native.names().slice(0, 2)).toEqual([
    "t_local_mods_list",
    "t_get_sets",
  ]);
  const rows = page.findAll("[data-drag-id]");
  expect(rows.map((r) => r.attributes("data-drag-id"))).toEqual(["1", "2"]);
  expect(rows[0].text()).toContain(hostile);
  expect(rows[0].find("img").exists()).toBe(false);
  expect(rows[1].text()).toContain("Beta Mod");
  expect(rows[1].text()).toContain("未安装");
  page.unmount();
});

test("the kit's dialog shows its title and body as text, with the kit's own parts", async () => {
  const Shown = defineComponent(
    () => () =>
      h(
        ElDialog,
        { modelValue: true, title: hostile, appendToBody: false },
        () => hostile,
      ),
  );
  const wrapper = mount(Shown, {
    global: { plugins: [{ install: installKit }] },
    attachTo: document.body,
  });
  await flushPromises();
  const dialog = wrapper.find(".el-dialog");
  expect(dialog.exists()).toBe(true);
  expect(dialog.find(".el-dialog__title").text()).toBe(hostile);
  expect(dialog.find("img").exists()).toBe(false);
  wrapper.unmount();
});

// ---- the page's actions against a fake native side -----------------------------------------

const record = (id: number, over: Partial<ModRecord> = {}): ModRecord => ({
  id,
  name: `Mod${id}`,
  display_name: `Mod ${id}`,
  description: "",
  author: "kelmarro",
  version: "1.0",
  local_path: `/library/Mod${id}_1.0`,
  installed_path: "",
  installed: false,
  nickname: "",
  ...over,
});

// A library and its health reports; confirmations answer yes; every action command succeeds
// unless a test says otherwise.
function library(mods: ModRecord[], health: Record<number, ModHealth> = {}) {
  const native = fakeNative()
    .returns("t_local_mods_list", mods)
    .returns("t_get_sets", [])
    .on("t_get_mod_by_id", ({ id }) => mods.find((m) => m.id === id))
    .on(
      "t_get_mod_health",
      ({ id }) =>
        health[Number(id)] ?? {
          mod_id: id,
          status: "not_installed",
          issues: [],
        },
    )
    .returns("t_list_pending_operations", [])
    .returns("plugin:dialog|confirm", true)
    .returns("plugin:dialog|message", null);
  for (const name of [
    "t_install_mod",
    "t_uninstall_mod",
    "t_unresolve_mod",
    "t_set_mod_nickname",
    "t_open_file_exploer",
    "t_push_mod_to_set",
    "t_reorder_mods",
    "t_resume_operation",
    "t_rollback_operation",
    "t_acknowledge_inconsistency",
  ])
    native.returns(name, null);
  setTransport(native.invoke);
  return native;
}

let page: VueWrapper | undefined;
afterEach(() => {
  page?.unmount();
  page = undefined;
  i18n.global.locale.value = "zh";
  document.body.innerHTML = "";
});

async function showPage() {
  i18n.global.locale.value = "en";
  page = mount(ModsPage, {
    props: { showIcon: true },
    global: { plugins: [createPinia(), i18n, { install: installKit }] },
    attachTo: document.body,
  });
  await flush();
  return page;
}

const card = (id: number) => page!.get(`[data-testid=mod-${id}]`);
const messageArgs = (native: FakeNative) =>
  native.sent
    .filter((s) => s.name === "plugin:dialog|message")
    .map((s) => s.args);

async function chooseMenu(id: number, key: string) {
  await card(id).get("[data-testid=more-menu]").trigger("click");
  await flushPromises();
  // The menu lives under the document's body.
  document
    .querySelector<HTMLElement>(`[role=menu] [data-menu-key=${key}]`)!
    .click();
  await flush();
}

const issue = (type: string) => ({
  issue_type: type,
  mod_id: 1,
  operation_id: null,
  summary: type,
  details: "",
  recommended_actions: [],
  detected_at: "",
});

test("health badges: none for a plain uninstalled mod, ghost with a count, Healthy without a Health item", async () => {
  library([record(1), record(2), record(3, { installed: true })], {
    2: {
      mod_id: 2,
      status: "not_installed",
      issues: [issue("staging_leftover"), issue("target_exists")],
    },
    3: { mod_id: 3, status: "installed", issues: [] },
  });
  await showPage();
  expect(card(1).find("[data-field=health]").exists()).toBe(false);
  const ghost = card(2).findAll("[data-field=health] .badge");
  expect(ghost.map((b) => b.text())).toEqual(["Not installed", "2 issues"]);
  expect(ghost[0].classes()).toContain("badge-ghost");
  expect(card(3).get("[data-field=health]").text()).toBe("Healthy");
  await card(3).get("[data-testid=more-menu]").trigger("click");
  await flushPromises();
  expect(
    [...document.querySelectorAll<HTMLElement>("[role=menuitem]")].map(
      (i) => i.dataset.menuKey,
    ),
  ).toEqual(["rename", "add-to-set", "clear"]);
});

test("a card's title is the custom name, else the display name, else the name when both are blank", async () => {
  library([
    record(1, { nickname: "Quick Loot", display_name: "Beta Bags" }),
    record(2, { display_name: "Beta Bags" }),
    record(3, { name: "NoDisplayName", display_name: "" }),
    record(4, { name: "Blanks", display_name: "  ", nickname: " " }),
  ]);
  await showPage();
  expect(
    [1, 2, 3, 4].map((id) => card(id).get("[data-field=title]").text()),
  ).toEqual(["Quick Loot", "Beta Bags", "NoDisplayName", "Blanks"]);
});

test("a long description is clamped to a few lines with the whole text on hover", async () => {
  const description = "Rebalances loot. ".repeat(60).trim();
  library([record(1, { description })]);
  await showPage();
  const shown = card(1).get("[data-field=description]");
  expect(shown.classes()).toContain("line-clamp-3");
  expect(shown.attributes("title")).toBe(description);
  expect(shown.text()).toBe(description);
});

test("Install waits for its own end: disabled from the question to the reload, no second command", async () => {
  const native = library([record(1)]).hold("t_install_mod");
  await showPage();
  const install = card(1).get("[data-action=install]");
  await install.trigger("click");
  await flush();
  expect(install.attributes("disabled")).toBeDefined();
  await install.trigger("click");
  await flush();
  expect(native.names().filter((n) => n === "t_install_mod")).toHaveLength(1);
  expect(
    native.names().filter((n) => n === "plugin:dialog|confirm"),
  ).toHaveLength(1);
  await native.release("t_install_mod");
  await flush();
  expect(card(1).get("[data-action=install]").attributes("disabled")).toBe(
    undefined,
  );
});

test("a refused uninstall names the command's text under Uninstalled Failed", async () => {
  const native = library([record(1, { installed: true })]).fail(
    "t_uninstall_mod",
    "Failed to remove /game/Mods/Mod1: busy",
  );
  await showPage();
  await card(1).get("[data-action=uninstall]").trigger("click");
  await flush();
  expect(messageArgs(native)).toEqual([
    {
      message: "Failed to remove /game/Mods/Mod1: busy",
      title: "Uninstalled Failed",
      kind: "error",
    },
  ]);
});

test("Open Folder of an installed mod without installed path opens its library folder; a failure is shown", async () => {
  const native = library([
    record(1, { installed: true, installed_path: "" }),
  ]).fail("t_open_file_exploer", "dir open error");
  await showPage();
  await card(1).get("[data-action=open-folder]").trigger("click");
  await flush();
  expect(
    native.sent.find((s) => s.name === "t_open_file_exploer")?.args,
  ).toEqual({ dir: "/library/Mod1_1.0" });
  expect(messageArgs(native)).toEqual([
    { message: "dir open error", title: "Failed", kind: "error" },
  ]);
});

test("an empty custom name is sent as empty text; a refused one is shown", async () => {
  const native = library([record(1, { nickname: "Old" })]);
  await showPage();
  await chooseMenu(1, "rename");
  const input = page!.get("[data-testid=nickname-input] input");
  expect((input.element as HTMLInputElement).value).toBe("Old");
  await input.setValue("");
  await page!.get("[data-testid=nickname-confirm]").trigger("click");
  await flush();
  expect(
    native.sent.find((s) => s.name === "t_set_mod_nickname")?.args,
  ).toEqual({ id: 1, nickname: "" });
  native.fail("t_set_mod_nickname", "Mod 1 not found");
  await chooseMenu(1, "rename");
  await page!.get("[data-testid=nickname-confirm]").trigger("click");
  await flush();
  expect(messageArgs(native)).toEqual([
    { message: "Mod 1 not found", title: "Failed", kind: "error" },
  ]);
});

test("the set dialog without sets says so and cannot confirm; a vanished choice falls to the first set", async () => {
  const native = library([record(1)]);
  await showPage();
  await chooseMenu(1, "add-to-set");
  expect(page!.get("[data-testid=no-sets]").text()).toBe(
    "No Set available to add",
  );
  expect(
    page!.get("[data-testid=set-confirm]").attributes("disabled"),
  ).toBeDefined();
  const sets = useSetsStore();
  const set = (id: number, name: string) => ({
    id,
    name,
    description: "",
    mods: [],
  });
  sets.sets = [set(4, "Base"), set(5, "Horde")];
  await flush();
  const select = page!.get("[data-testid=set-select]");
  expect((select.element as HTMLSelectElement).value).toBe("4");
  await select.setValue("5");
  sets.sets = [set(4, "Base")];
  await flush();
  expect((select.element as HTMLSelectElement).value).toBe("4");
  native.fail("t_push_mod_to_set", "Set 4 not found");
  await page!.get("[data-testid=set-confirm]").trigger("click");
  await flush();
  expect(native.sent.find((s) => s.name === "t_push_mod_to_set")?.args).toEqual(
    { setId: 4, modId: 1 },
  );
  expect(messageArgs(native)).toEqual([
    { message: "Set 4 not found", title: "Failed", kind: "error" },
  ]);
});

test("recovery actions that fail show the command's text; Mark Not Installed acts on the health mod", async () => {
  const native = library([record(1)], {
    1: { mod_id: 1, status: "failed", issues: [] },
  })
    .returns("t_list_pending_operations", [
      {
        operation_id: 9,
        mod_id: 1,
        kind: "install",
        status: "needs_confirmation",
        stage: "promoting",
        message: null,
        created_at: "",
        updated_at: "",
      },
    ])
    .fail("t_resume_operation", "staged copy differs")
    .fail("t_rollback_operation", "operation 9 is completed")
    .fail("t_acknowledge_inconsistency", "database is locked");
  await showPage();
  await chooseMenu(1, "health");
  await page!.get("[data-action=resume]").trigger("click");
  await flush();
  await page!.get("[data-action=rollback]").trigger("click");
  await flush();
  await page!.get("[data-testid=health-mark-not-installed]").trigger("click");
  await flush();
  expect(
    native.sent.find((s) => s.name === "t_acknowledge_inconsistency")?.args,
  ).toEqual({ id: 1, action: "mark_not_installed" });
  expect(messageArgs(native).map((m) => m.message)).toEqual([
    "staged copy differs",
    "operation 9 is completed",
    "database is locked",
  ]);
});

test("a drag whose reorders are refused shows one failure; the next drag shows its own", async () => {
  const native = library([record(1), record(2), record(3)]).fail(
    "t_reorder_mods",
    "database is locked",
  );
  await showPage();
  const list = page!.findComponent({ name: "ModCardList" });
  list.vm.$emit("move", { fromId: 1, toId: 3, drag: 4 });
  await flush();
  list.vm.$emit("move", { fromId: 1, toId: null, drag: 4 });
  await flush();
  expect(native.sent.filter((s) => s.name === "t_reorder_mods")).toHaveLength(
    2,
  );
  expect(messageArgs(native)).toEqual([
    { message: "database is locked", title: "Failed", kind: "error" },
  ]);
  list.vm.$emit("move", { fromId: 1, toId: null, drag: 5 });
  await flush();
  expect(messageArgs(native)).toHaveLength(2);
});

test("removing a mod drops just it, without reading the others again", async () => {
  const native = library([record(1), record(2)]);
  await showPage();
  native.sent.length = 0;
  await chooseMenu(1, "clear");
  expect(native.names()).toEqual([
    "plugin:dialog|confirm",
    "t_unresolve_mod",
    "t_list_pending_operations",
    "plugin:dialog|message",
  ]);
  expect(page!.find("[data-testid=mod-1]").exists()).toBe(false);
  expect(page!.find("[data-testid=mod-2]").exists()).toBe(true);
});

test("a refused removal shows Failed with the command's text and keeps the mod", async () => {
  const native = library([record(1)]).fail(
    "t_unresolve_mod",
    "Mod 1 is installed",
  );
  await showPage();
  await chooseMenu(1, "clear");
  expect(messageArgs(native)).toEqual([
    { message: "Mod 1 is installed", title: "Failed", kind: "error" },
  ]);
  expect(page!.find("[data-testid=mod-1]").exists()).toBe(true);
});

test("a report arriving for one mod redraws only the part that shows that mod", async () => {
  library([record(1), record(2)], {
    1: { mod_id: 1, status: "installed", issues: [] },
    2: { mod_id: 2, status: "installed", issues: [] },
  });
  const renders: Record<number, number> = { 1: 0, 2: 0 };
  const Shows = defineComponent({
    props: { id: { type: Number, required: true } },
    setup(props) {
      const { healthOf, canOpenHealthDetails } = useHealthLookups();
      return () => {
        renders[props.id]++;
        const health = healthOf(props.id);
        return h("p", { "data-id": props.id }, [
          health?.status ?? "none",
          canOpenHealthDetails(props.id) ? " details" : "",
        ]);
      };
    },
  });
  const pinia = createPinia();
  const both = mount(
    defineComponent(() => () => [h(Shows, { id: 1 }), h(Shows, { id: 2 })]),
    { global: { plugins: [pinia, i18n] } },
  );
  const store = useModsStore(pinia);
  expect(both.text()).toBe("nonenone");
  await store.loadHealth(1);
  await flush();
  expect(both.get("[data-id='1']").text()).toBe("installed");
  expect(both.get("[data-id='2']").text()).toBe("none");
  const before = { ...renders };
  await store.loadHealth(2);
  await flush();
  expect(both.get("[data-id='2']").text()).toBe("installed");
  expect(renders[1]).toBe(before[1]);
  expect(renders[2]).toBe(before[2] + 1);
  both.unmount();
});
