import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia } from "pinia";
import { setTransport } from "../../frontend/src/api/transport";
import type {
  ModRecord,
  SetInstallReadiness,
  SetView,
} from "../../frontend/src/api/types";
import { i18n } from "../../frontend/src/i18n";
import SetsPage from "../../frontend/src/pages/SetsPage.vue";
import { installKit } from "../../frontend/src/ui/kit";
import { fakeNative, flush, type FakeNative } from "./fake_native";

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

// A native side that keeps sets and a library in memory and changes them as the set commands
// say, so what the page reads after an action is what the action did. Questions answer yes.
function world(sets: SetView[], library: ModRecord[] = []) {
  let nextId = 100;
  const find = (id: unknown) => {
    const set = sets.find((s) => s.id === id);
    if (!set) throw `Set ${String(id)} not found`;
    return set;
  };
  const native = fakeNative()
    .on("t_get_sets", () => sets)
    .on("t_get_set", ({ setId }) => find(setId))
    .on("t_create_set", ({ name, description }) => {
      if (name === "") throw "name is empty";
      sets.push({
        id: nextId,
        name: String(name),
        description: String(description),
        mods: [],
      });
      return nextId++;
    })
    .on("t_update_set", ({ id, name, description }) => {
      Object.assign(find(id), { name, description });
      return null;
    })
    .on("t_delete_set", ({ id }) => {
      sets.splice(sets.indexOf(find(id)), 1);
      return null;
    })
    .on("t_push_mod_to_set", ({ setId, modId }) => {
      const mod =
        library.find((m) => m.id === modId) ??
        sets.flatMap((s) => s.mods).find((m) => m.id === modId);
      if (!mod) throw `Mod ${String(modId)} not found`;
      find(setId).mods.push(mod);
      return null;
    })
    .on("t_pop_mod_from_set", ({ setId, modId }) => {
      const set = find(setId);
      set.mods = set.mods.filter((m) => m.id !== modId);
      return null;
    })
    .on("t_install_mod", ({ id }) => {
      for (const mod of sets.flatMap((s) => s.mods))
        if (mod.id === id) mod.installed = true;
      return null;
    })
    .on("t_uninstall_mod", ({ id }) => {
      for (const mod of sets.flatMap((s) => s.mods))
        if (mod.id === id) mod.installed = false;
      return null;
    })
    .returns("t_reorder_sets", null)
    .returns("t_uninstall_mods_in_set", null)
    .returns("t_local_mods_list", library)
    .on("t_get_mod_health", ({ id }) => ({
      mod_id: id,
      status: "not_installed",
      issues: [],
    }))
    .returns("t_list_pending_operations", [])
    .returns("plugin:dialog|confirm", true)
    .returns("plugin:dialog|message", null);
  setTransport(native.invoke);
  return native;
}

let page: VueWrapper | undefined;
afterEach(() => {
  page?.unmount();
  page = undefined;
  i18n.global.locale.value = "zh";
  document.body.innerHTML = "";
  setTransport(undefined);
});

async function showPage(language: "en" | "zh" = "en") {
  i18n.global.locale.value = language;
  const pinia = createPinia();
  page = mount(SetsPage, {
    props: { showIcon: true },
    global: { plugins: [pinia, i18n, { install: installKit }] },
    attachTo: document.body,
  });
  await flush();
  return page;
}

const get = (selector: string) => page!.get(selector);
const row = (id: number) => get(`[data-testid=set-row-${id}]`);
const member = (id: number) => get(`[data-testid=member-${id}]`);
const sentOf = (native: FakeNative, name: string) =>
  native.sent.filter((s) => s.name === name).map((s) => s.args);
const messages = (native: FakeNative) =>
  sentOf(native, "plugin:dialog|message");
const questions = (native: FakeNative) =>
  sentOf(native, "plugin:dialog|confirm");

async function click(selector: string) {
  await get(selector).trigger("click");
  await flush();
}

async function openSet(id: number) {
  await row(id).trigger("click");
  await flush();
}

// Types into one field of the open dialog (the kit's input keeps its own element).
async function fill(dialog: string, field: string, text: string) {
  await get(`[data-testid=${dialog}] [data-field=${field}]`).setValue(text);
}

