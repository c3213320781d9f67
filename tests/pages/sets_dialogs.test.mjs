// The sets page's dialogs in the real window: new, copy, edit, add members and delete, each
// with the commands it sends and what the list and the open set show afterwards.
import assert from "node:assert/strict";
import { test } from "node:test";
import { press as pressWhenClear } from "./screens.mjs";
import { zh } from "./texts.mjs";
import { openWindow, waitFor } from "./window.mjs";

const row = (id) => `[data-testid=set-row-${id}]`;
const rowNames = (win) =>
  win.page.$$eval(
    "[data-testid=set-list] [data-drag-id] [data-field=name]",
    (l) => l.map((e) => e.textContent.trim()),
  );
const shown = (win, testId) =>
  win.page.evaluate((testId) => {
    const body = document.querySelector(`[data-testid=${testId}]`);
    return !!body && body.closest(".el-overlay")?.style.display !== "none";
  }, testId);
const inDialog = (testId, selector) =>
  `.el-overlay:not([style*="display: none"]) [data-testid=${testId}] ${selector}`;
// The footer sits outside the dialog's body: find it from the body's dialog box.
const footerButton = (win, testId, action) =>
  win.page.evaluateHandle(
    (testId, action) =>
      document
        .querySelector(`[data-testid=${testId}]`)
        .closest(".el-dialog")
        .querySelector(`.el-dialog__footer [data-action=${action}]`),
    testId,
    action,
  );
async function press(win, testId, action) {
  const button = await footerButton(win, testId, action);
  await win.click(button.asElement());
}
const pressable = async (win, testId, action) =>
  !(await (
    await footerButton(win, testId, action)
  ).evaluate((b) => b.disabled));
async function typeInto(win, testId, field, text) {
  const input = await win.find(inDialog(testId, `[data-field=${field}]`));
  await win.click(input, { count: 3 });
  await input.evaluate((e) => {
    e.value = "";
    e.dispatchEvent(new Event("input", { bubbles: true }));
  });
  if (text) await input.type(text);
}
const valueOf = (win, testId, field) =>
  win.page.$eval(inDialog(testId, `[data-field=${field}]`), (e) => e.value);
const lastCommand = async (win, name) =>
  (await win.quiet()).filter((c) => c.name === name).at(-1);

