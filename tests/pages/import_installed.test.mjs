// Importing the mods that already sit in the game's Mods folder, in the real window: the dialog's
// classes, reasons and counts from the program's own scan, the import and its notification, the
// prompt at start-up, and a failed import.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { zh } from "./texts.mjs";
import { press } from "./screens.mjs";
import { openWindow, waitFor } from "./window.mjs";

const dialogShown = (win) =>
  win.page.evaluate(() => {
    const body = document.querySelector("[data-testid=import-dialog]");
    return !!body && body.closest(".el-overlay")?.style.display !== "none";
  });
const candidates = (win) =>
  win.page.$$eval("[data-testid=import-dialog] [data-candidate]", (l) =>
    l.map((e) => ({
      dir: e.getAttribute("data-candidate"),
      classification: e.getAttribute("data-classification"),
      name: e.querySelector("[data-field=name]").textContent.trim(),
      reason: e.querySelector("[data-field=reason]").textContent.trim(),
      badge: e.querySelector("[data-field=classification]").textContent.trim(),
      ticked: e.querySelector("input").checked,
      enabled: !e.querySelector("input").disabled,
      dimmed: e.classList.contains("opacity-50"),
    })),
  );
const confirmDisabled = (win) =>
  win.page.$eval("[data-testid=import-confirm]", (b) => b.disabled);
const cardTitles = (win) =>
  win.page.$$eval("[data-testid=mod-cards] [data-field=title]", (l) =>
    l.map((e) => e.textContent.trim()).sort(),
  );

test("the Mods folder's importable, nested, managed, descriptor-less and ambiguous folders; importing the ticked ones", async (t) => {
  const win = await openWindow(t, {
    world: {
      mods: [{ name: "Managed", installed: true }],
      loose: [
        {
          folder: "Alpha",
          mods: [{ name: "Alpha", displayName: "Alpha HUD" }],
        },
        { folder: "Wrapper", mods: [{ at: "Beta", name: "Beta" }] },
        { folder: "Notes" },
        {
          folder: "Pack",
          mods: [
            { at: "One", name: "One" },
            { at: "Two", name: "Two" },
          ],
        },
      ],
    },
  });
  const modsRoot = win.world.game.mods;
  await win.quiet();
  // The library is not empty: nothing opens by itself.
  assert.equal(await dialogShown(win), false);

  await win.click("[data-testid=subtab-3]");
  await win.click("[data-action=import-installed]");
  await waitFor(() => dialogShown(win), "the import dialog");
  assert.deepEqual(
    await win.page.$$eval("[data-testid=import-dialog] [data-count]", (l) =>
      l.map((e) => e.textContent.trim()),
    ),
    [
      `${zh("mymods.dialog.classification_importable")} 2`,
      `${zh("mymods.dialog.classification_duplicate")} 1`,
      `${zh("mymods.dialog.classification_invalid")} 1`,
      `${zh("mymods.dialog.classification_unsupported")} 1`,
    ],
  );
  assert.equal(await win.text("[data-field=mods-root]"), modsRoot);
  const dir = (name) => path.join(modsRoot, name);
  const expected = [
    ["Alpha", "importable", "Alpha HUD", "Ready to import", true],
    [
      "Managed",
      "duplicate_in_library",
      "Managed",
      "Library already has this mod name and version",
      false,
    ],
    ["Notes", "invalid_mod_structure", "", "Missing ModInfo.xml", false],
    [
      "Pack",
      "unsupported_layout",
      "",
      "Multiple ModInfo.xml files found under the directory",
      false,
    ],
    ["Wrapper", "importable", "Beta", "Ready to import", true],
  ];
  const badges = {
    importable: zh("mymods.dialog.classification_importable"),
    duplicate_in_library: zh("mymods.dialog.classification_duplicate"),
    invalid_mod_structure: zh("mymods.dialog.classification_invalid"),
    unsupported_layout: zh("mymods.dialog.classification_unsupported"),
  };
  assert.deepEqual(
    await candidates(win),
    expected.map(([folder, classification, name, reason, importable]) => ({
      // The program installs a mod under its name and version.
      dir: dir(folder === "Managed" ? "Managed_1.0" : folder),
      classification,
      name,
      reason,
      badge: badges[classification],
      ticked: importable,
      enabled: importable,
      dimmed: !importable,
    })),
  );

  // Unticking both importable ones disables the import; ticking one enables it again.
  await win.click(`[data-candidate="${dir("Alpha")}"] input`);
  await win.click(`[data-candidate="${dir("Wrapper")}"] input`);
  await waitFor(() => confirmDisabled(win), "Confirm import disabled");
  await win.click(`[data-candidate="${dir("Wrapper")}"] input`);
  await win.click(`[data-candidate="${dir("Alpha")}"] input`);
  await waitFor(async () => !(await confirmDisabled(win)), "Confirm enabled");

  const from = (await win.quiet()).length;
  await win.click("[data-testid=import-confirm]");
  const note = await win.find(".el-notification");
  const shown = await note.evaluate((e) => ({
    title: e.querySelector(".el-notification__title").textContent.trim(),
    text: e.querySelector(".el-notification__content").textContent.trim(),
    icon: e.querySelector(".el-notification__icon").className,
  }));
  assert.equal(shown.title, zh("mymods.dialog.import_installed_mods_title"));
  assert.equal(
    shown.text,
    zh("mymods.dialog.import_result_imported", { count: 2 }),
  );
  assert.match(shown.icon, /success/);
  await waitFor(async () => !(await dialogShown(win)), "the dialog closed");
  const sent = (await win.quiet()).slice(from);
  assert.deepEqual(
    sent.find((c) => c.name === "t_execute_installed_mod_import").args,
    { selectedIds: [dir("Wrapper"), dir("Alpha")] },
  );
  assert.ok(sent.some((c) => c.name === "t_local_mods_list"));

  await win.click("[data-testid=subtab-1]");
  await waitFor(
    async () => (await cardTitles(win)).length === 3,
    "three mods in the library",
  );
  assert.deepEqual(await cardTitles(win), ["Alpha HUD", "Beta", "Managed"]);
  // The imported mods stay where they are, now installed and managed.
  assert.ok(fs.existsSync(path.join(dir("Wrapper"), "Beta", "ModInfo.xml")));
});