const dialogButton = (dialog: string, action: string) =>
  get(`[data-testid=${dialog}]`)
    .element.closest(".el-dialog")!
    .querySelector<HTMLButtonElement>(`[data-action=${action}]`)!;

async function press(dialog: string, action: string) {
  dialogButton(dialog, action).click();
  await flush();
}

const dialogShown = (dialog: string) => {
  const element = document.querySelector(`[data-testid=${dialog}]`);
  const box = element?.closest<HTMLElement>(".el-overlay");
  return !!element && box?.style.display !== "none";
};

test("the list: rows in order with counts and descriptions, the open set highlighted, the empty texts", async () => {
  world([
    {
      id: 1,
      name: "UI",
      description: "UI-related game mods",
      mods: [record(1)],
    },
    { id: 2, name: "Tools", description: "", mods: [] },
  ]);
  await showPage();
  expect(get("[data-field=total]").text()).toBe("Total 2 Sets");
  expect(
    page!.findAll("[data-drag-id]").map((r) => r.attributes("data-drag-id")),
  ).toEqual(["1", "2"]);
  expect(row(1).text()).toContain("UI-related game mods");
  expect(row(1).text()).toContain("Mods: 1");
  expect(row(2).find("[data-field=description]").exists()).toBe(false);
  expect(get("[data-testid=no-open-set]").text()).toBe(
    "Open a set to view its mods and status.",
  );
  await openSet(1);
  expect(row(1).attributes("data-active")).toBe("true");
  expect(get("[data-testid=set-detail] [data-field=title]").text()).toBe(
    "Sets / UI",
  );
  page!.unmount();
  world([]);
  await showPage();
  expect(get("[data-testid=no-sets]").text()).toBe(
    "No sets yet. Click “New Set” in the top-right corner to create one.",
  );
});

test("row menus: one open at a time, a click elsewhere closes it, and its click opens no set", async () => {
  const native = world([
    { id: 1, name: "UI", description: "", mods: [] },
    { id: 2, name: "Tools", description: "", mods: [] },
  ]);
  await showPage();
  await click("[data-testid=set-row-1] [data-action=menu]");
  expect(page!.findAll("[data-testid=set-menu]")).toHaveLength(1);
  await click("[data-testid=set-row-2] [data-action=menu]");
  const menus = page!.findAll("[data-testid=set-menu]");
  expect(menus).toHaveLength(1);
  expect(row(2).find("[data-testid=set-menu]").exists()).toBe(true);
  expect(native.names().includes("t_get_set")).toBe(false);
  document.body.click();
  await flush();
  expect(page!.find("[data-testid=set-menu]").exists()).toBe(false);
});

test("a new set with a name of blanks is refused; one typed is sent as typed and the dialog closes", async () => {
  const native = world([]);
  await showPage();
  await click("[data-action=create]");
  expect(dialogShown("create-set-dialog")).toBe(true);
  await fill("create-set-dialog", "name", "   ");
  expect(dialogButton("create-set-dialog", "confirm").disabled).toBe(true);
  await press("create-set-dialog", "confirm");
  expect(native.names().includes("t_create_set")).toBe(false);
  await fill("create-set-dialog", "name", " Maps ");
  await fill("create-set-dialog", "description", "big ones ");
  await press("create-set-dialog", "confirm");
  expect(sentOf(native, "t_create_set")).toEqual([
    { name: " Maps ", description: "big ones " },
  ]);
  expect(get("[data-field=total]").text()).toBe("Total 1 Sets");
  expect(dialogShown("create-set-dialog")).toBe(false);
  // Opened again: both fields are empty.
  await click("[data-action=create]");
  const input = get("[data-testid=create-set-dialog] [data-field=name]");
  expect((input.element as HTMLInputElement).value).toBe("");
});

test("a refused new set shows the fixed text with the command's text and keeps the dialog", async () => {
  const native = world([]);
  native.fail("t_create_set", "database is locked");
  await showPage();
  await click("[data-action=create]");
  await fill("create-set-dialog", "name", "Maps");
  await press("create-set-dialog", "confirm");
  expect(messages(native)).toEqual([
    {
      message: "Set creation failed\ndatabase is locked",
      title: "Failed",
      kind: "error",
    },
  ]);
  expect(dialogShown("create-set-dialog")).toBe(true);
});