test("new, copy, edit, add members and delete, each through its dialog; a double click installs once", async (t) => {
  const win = await openWindow(t, {
    world: {
      mods: [
        { name: "Alpha" },
        { name: "Beta", nickname: "B" },
        { name: "Gamma" },
      ],
      sets: [{ name: "Maps", description: "big ones", mods: ["Alpha"] }],
    },
  });
  const maps = win.world.sets.Maps;
  await win.click("[data-testid=subtab-2]");
  await win.find(row(maps));
  await win.quiet();
  const before = await rowNames(win);
  assert.equal(before[0], "Maps");

  // New Set: blanks are refused; the texts go as typed.
  await win.click("[data-testid=set-list] [data-action=create]");
  await waitFor(() => shown(win, "create-set-dialog"), "the new set dialog");
  await typeInto(win, "create-set-dialog", "name", "   ");
  await waitFor(
    async () => !(await pressable(win, "create-set-dialog", "confirm")),
    "Confirm refused",
  );
  await typeInto(win, "create-set-dialog", "name", "Weapons");
  await typeInto(win, "create-set-dialog", "description", "guns and bows");
  await press(win, "create-set-dialog", "confirm");
  await waitFor(
    async () => !(await shown(win, "create-set-dialog")),
    "dialog closed",
  );
  assert.deepEqual((await lastCommand(win, "t_create_set")).args, {
    name: "Weapons",
    description: "guns and bows",
  });
  await waitFor(
    async () => (await rowNames(win)).includes("Weapons"),
    "Weapons listed",
  );
  assert.equal(
    await win.text("[data-testid=set-list] [data-field=total]"),
    zh("mymods.dialog.total_sets", { count: before.length + 1 }),
  );

  // Copy: the name starts as the source's and " Copy", blanks are refused; the members come
  // along.
  await win.click(`${row(maps)} [data-action=menu]`);
  await win.click(`${row(maps)} [data-testid=set-menu] [data-action=copy]`);
  await waitFor(() => shown(win, "copy-set-dialog"), "the copy dialog");
  assert.equal(await valueOf(win, "copy-set-dialog", "name"), "Maps Copy");
  assert.equal(await valueOf(win, "copy-set-dialog", "description"), "");
  assert.equal(
    await win.text(inDialog("copy-set-dialog", "[data-field=source]")),
    "Maps",
  );
  await typeInto(win, "copy-set-dialog", "name", "  ");
  await waitFor(
    async () => !(await pressable(win, "copy-set-dialog", "confirm")),
    "a blank copy name refused",
  );
  await typeInto(win, "copy-set-dialog", "name", "Maps Copy");
  await press(win, "copy-set-dialog", "confirm");
  await waitFor(
    async () => !(await shown(win, "copy-set-dialog")),
    "copy closed",
  );
  const copyId = await waitFor(async () => {
    const sent = await win.quiet();
    const pushed = sent.filter((c) => c.name === "t_push_mod_to_set");
    return pushed.length === 1 && pushed[0].args.setId;
  }, "the copy's member pushed");
  assert.equal(
    (await lastCommand(win, "t_push_mod_to_set")).args.modId,
    win.world.mods.Alpha.id,
  );
  await waitFor(
    async () =>
      (await win.text(`${row(copyId)} [data-field=count]`)) ===
      zh("mymods.dialog.mods_count", { count: 1 }),
    "the copy holds Alpha",
  );
  assert.equal(await win.text(`${row(copyId)} [data-field=name]`), "Maps Copy");

  // Edit the open set: filled from it, sent trimmed, and said so.
  await win.click(row(maps));
  await win.find("[data-testid=set-detail] [data-action=edit]");
  await win.click("[data-testid=set-detail] [data-action=edit]");
  await waitFor(() => shown(win, "edit-set-dialog"), "the edit dialog");
  assert.equal(await valueOf(win, "edit-set-dialog", "name"), "Maps");
  assert.equal(
    await valueOf(win, "edit-set-dialog", "description"),
    "big ones",
  );
  await typeInto(win, "edit-set-dialog", "name", "  ");
  await waitFor(
    async () => !(await pressable(win, "edit-set-dialog", "confirm")),
    "blank refused",
  );
  await typeInto(win, "edit-set-dialog", "name", " Big Maps ");
  win.dialogs.answer(null);
  await press(win, "edit-set-dialog", "confirm");
  await win.dialogs.waitFor(1);
  assert.deepEqual(win.dialogs.requests()[0].args, {
    message: zh("sets.update_success"),
    title: zh("sets.edit_set"),
    kind: "info",
  });
  assert.deepEqual((await lastCommand(win, "t_update_set")).args, {
    id: maps,
    name: "Big Maps",
    description: "big ones",
  });
  await waitFor(
    async () =>
      (await win.text("[data-testid=set-detail] [data-field=name]")) ===
      "Big Maps",
    "the new name in the detail",
  );
  assert.equal(await win.text(`${row(maps)} [data-field=name]`), "Big Maps");

  // Add Mods: the library without the members; the ticked ones in tick order.
  await win.click("[data-testid=set-detail] [data-action=add-mods]");
  await waitFor(() => shown(win, "add-members-dialog"), "the add mods dialog");
  const { Beta, Gamma } = win.world.mods;
  assert.deepEqual(
    await win.page.$$eval(
      inDialog("add-members-dialog", "[data-testid^=candidate-]"),
      (l) => l.map((e) => e.innerText.replace(/\s+/g, " ").trim()),
    ),
    ["B Beta 1.0", "Gamma 1.0"],
  );
  assert.equal(await pressable(win, "add-members-dialog", "add"), false);
  await win.click(
    inDialog("add-members-dialog", `[data-testid=candidate-${Gamma.id}] input`),
  );
  await win.click(
    inDialog("add-members-dialog", `[data-testid=candidate-${Beta.id}] input`),
  );
  win.dialogs.answer(null);
  await press(win, "add-members-dialog", "add");
  await win.dialogs.waitFor(2);
  assert.deepEqual(win.dialogs.requests()[1].args, {
    message: zh("mymods.dialog.module_added_successfully"),
    title: zh("sets.add_mods"),
    kind: "info",
  });
  const pushes = (await win.quiet())
    .filter((c) => c.name === "t_push_mod_to_set")
    .slice(-2);
  assert.deepEqual(
    pushes.map((c) => c.args),
    [
      { setId: maps, modId: Gamma.id },
      { setId: maps, modId: Beta.id },
    ],
  );
  await waitFor(
    async () =>
      (await win.page.$$("[data-testid=set-members] tbody tr")).length === 3,
    "three members",
  );
  assert.deepEqual(
    await win.page.$$eval("[data-testid=set-members] [data-field=title]", (l) =>
      l.map((e) => e.textContent.trim()),
    ),
    ["Alpha", "B", "Gamma"],
  );

  // A double click on a member's Install asks once and installs once: the button waits from
  // the first click to the install's answer.
  win.dialogs.answer(true);
  const install = await win.find(
    `[data-testid=member-${Gamma.id}] [data-action=install]`,
  );
  await win.click(install, { count: 2 });
  await waitFor(
    async () =>
      (await win.page.$(
        `[data-testid=member-${Gamma.id}] [data-action=uninstall]`,
      )) !== null,
    "Gamma installed",
  );
  const sent = await win.quiet();
  assert.deepEqual(
    sent.filter((c) => c.name === "t_install_mod").map((c) => c.args),
    [{ id: Gamma.id }],
  );
  assert.equal(win.dialogs.requests().length, 3, "one question");

  // Delete: a no keeps it; a yes removes it and says so; the open set's detail closes.
  win.dialogs.answer(false);
  await win.click(`${row(maps)} [data-action=menu]`);
  await win.click(`${row(maps)} [data-testid=set-menu] [data-action=delete]`);
  await win.dialogs.waitFor(4);
  assert.deepEqual(win.dialogs.requests()[3].args, {
    message: zh("sets.confirm_delete_set"),
    title: zh("mymods.dialog.delete_collection"),
    kind: "warning",
  });
  await win.quiet();
  assert.equal(await lastCommand(win, "t_delete_set"), undefined);
  win.dialogs.answer(true);
  win.dialogs.answer(null);
  await win.click(`${row(maps)} [data-action=menu]`);
  await win.click(`${row(maps)} [data-testid=set-menu] [data-action=delete]`);
  await win.dialogs.waitFor(6);
  assert.deepEqual(win.dialogs.requests()[5].args, {
    message: zh("mymods.dialog.deleted_successfully"),
    title: zh("mymods.dialog.delete_collection"),
    kind: "info",
  });
  await waitFor(async () => !(await win.page.$(row(maps))), "Maps gone");
  assert.equal(
    await win.text("[data-testid=no-open-set]"),
    zh("sets.empty_detail"),
  );

  // Alpha leaves the library on the mods page: shown again, the sets page counts it out of the
  // copy without a Refresh.
  const { Alpha } = win.world.mods;
  await win.click("[data-testid=subtab-1]");
  win.dialogs.answer(true);
  win.dialogs.answer(null);
  await pressWhenClear(
    win,
    `[data-testid=mod-${Alpha.id}] [data-testid=more-menu]`,
  );
  await win.click("[role=menu] [data-menu-key=clear]");
  await win.dialogs.waitFor(8);
  await win.click("[data-testid=subtab-2]");
  await waitFor(
    async () =>
      (await win.text(`${row(copyId)} [data-field=count]`)) ===
      zh("mymods.dialog.mods_count", { count: 0 }),
    "the copy without Alpha",
  );
});