test("with an empty library the dialog opens by itself once; Escape dismisses it, the add page opens it again, and a failed import is shown", async (t) => {
  const win = await openWindow(t, {
    world: {
      game: true,
      loose: [{ folder: "Alpha", mods: [{ name: "Alpha" }] }],
    },
  });
  await waitFor(() => dialogShown(win), "the dialog at start-up");
  assert.deepEqual(
    (await win.commandNames()).filter(
      (n) => n === "t_get_installed_mod_import_bootstrap",
    ),
    ["t_get_installed_mod_import_bootstrap"],
  );
  await win.page.keyboard.press("Escape");
  await waitFor(async () => !(await dialogShown(win)), "the dialog dismissed");

  // Moving between the pages does not bring it back.
  await win.click("[data-testid=subtab-2]");
  await win.find("[data-page=sets]");
  await win.click("[data-testid=subtab-3]");
  await win.find("[data-page=add]");
  await win.quiet();
  assert.equal(await dialogShown(win), false);

  await win.click("[data-action=import-installed]");
  await waitFor(() => dialogShown(win), "the dialog again");
  // Its scan has come back (Confirm stays disabled until then, and a press meanwhile is lost).
  await waitFor(async () => !(await confirmDisabled(win)), "Confirm enabled");

  // The Mods folder goes away under the open dialog: the import's rescan fails.
  const mods = win.world.game.mods;
  fs.renameSync(mods, `${mods}.moved`);
  fs.writeFileSync(mods, "not a folder\n");
  win.dialogs.answer(null);
  await press(win, "[data-testid=import-confirm]");
  await win.dialogs.waitFor(1);
  const [shown] = win.dialogs.requests();
  const sent = await win.quiet();
  const failed = sent.find((c) => c.name === "t_execute_installed_mod_import");
  assert.equal(failed.outcome.ok, false);
  assert.deepEqual(shown, {
    seq: 1,
    operation: "message",
    args: {
      message: failed.outcome.error,
      title: zh("mymods.dialog.import_installed_mods_title"),
      kind: "error",
    },
  });
  assert.match(failed.outcome.error, /Mods/);
  // The dialog stays with its selection.
  assert.equal(await dialogShown(win), true);
  assert.equal(
    await win.page.$eval(
      `[data-candidate="${path.join(mods, "Alpha")}"] input`,
      (b) => b.checked,
    ),
    true,
  );
});
