// Installing and uninstalling a set in the real window: Install All with members that are not
// ready and the blocked panel it leaves, member selection, and uninstalling the selected members.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { zh } from "./texts.mjs";
import { openWindow, waitFor } from "./window.mjs";

const member = (id) => `[data-testid=member-${id}]`;
const installedText = (win, id) =>
  win.page.$eval(`${member(id)} [data-field=installed]`, (e) =>
    e.textContent.trim(),
  );
const selectedCount = (win) =>
  win.text("[data-testid=selection-bar] [data-field=selected-count]");
const button = (win, action) =>
  win.page.$eval(`[data-testid=set-detail] [data-action=${action}]`, (b) => ({
    disabled: b.disabled,
  }));

test("Install All with an installed and an interrupted member: the rest install, the two are listed with their issues", async (t) => {
  const win = await openWindow(t, {
    world: {
      mods: [
        { name: "Alpha", displayName: "Alpha HUD", installed: true },
        { name: "Beta", displayName: "Beta Bags", interrupted: true },
        { name: "Delta" },
        { name: "Gamma" },
      ],
      sets: [{ name: "Pack", mods: ["Alpha", "Beta", "Delta", "Gamma"] }],
    },
  });
  const { Alpha, Beta, Delta, Gamma } = win.world.mods;
  const pack = win.world.sets.Pack;
  await win.click("[data-testid=subtab-2]");
  await win.click(`[data-testid=set-row-${pack}]`);
  await win.find(member(Gamma.id));
  await win.quiet();
  // The interrupted one offers its health details.
  assert.ok(await win.page.$(`${member(Beta.id)} [data-action=health]`));

  win.dialogs.answer(true);
  await win.click("[data-testid=set-detail] [data-action=install-all]");
  await win.dialogs.waitFor(1);
  assert.deepEqual(win.dialogs.requests()[0].args, {
    message: zh("sets.confirm_install_all"),
    title: zh("mymods.dialog.install_all"),
    kind: "warning",
  });
  const panel = await win.find("[data-testid=blocked-panel]");
  await win.quiet();
  assert.equal(
    await win.text("[data-testid=blocked-panel] [data-field=blocked-count]"),
    zh("sets.install_result.blocked_count", { count: 2 }),
  );
  for (const id of [Delta.id, Gamma.id])
    await waitFor(
      async () => (await installedText(win, id)) === zh("mymods.installed"),
      `member ${id} installed`,
    );
  const mods = win.world.game.mods;
  assert.ok(fs.existsSync(path.join(mods, "Delta_1.0", "ModInfo.xml")));
  assert.ok(fs.existsSync(path.join(mods, "Gamma_1.0", "ModInfo.xml")));

  // Each blocked member by its display name, with the issues the program reports for it.
  const entries = await panel.$$eval("[data-testid^=blocked-]", (l) =>
    l.map((e) => ({
      name: e.querySelector("[data-field=name]").textContent.trim(),
      id: e.querySelector("[data-field=mod-id]").textContent.trim(),
      count: e.querySelector("[data-field=issue-count]").textContent.trim(),
      issues: [...e.querySelectorAll("[data-field=issue]")].map((i) =>
        i.textContent.replace(/\s+/g, " ").trim(),
      ),
      bold: [...e.querySelectorAll("[data-field=issue] strong")].map((b) =>
        b.textContent.trim(),
      ),
    })),
  );
  const betaHealth = await win.invoke("t_get_mod_health", { id: Beta.id });
  assert.ok(betaHealth.ok && betaHealth.value.issues.length > 0);
  const betaIssues = betaHealth.value.issues;
  assert.deepEqual(entries, [
    {
      name: "Alpha HUD",
      id: `${zh("sets.install_result.mod_id")}: ${Alpha.id}`,
      count: zh("sets.install_result.issue_count", { count: 1 }),
      issues: [
        "Mod is already installed: Alpha HUD already has an installed target and will be skipped by batch install.",
      ],
      bold: ["Mod is already installed:"],
    },
    {
      name: "Beta Bags",
      id: `${zh("sets.install_result.mod_id")}: ${Beta.id}`,
      count: zh("sets.install_result.issue_count", {
        count: betaIssues.length,
      }),
      issues: betaIssues.map((i) => `${i.summary}: ${i.details}`),
      bold: betaIssues.map((i) => `${i.summary}:`),
    },
  ]);
  assert.equal(
    (await win.commands()).filter((c) => c.name === "t_install_mods_in_set")
      .length,
    1,
  );
});