test("a copy starts as the source's name and Copy, also in Chinese, and takes the members", async () => {
  const native = world([
    { id: 1, name: "UI", description: "old", mods: [record(1), record(2)] },
  ]);
  await showPage("zh");
  await click("[data-testid=set-row-1] [data-action=menu]");
  await click("[data-testid=set-menu] [data-action=copy]");
  expect(page!.find("[data-testid=set-menu]").exists()).toBe(false);
  expect(get("[data-testid=copy-set-dialog] [data-field=source]").text()).toBe(
    "UI",
  );
  const name = get("[data-testid=copy-set-dialog] [data-field=name]");
  expect((name.element as HTMLInputElement).value).toBe("UI Copy");
  await press("copy-set-dialog", "confirm");
  expect(sentOf(native, "t_create_set")).toEqual([
    { name: "UI Copy", description: "" },
  ]);
  expect(sentOf(native, "t_push_mod_to_set")).toEqual([
    { setId: 100, modId: 1 },
    { setId: 100, modId: 2 },
  ]);
  expect(row(100).text()).toContain("UI Copy");
  expect(dialogShown("copy-set-dialog")).toBe(false);
});

test("a copy named with blanks only is refused as a new set's is", async () => {
  const native = world([{ id: 1, name: "UI", description: "", mods: [] }]);
  await showPage();
  await click("[data-testid=set-row-1] [data-action=menu]");
  await click("[data-testid=set-menu] [data-action=copy]");
  await fill("copy-set-dialog", "name", "  ");
  expect(dialogButton("copy-set-dialog", "confirm").disabled).toBe(true);
  await press("copy-set-dialog", "confirm");
  expect(native.names().includes("t_create_set")).toBe(false);
  expect(dialogShown("copy-set-dialog")).toBe(true);
});

test("editing fills the open set's texts, refuses a blank name, sends both trimmed and says so", async () => {
  const native = world([{ id: 1, name: "UI", description: "menus", mods: [] }]);
  await showPage();
  await openSet(1);
  await click("[data-action=edit]");
  const name = get("[data-testid=edit-set-dialog] [data-field=name]");
  expect((name.element as HTMLInputElement).value).toBe("UI");
  await fill("edit-set-dialog", "name", "  ");
  expect(dialogButton("edit-set-dialog", "confirm").disabled).toBe(true);
  await fill("edit-set-dialog", "name", " HUD ");
  await fill("edit-set-dialog", "description", " bars ");
  await press("edit-set-dialog", "confirm");
  expect(sentOf(native, "t_update_set")).toEqual([
    { id: 1, name: "HUD", description: "bars" },
  ]);
  expect(messages(native)).toEqual([
    { message: "Set updated", title: "Edit Set", kind: "info" },
  ]);
  expect(get("[data-testid=set-detail] [data-field=name]").text()).toBe("HUD");
  expect(row(1).text()).toContain("HUD");
});

test("deleting asks first; a no sends nothing; deleting the open set closes the detail", async () => {
  const native = world([{ id: 1, name: "UI", description: "", mods: [] }]);
  await showPage();
  await openSet(1);
  native.returns("plugin:dialog|confirm", false);
  await click("[data-testid=set-row-1] [data-action=menu]");
  await click("[data-testid=set-menu] [data-action=delete]");
  expect(questions(native)).toEqual([
    {
      message: "Are you sure you want to delete this set?",
      title: "Del Set",
      kind: "warning",
    },
  ]);
  expect(native.names().includes("t_delete_set")).toBe(false);
  native.returns("plugin:dialog|confirm", true);
  await click("[data-testid=set-row-1] [data-action=menu]");
  await click("[data-testid=set-menu] [data-action=delete]");
  expect(sentOf(native, "t_delete_set")).toEqual([{ id: 1 }]);
  expect(messages(native)).toEqual([
    { message: "Deleted Successfully", title: "Del Set", kind: "info" },
  ]);
  expect(page!.find("[data-testid=no-open-set]").exists()).toBe(true);
  expect(page!.find("[data-testid=no-sets]").exists()).toBe(true);
});

