// The mods page's per-mod actions with their questions, commands, reloads and failures.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { press } from "./screens.mjs";
import { zh } from "./texts.mjs";
import { openWindow, waitFor } from "./window.mjs";

const card = (id) => `[data-testid=mod-${id}]`;
const field = (win, id, name) =>
  win.page.$eval(`${card(id)} [data-field=${name}]`, (e) =>
    e.textContent.replace(/\s+/g, " ").trim(),
  );
// The program's commands sent since `from`; dialogs are checked through their own record.
const sentSince = async (win, from) =>
  (await win.commands())
    .slice(from)
    .map((c) => c.name)
    .filter((name) => name.startsWith("t_"));
const settled = async (win) => (await win.quiet()).length;

// Chooses an item of a card's More menu and waits for what it opens to stand still. The menu
// button is pressed only once nothing covers it: a dialog that just closed fades out over the
// cards, and on a loaded machine its overlay would take the press.
async function chooseMenu(win, id, key) {
  await press(win, `${card(id)} [data-testid=more-menu]`);
  await win.click(`[role=menu] [data-menu-key=${key}]`);
  await win.still();
}

test("install and uninstall ask first, reload only that mod, and wait for their own end", async (t) => {
  const win = await openWindow(t, {
    world: { mods: [{ name: "Alpha" }, { name: "Beta", installed: true }] },
  });
  const { Alpha, Beta } = win.world.mods;
  const mods = win.world.game.mods;
  let from = await settled(win);

  // Cancel: nothing is sent.
  win.dialogs.answer(false);
  await win.click(`${card(Alpha.id)} [data-action=install]`);
  await win.dialogs.waitFor(1);
  assert.deepEqual(win.dialogs.requests()[0], {
    seq: 1,
    operation: "confirm",
    args: {
      message: zh("mymods.dialog.confirm_install_mod"),
      title: zh("mymods.dialog.confirm_install"),
      kind: "warning",
    },
  });
  await waitFor(
    () =>
      win.page.$eval(
        `${card(Alpha.id)} [data-action=install]`,
        (b) => !b.disabled,
      ),
    "Install enabled again",
  );
  assert.deepEqual(await sentSince(win, from), []);

  // The question is open: a second click starts nothing.
  await win.click(`${card(Alpha.id)} [data-action=install]`);
  await win.dialogs.waitFor(2);
  assert.equal(
    await win.page.$eval(
      `${card(Alpha.id)} [data-action=install]`,
      (b) => b.disabled,
    ),
    true,
  );
  await win.click(`${card(Alpha.id)} [data-action=install]`);
  win.dialogs.answer(true);
  await waitFor(
    async () =>
      (await field(win, Alpha.id, "installed")) === zh("mymods.installed"),
    "Alpha installed",
  );
  await win.quiet();
  assert.equal(win.dialogs.requests().length, 2);
  assert.deepEqual(await sentSince(win, from), [
    "t_install_mod",
    "t_get_mod_by_id",
    "t_get_mod_health",
    "t_list_pending_operations",
  ]);
  assert.ok(fs.existsSync(path.join(mods, "Alpha_1.0", "ModInfo.xml")));
  assert.equal(
    await field(win, Alpha.id, "health"),
    zh("mymods.health.status.installed"),
  );

  // Cancel the uninstall: nothing is sent and Beta stays installed.
  from = await settled(win);
  win.dialogs.answer(false);
  await win.click(`${card(Beta.id)} [data-action=uninstall]`);
  await win.dialogs.waitFor(3);
  await waitFor(
    () =>
      win.page.$eval(
        `${card(Beta.id)} [data-action=uninstall]`,
        (b) => !b.disabled,
      ),
    "Uninstall enabled again",
  );
  assert.deepEqual(await sentSince(win, from), []);
  assert.ok(fs.existsSync(path.join(mods, "Beta_1.0", "ModInfo.xml")));

  win.dialogs.answer(true);
  await win.click(`${card(Beta.id)} [data-action=uninstall]`);
  await waitFor(
    async () =>
      (await field(win, Beta.id, "installed")) === zh("mymods.uninstalled"),
    "Beta uninstalled",
  );
  assert.deepEqual(
    win.dialogs.requests()[2].args,
    win.dialogs.requests()[3].args,
  );
  assert.deepEqual(win.dialogs.requests()[3].args, {
    message: zh("mymods.dialog.confirm_uninstall_mod"),
    title: zh("mymods.dialog.confirm_uninstall"),
    kind: "warning",
  });
  assert.ok(!fs.existsSync(path.join(mods, "Beta_1.0")));
  assert.deepEqual((await sentSince(win, from)).slice(0, 2), [
    "t_uninstall_mod",
    "t_get_mod_by_id",
  ]);

  // A refused install: the command's own text under "Installed Failed".
  await win.quiet(); // the uninstall holds Beta's buttons until its reload is done
  fs.mkdirSync(path.join(mods, "Beta_1.0"));
  win.dialogs.answer(true);
  win.dialogs.answer(null);
  await win.click(`${card(Beta.id)} [data-action=install]`);
  await win.dialogs.waitFor(6);
  const failure = win.dialogs.requests()[5];
  assert.equal(failure.operation, "message");
  assert.equal(failure.args.title, zh("mymods.dialog.installed_failed"));
  assert.equal(failure.args.kind, "error");
  assert.match(
    failure.args.message,
    /^Install target already exists: .*Beta_1\.0$/,
  );
});

