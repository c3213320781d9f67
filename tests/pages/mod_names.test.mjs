// Mods whose ModInfo.xml carries no DisplayName, as about a third of real mods do, in the real
// window: each is named wherever the sets page shows it (member table, Install All's blocked
// entries, the Add Mods dialog) by its custom name, else its display name, else its name.
import assert from "node:assert/strict";
import { test } from "node:test";
import { dialogNumber, press } from "./screens.mjs";
import { zh } from "./texts.mjs";
import { openWindow, waitFor } from "./window.mjs";

// The bold name of an item and the original name under it (null when it shows none).
const names = (win, selector) =>
  win.page.$$eval(selector, (items) =>
    items.map((item) => ({
      title: item.querySelector("[data-field=title]").textContent.trim(),
      name: item.querySelector("[data-field=name]")?.textContent.trim() ?? null,
    })),
  );

test("mods without a display name are named in the set's table, its blocked entries and the Add Mods dialog", async (t) => {
  const win = await openWindow(t, {
    world: {
      mods: [
        {
          name: "Lootbags_Plus",
          displayName: null,
          author: "Vaelis",
          version: "19.6.2",
          description: "Zombies drop bigger loot bags.",
          installed: true,
        },
        { name: "Quiet_Nights", displayName: null, version: "2.1" },
        {
          name: "Farm_Overhaul",
          displayName: null,
          nickname: "My Farm",
          installed: true,
        },
        { name: "Trader_Rework", displayName: null },
        { name: "Hud_Plus", displayName: "HUD Plus" },
      ],
      sets: [
        {
          name: "Pack",
          mods: ["Lootbags_Plus", "Quiet_Nights", "Farm_Overhaul"],
        },
      ],
    },
  });
  const { Lootbags_Plus, Quiet_Nights, Farm_Overhaul, Hud_Plus } =
    win.world.mods;
  await press(win, { testId: "subtab-2" });
  await press(win, `[data-testid=set-row-${win.world.sets.Pack}]`);
  await win.find(`[data-testid=member-${Quiet_Nights.id}]`);
  await win.quiet();

  // The table: the set's order is by name.
  assert.deepEqual(
    await names(win, "[data-testid=set-members] [data-testid^=member-]"),
    [
      { title: "My Farm", name: "Farm_Overhaul" },
      { title: "Lootbags_Plus", name: null },
      { title: "Quiet_Nights", name: null },
    ],
  );

  // Install All: the installed two are blocked in member order, each named, and so is its
  // issue's text.
  win.dialogs.answer(true);
  await press(win, "[data-testid=set-detail] [data-action=install-all]");
  await dialogNumber(win, 1);
  const panel = await win.find("[data-testid=blocked-panel]");
  await win.quiet();
  const entries = await panel.$$eval("[data-testid^=blocked-]", (l) =>
    l.map((e) => ({
      entry: e.dataset.testid,
      name: e.querySelector("[data-field=name]").textContent.trim(),
      issues: [...e.querySelectorAll("[data-field=issue]")].map((i) =>
        i.textContent.replace(/\s+/g, " ").trim(),
      ),
    })),
  );
  const installed = (name) =>
    `Mod is already installed: ${name} already has an installed target and will be skipped by batch install.`;
  assert.deepEqual(entries, [
    {
      entry: `blocked-${Farm_Overhaul.id}`,
      name: "My Farm",
      issues: [installed("My Farm")],
    },
    {
      entry: `blocked-${Lootbags_Plus.id}`,
      name: "Lootbags_Plus",
      issues: [installed("Lootbags_Plus")],
    },
  ]);
  assert.deepEqual(
    (await win.commands())
      .filter((c) => c.name === "t_install_mods_in_set")
      .map((c) => c.outcome.ok),
    [true],
  );
  await waitFor(
    () =>
      win.page.$(
        `[data-testid=member-${Quiet_Nights.id}] [data-action=uninstall]`,
      ),
    "Quiet_Nights installed",
  );

  // The Add Mods dialog offers the other two, each by its name.
  await press(win, "[data-testid=set-detail] [data-action=add-mods]");
  await waitFor(
    () =>
      win.page.$(
        `.el-overlay:not([style*="display: none"]) [data-testid=candidate-${Hud_Plus.id}]`,
      ),
    "the Add Mods dialog",
  );
  assert.deepEqual(
    await names(
      win,
      "[data-testid=add-members-dialog] [data-testid^=candidate-]",
    ),
    [
      { title: "Trader_Rework", name: null },
      { title: "HUD Plus", name: "Hud_Plus" },
    ],
  );
  assert.equal(
    await win.text("[data-testid=add-members-dialog] p"),
    zh("sets.add_mods_hint"),
  );
  await win.screenshot("add-mods");
});