test("selection: rows and boxes toggle, select all, and Install Selected keeps it when the question is cancelled", async () => {
  const native = world([
    {
      id: 1,
      name: "UI",
      description: "",
      mods: [record(1, { installed: true }), record(2), record(3)],
    },
  ]);
  await showPage();
  await openSet(1);
  const bar = () => get("[data-testid=selection-bar]");
  const button = (action: string) =>
    bar().get(`[data-action=${action}]`).element as HTMLButtonElement;
  expect(button("install-selected").disabled).toBe(true);
  await member(3).trigger("click");
  await member(1).get("[data-action=select]").trigger("change");
  await flush();
  expect(bar().text()).toContain("2 selected");
  expect(member(1).attributes("data-selected")).toBe("true");
  expect(member(2).attributes("data-selected")).toBe("false");
  // An action button of a row does not select it.
  native.returns("plugin:dialog|confirm", false);
  await member(2).get("[data-action=install]").trigger("click");
  await flush();
  expect(member(2).attributes("data-selected")).toBe("false");

  // Cancel: nothing sent, the selection stays.
  await click("[data-action=install-selected]");
  expect(questions(native).at(-1)).toEqual({
    message: "Install the 1 selected mods?",
    title: "Install Selected",
    kind: "warning",
  });
  expect(native.names().includes("t_install_mod")).toBe(false);
  expect(bar().text()).toContain("2 selected");

  // Yes: one install for the one uninstalled selected member; the selection empties.
  native.returns("plugin:dialog|confirm", true);
  await click("[data-action=install-selected]");
  expect(sentOf(native, "t_install_mod")).toEqual([{ id: 3 }]);
  expect(bar().text()).toContain("0 selected");
  expect(member(3).text()).toContain("Installed");

  await get("[data-action=select-all]").trigger("change");
  await flush();
  expect(bar().text()).toContain("3 selected");
  expect(
    (get("[data-action=select-all]").element as HTMLInputElement).checked,
  ).toBe(true);
  native.returns("plugin:dialog|confirm", false);
  await click("[data-action=uninstall-selected]");
  expect(questions(native).at(-1)?.message).toBe(
    "Uninstall the 2 selected mods?",
  );
  expect(bar().text()).toContain("3 selected");
  await click("[data-action=clear-selection]");
  expect(bar().text()).toContain("0 selected");
  expect(bar().find("[data-action=clear-selection]").exists()).toBe(false);
});

test("the selection empties when another set opens and drops a member that leaves", async () => {
  world([
    { id: 1, name: "UI", description: "", mods: [record(1), record(2)] },
    { id: 2, name: "Tools", description: "", mods: [record(3)] },
  ]);
  await showPage();
  await openSet(1);
  await member(1).trigger("click");
  await member(2).trigger("click");
  await click("[data-testid=member-2] [data-action=remove]");
  expect(get("[data-testid=selection-bar]").text()).toContain("1 selected");
  await openSet(2);
  expect(get("[data-testid=selection-bar]").text()).toContain("0 selected");
});

const blocked = (
  id: number,
  name: string,
): SetInstallReadiness["blocked"][0] => ({
  mod_id: id,
  mod_name: name,
  issues: [
    {
      issue_type: "target_exists",
      mod_id: id,
      operation_id: null,
      summary: "Mod is already installed",
      details: `${name} already has an installed target and will be skipped by batch install.`,
      recommended_actions: ["review_installed_mod"],
      detected_at: "2026-01-01T00:00:00Z",
    },
  ],
});