test("member selection; Uninstall Selected asks for the installed ones only, Cancel keeps the selection, yes uninstalls them", async (t) => {
  const win = await openWindow(t, {
    world: {
      mods: [
        { name: "Alpha", installed: true },
        { name: "Beta" },
        { name: "Gamma", installed: true },
      ],
      sets: [{ name: "Pack", mods: ["Alpha", "Beta", "Gamma"] }],
    },
  });
  const { Alpha, Beta, Gamma } = win.world.mods;
  await win.click("[data-testid=subtab-2]");
  await win.click(`[data-testid=set-row-${win.world.sets.Pack}]`);
  await win.find(member(Gamma.id));
  assert.equal(
    await selectedCount(win),
    zh("sets.selected_count", { count: 0 }),
  );
  assert.deepEqual(await button(win, "uninstall-selected"), { disabled: true });

  // Row clicks and the row's box select; the select-all box takes all or none.
  await win.click("[data-testid=set-members] [data-action=select-all]");
  await waitFor(
    async () =>
      (await selectedCount(win)) === zh("sets.selected_count", { count: 3 }),
    "all selected",
  );
  await win.click("[data-testid=set-members] [data-action=select-all]");
  await waitFor(
    async () =>
      (await selectedCount(win)) === zh("sets.selected_count", { count: 0 }),
    "none selected",
  );
  await win.click(`${member(Gamma.id)} [data-field=title]`);
  await win.click(`${member(Beta.id)} [data-action=select]`);
  await win.click(`${member(Alpha.id)} [data-field=title]`);
  await waitFor(
    async () =>
      (await selectedCount(win)) === zh("sets.selected_count", { count: 3 }),
    "three selected",
  );
  await win.click(`${member(Beta.id)} [data-field=title]`);
  await waitFor(
    async () =>
      (await selectedCount(win)) === zh("sets.selected_count", { count: 2 }),
    "Beta unselected",
  );
  assert.deepEqual(
    await win.page.$$eval("[data-testid=set-members] tbody tr", (l) =>
      l.map((r) => r.getAttribute("data-selected")),
    ),
    ["true", "false", "true"],
  );
  // Both selected are installed: nothing to install.
  assert.deepEqual(await button(win, "install-selected"), { disabled: true });

  const from = (await win.quiet()).length;
  win.dialogs.answer(false);
  await win.click("[data-testid=set-detail] [data-action=uninstall-selected]");
  await win.dialogs.waitFor(1);
  assert.deepEqual(win.dialogs.requests()[0].args, {
    message: zh("sets.confirm_batch_uninstall", { count: 2 }),
    title: zh("sets.batch_uninstall"),
    kind: "warning",
  });
  await win.quiet();
  assert.equal(
    await selectedCount(win),
    zh("sets.selected_count", { count: 2 }),
  );

  win.dialogs.answer(true);
  await win.click("[data-testid=set-detail] [data-action=uninstall-selected]");
  for (const id of [Alpha.id, Gamma.id])
    await waitFor(
      async () => (await installedText(win, id)) === zh("mymods.uninstalled"),
      `member ${id} uninstalled`,
    );
  const sent = (await win.quiet())
    .slice(from)
    .filter((c) => c.name.startsWith("t_"));
  assert.deepEqual(
    sent.filter((c) => c.name === "t_uninstall_mod").map((c) => c.args.id),
    [Alpha.id, Gamma.id],
  );
  assert.equal(
    await selectedCount(win),
    zh("sets.selected_count", { count: 0 }),
  );
  const mods = win.world.game.mods;
  assert.equal(fs.existsSync(path.join(mods, "Alpha_1.0")), false);
  assert.equal(fs.existsSync(path.join(mods, "Gamma_1.0")), false);
});