test("custom name, add to set, open folder and removal; their failures are shown", async (t) => {
  const win = await openWindow(t, {
    world: {
      mods: [
        { name: "Alpha", displayName: "Alpha Packs", installed: true },
        { name: "Beta" },
      ],
      sets: [{ name: "Base" }, { name: "Horde Night" }],
    },
  });
  const { Alpha, Beta } = win.world.mods;
  let from = await settled(win);

  // Custom name: typed text as it is, then only that mod is read again.
  await chooseMenu(win, Beta.id, "rename");
  const input = "[data-testid=nickname-input] input";
  await win.find(input);
  assert.equal(
    await win.page.$eval(input, (e) => e.placeholder),
    zh("mymods.dialog.nickname_placeholder"),
  );
  await win.type(input, " Loot+ ");
  await win.click("[data-testid=nickname-confirm]");
  await waitFor(
    async () => (await field(win, Beta.id, "title")) === "Loot+",
    "the new title",
  );
  const rename = (await win.commands()).find(
    (c) => c.name === "t_set_mod_nickname",
  );
  assert.deepEqual(rename.args, { id: Beta.id, nickname: " Loot+ " });
  assert.deepEqual((await sentSince(win, from)).slice(0, 2), [
    "t_set_mod_nickname",
    "t_get_mod_by_id",
  ]);
  // Opening it again shows the stored name; an empty text clears it.
  await chooseMenu(win, Beta.id, "rename");
  await waitFor(
    async () => (await win.page.$eval(input, (e) => e.value)) === " Loot+ ",
    "the stored name in the field",
  );
  await win.page.$eval(input, (e) => {
    e.value = "";
    e.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await win.click("[data-testid=nickname-confirm]");
  await waitFor(
    async () => (await field(win, Beta.id, "title")) === "Beta",
    "the name the mod gives itself",
  );

  // Add to set: the first set is chosen; the other can be picked.
  from = await settled(win);
  await chooseMenu(win, Alpha.id, "add-to-set");
  await win.find("[data-testid=set-select]");
  assert.equal(
    await win.page.$eval("[data-testid=set-select]", (e) =>
      e.selectedOptions[0].text.trim(),
    ),
    "Base",
  );
  await win.page.select(
    "[data-testid=set-select]",
    String(win.world.sets["Horde Night"]),
  );
  await win.click("[data-testid=set-confirm]");
  await win.waitForCommand("t_push_mod_to_set");
  const pushed = (await win.commands()).find(
    (c) => c.name === "t_push_mod_to_set",
  );
  assert.deepEqual(pushed.args, {
    setId: win.world.sets["Horde Night"],
    modId: Alpha.id,
  });
  await win.quiet();
  const horde = await win.invoke("t_get_set", {
    setId: win.world.sets["Horde Night"],
  });
  assert.deepEqual(
    horde.value.mods.map((m) => m.name),
    ["Alpha"],
  );

  // Open Folder opens the installed folder.
  await win.click(`${card(Alpha.id)} [data-action=open-folder]`);
  await waitFor(() => win.opened().length === 1, "the opener");
  assert.deepEqual(win.opened(), [
    fs.realpathSync(path.join(win.world.game.mods, "Alpha_1.0")),
  ]);

  // Failures the page would otherwise swallow: the command's text in an error dialog.
  win.failOpener();
  win.dialogs.answer(null);
  await win.click(`${card(Alpha.id)} [data-action=open-folder]`);
  await win.dialogs.waitFor(1);
  assert.deepEqual(win.dialogs.requests()[0].args, {
    message: "dir open error",
    title: zh("mymods.dialog.failed"),
    kind: "error",
  });
  // The set is deleted behind the page's back: adding to it is refused.
  await win.invoke("t_delete_set", { id: win.world.sets.Base });
  win.dialogs.answer(null);
  await chooseMenu(win, Beta.id, "add-to-set");
  await win.page.select(
    "[data-testid=set-select]",
    String(win.world.sets.Base),
  );
  await win.click("[data-testid=set-confirm]");
  await win.dialogs.waitFor(2);
  const refused = win.dialogs.requests()[1].args;
  assert.equal(refused.title, zh("mymods.dialog.failed"));
  assert.equal(refused.kind, "error");
  assert.ok(
    refused.message.length > 0 &&
      refused.message !== zh("mymods.dialog.failed"),
  );

  // Removal asks first; Cancel keeps the mod, OK drops just it and says so.
  from = await settled(win);
  win.dialogs.answer(false);
  await chooseMenu(win, Beta.id, "clear");
  await win.dialogs.waitFor(3);
  assert.deepEqual(win.dialogs.requests()[2].args, {
    message: zh("mymods.dialog.confirm_clear_mods"),
    title: zh("mymods.dialog.confirm_clear"),
    kind: "warning",
  });
  await win.quiet();
  assert.deepEqual(await sentSince(win, from), []);
  win.dialogs.answer(true);
  win.dialogs.answer(null);
  await chooseMenu(win, Beta.id, "clear");
  await win.dialogs.waitFor(5);
  assert.deepEqual(win.dialogs.requests()[4].args, {
    message: zh("mymods.dialog.deleted_successfully"),
    title: zh("mymods.dialog.confirm_clear"),
    kind: "info",
  });
  assert.equal(await win.page.$(card(Beta.id)), null);
  assert.deepEqual(await sentSince(win, from), [
    "t_unresolve_mod",
    "t_list_pending_operations",
  ]);
  const left = await win.invoke("t_local_mods_list");
  assert.deepEqual(
    left.value.map((m) => m.name),
    ["Alpha"],
  );
});