test("Install All asks, then lists each blocked member with its issues; the list stays through a single install and goes with Uninstall All", async () => {
  const native = world([
    {
      id: 1,
      name: "UI",
      description: "",
      mods: [record(1, { installed: true }), record(2)],
    },
  ]);
  native.returns("t_install_mods_in_set", {
    ready_mod_ids: [2],
    blocked: [blocked(1, "Mod 1")],
  });
  await showPage();
  await openSet(1);
  await click("[data-action=install-all]");
  expect(questions(native)).toEqual([
    {
      message: "Install all mods in this set?",
      title: "Install All",
      kind: "warning",
    },
  ]);
  expect(sentOf(native, "t_install_mods_in_set")).toEqual([{ setId: 1 }]);
  const panel = get("[data-testid=blocked-panel]");
  expect(panel.text()).toContain("Blocked mods");
  expect(panel.get("[data-field=blocked-count]").text()).toBe("1 blocked");
  const entry = get("[data-testid=blocked-1]");
  expect(entry.get("[data-field=name]").text()).toBe("Mod 1");
  expect(entry.get("[data-field=mod-id]").text()).toBe("Mod ID: 1");
  expect(entry.get("[data-field=issue-count]").text()).toBe("1 issues");
  expect(entry.get("[data-field=issue]").text()).toBe(
    "Mod is already installed: Mod 1 already has an installed target and will be skipped by batch install.",
  );
  expect(entry.get("strong").text()).toBe("Mod is already installed:");
  expect(entry.text().includes("review_installed_mod")).toBe(false);
  expect(messages(native)).toEqual([]);

  await click("[data-testid=member-1] [data-action=uninstall]");
  expect(page!.find("[data-testid=blocked-panel]").exists()).toBe(true);
  await click("[data-action=uninstall-all]");
  expect(sentOf(native, "t_uninstall_mods_in_set")).toEqual([{ setId: 1 }]);
  expect(page!.find("[data-testid=blocked-panel]").exists()).toBe(false);
});

test("Install All is disabled while it runs and for a set without members; a failure names its action", async () => {
  const native = world([
    { id: 1, name: "UI", description: "", mods: [record(1)] },
    { id: 2, name: "Empty", description: "", mods: [] },
  ]);
  native
    .hold("t_install_mods_in_set")
    .fail("t_install_mods_in_set", "database is locked");
  await showPage();
  await openSet(1);
  await click("[data-action=install-all]");
  const installAll = () =>
    get("[data-action=install-all]").element as HTMLButtonElement;
  expect(installAll().disabled).toBe(true);
  await native.release();
  expect(installAll().disabled).toBe(false);
  expect(messages(native)).toEqual([
    { message: "database is locked", title: "Install All", kind: "error" },
  ]);
  await openSet(2);
  expect(installAll().disabled).toBe(true);
  expect(get("[data-testid=no-members]").text()).toContain("No mods available");
});

test.each([
  [
    "a member's Install",
    "[data-testid=member-2] [data-action=install]",
    "t_install_mod",
    false,
  ],
  [
    "a member's Uninstall",
    "[data-testid=member-1] [data-action=uninstall]",
    "t_uninstall_mod",
    false,
  ],
  [
    "a member's removal",
    "[data-testid=member-2] [data-action=remove]",
    "t_pop_mod_from_set",
    false,
  ],
  ["Install All", "[data-action=install-all]", "t_install_mods_in_set", true],
  [
    "Uninstall All",
    "[data-action=uninstall-all]",
    "t_uninstall_mods_in_set",
    true,
  ],
  [
    "Install Selected",
    "[data-action=install-selected]",
    "t_install_mod",
    false,
  ],
  [
    "Uninstall Selected",
    "[data-action=uninstall-selected]",
    "t_uninstall_mod",
    false,
  ],
])(
  "%s is disabled from the click, its question included, until its command has answered",
  async (_, selector, command, offeredAgain) => {
    const native = world([
      {
        id: 1,
        name: "UI",
        description: "",
        mods: [record(1, { installed: true }), record(2)],
      },
    ]);
    native
      .returns("t_install_mods_in_set", { ready_mod_ids: [2], blocked: [] })
      .hold("plugin:dialog|confirm")
      .hold(command);
    await showPage();
    await openSet(1);
    await get("[data-action=select-all]").trigger("change");
    await flush();
    const button = () => get(selector).element as HTMLButtonElement;
    await click(selector);
    await click(selector);
    expect(questions(native)).toHaveLength(1);
    expect(button().disabled).toBe(true);
    await native.release("plugin:dialog|confirm");
    expect(sentOf(native, command)).toHaveLength(1);
    expect(button().disabled).toBe(true);
    await native.release(command);
    if (offeredAgain) expect(button().disabled).toBe(false);
  },
);

test("Edit and Add Mods wait for their command: a second confirm sends nothing more", async () => {
  const native = world(
    [{ id: 1, name: "UI", description: "", mods: [] }],
    [record(1), record(2)],
  );
  native.hold("t_update_set").hold("t_push_mod_to_set");
  await showPage();
  await openSet(1);
  const detailButton = (action: string) =>
    get(`[data-testid=set-detail] [data-action=${action}]`)
      .element as HTMLButtonElement;

  await click("[data-testid=set-detail] [data-action=edit]");
  await fill("edit-set-dialog", "name", "HUD");
  dialogButton("edit-set-dialog", "confirm").click();
  dialogButton("edit-set-dialog", "confirm").click();
  await flush();
  expect(sentOf(native, "t_update_set")).toHaveLength(1);
  expect(detailButton("edit").disabled).toBe(true);
  await native.release("t_update_set");
  expect(detailButton("edit").disabled).toBe(false);

  await click("[data-testid=set-detail] [data-action=add-mods-empty]");
  await get("[data-testid=candidate-2] input").trigger("change");
  dialogButton("add-members-dialog", "add").click();
  dialogButton("add-members-dialog", "add").click();
  await flush();
  expect(sentOf(native, "t_push_mod_to_set")).toEqual([{ setId: 1, modId: 2 }]);
  expect(detailButton("add-mods-empty").disabled).toBe(true);
  await native.release("t_push_mod_to_set");
  expect(sentOf(native, "t_push_mod_to_set")).toHaveLength(1);
  expect(page!.find("[data-testid=member-2]").exists()).toBe(true);
});

test("removing a member asks with its custom name, else its display name, else its name, else its id", async () => {
  const native = world([
    {
      id: 1,
      name: "UI",
      description: "",
      mods: [
        record(1),
        record(2, { display_name: "" }),
        record(3, { display_name: "", name: "" }),
        record(4, { nickname: "Four" }),
      ],
    },
  ]);
  native.returns("plugin:dialog|confirm", false);
  await showPage();
  await openSet(1);
  for (const id of [1, 2, 3, 4])
    await click(`[data-testid=member-${id}] [data-action=remove]`);
  expect(questions(native).map((q) => [q.message, q.title])).toEqual([
    ["Remove “Mod 1” from this set?", "Remove from Set"],
    ["Remove “Mod2” from this set?", "Remove from Set"],
    ["Remove “3” from this set?", "Remove from Set"],
    ["Remove “Four” from this set?", "Remove from Set"],
  ]);
  expect(native.names().includes("t_pop_mod_from_set")).toBe(false);
});

test("Add Mods offers the library without the members, adds the ticked ones in tick order and says so", async () => {
  const library = [record(1), record(2), record(3, { nickname: "Three" })];
  const native = world(
    [{ id: 1, name: "UI", description: "", mods: [record(1)] }],
    library,
  );
  await showPage();
  await openSet(1);
  await click("[data-action=add-mods]");
  // The library was empty: it was read before the dialog opened.
  expect(native.names()).toContain("t_local_mods_list");
  const offered = page!.findAll("[data-testid^=candidate-]");
  expect(offered.map((o) => o.attributes("data-testid"))).toEqual([
    "candidate-2",
    "candidate-3",
  ]);
  expect(offered[1].text()).toContain("Three");
  expect(dialogButton("add-members-dialog", "add").disabled).toBe(true);
  await get("[data-testid=candidate-3] input").trigger("change");
  await get("[data-testid=candidate-2] input").trigger("change");
  await flush();
  expect(
    (
      get("[data-testid=add-members-dialog] [data-action=select-all]")
        .element as HTMLInputElement
    ).checked,
  ).toBe(true);
  await press("add-members-dialog", "add");
  expect(sentOf(native, "t_push_mod_to_set")).toEqual([
    { setId: 1, modId: 3 },
    { setId: 1, modId: 2 },
  ]);
  expect(messages(native)).toEqual([
    { message: "Mod added successfully", title: "Add Mods", kind: "info" },
  ]);
  expect(get("[data-testid=set-detail] [data-field=count]").text()).toBe(
    "Mods: 3",
  );
  await click("[data-action=add-mods]");
  expect(get("[data-testid=nothing-to-add]").text()).toBe(
    "No mods available to add",
  );
  expect(dialogButton("add-members-dialog", "add").disabled).toBe(true);
});

test("members and offered mods are named by their custom name, else display name, else name", async () => {
  const bare = (id: number) =>
    record(id, { name: `Bare${id}`, display_name: "" });
  world(
    [
      {
        id: 1,
        name: "UI",
        description: "",
        mods: [bare(1), record(2, { nickname: "Two" }), record(3)],
      },
    ],
    [bare(1), record(2), record(3), bare(4), record(5, { nickname: "Five" })],
  );
  await showPage();
  await openSet(1);
  const names = (selector: string) =>
    page!.findAll(selector).map((item) => ({
      title: item.get("[data-field=title]").text(),
      name: item.find("[data-field=name]").exists()
        ? item.get("[data-field=name]").text()
        : null,
    }));
  expect(names("[data-testid^=member-]")).toEqual([
    { title: "Bare1", name: null },
    { title: "Two", name: "Mod2" },
    { title: "Mod 3", name: "Mod3" },
  ]);
  await click("[data-action=add-mods]");
  expect(names("[data-testid^=candidate-]")).toEqual([
    { title: "Bare4", name: null },
    { title: "Five", name: "Mod5" },
  ]);
});

test("a refused push stops the rest and shows the command's text", async () => {
  const native = world(
    [{ id: 1, name: "UI", description: "", mods: [] }],
    [record(1), record(2)],
  );
  native.fail("t_push_mod_to_set", "Mod 1 not found");
  await showPage();
  await openSet(1);
  await click("[data-action=add-mods]");
  await get("[data-testid=candidate-1] input").trigger("change");
  await get("[data-testid=candidate-2] input").trigger("change");
  await press("add-members-dialog", "add");
  expect(sentOf(native, "t_push_mod_to_set")).toHaveLength(1);
  expect(messages(native)).toEqual([
    { message: "Mod 1 not found", title: "Failed", kind: "error" },
  ]);
});

test("a refused reorder shows the command's text once per drag and reads the sets again", async () => {
  const native = world([
    { id: 1, name: "UI", description: "", mods: [] },
    { id: 2, name: "Tools", description: "", mods: [] },
  ]);
  native.fail("t_reorder_sets", "Set 9 not found");
  await showPage();
  const { useSetsStore } = await import("../../frontend/src/stores/sets");
  const list = page!.findComponent({ name: "SetListPanel" });
  list.vm.$emit("move", { fromId: 2, toId: 1, drag: 7 });
  await flush();
  expect(sentOf(native, "t_reorder_sets")).toEqual([{ ids: [2, 1] }]);
  expect(messages(native)).toEqual([
    { message: "Set 9 not found", title: "Failed", kind: "error" },
  ]);
  // The same drag refused again: written to the console, not shown again.
  list.vm.$emit("move", { fromId: 2, toId: 1, drag: 7 });
  await flush();
  expect(sentOf(native, "t_reorder_sets")).toHaveLength(2);
  expect(messages(native)).toHaveLength(1);
  list.vm.$emit("move", { fromId: 2, toId: 1, drag: 8 });
  await flush();
  expect(messages(native)).toHaveLength(2);
  expect(useSetsStore().sets.map((s) => s.id)).toEqual([1, 2]);
});

test("the health dialog opens only when details exist and its recovery failures are shown", async () => {
  const native = world([
    { id: 1, name: "UI", description: "", mods: [record(1), record(2)] },
  ]);
  native
    .on("t_get_mod_health", ({ id }) => ({
      mod_id: id,
      status: id === 1 ? "inconsistent" : "not_installed",
      issues: [],
    }))
    .fail("t_acknowledge_inconsistency", "database is locked");
  await showPage();
  await openSet(1);
  expect(member(2).find("[data-action=health]").exists()).toBe(false);
  await click("[data-testid=member-1] [data-action=health]");
  expect(document.querySelector("[data-testid=health-dialog]")).toBeTruthy();
  (
    document.querySelector(
      "[data-testid=health-mark-not-installed]",
    ) as HTMLButtonElement
  ).click();
  await flush();
  expect(sentOf(native, "t_acknowledge_inconsistency")).toEqual([
    { id: 1, action: "mark_not_installed" },
  ]);
  expect(messages(native)).toEqual([
    { message: "database is locked", title: "Failed", kind: "error" },
  ]);
  await flushPromises();
});
