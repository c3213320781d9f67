// The add page in the real window: archives chosen in the scripted file picker and added through
// the program's own commands, a broken archive among them, and a cancelled picker.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { zh } from "./texts.mjs";
import { openWindow, waitFor } from "./window.mjs";
import { makeModArchive } from "./world.mjs";

const listed = (win) =>
  win.page.$$eval("[data-testid=chosen-archives] [data-field=archive]", (l) =>
    l.map((e) => e.textContent.trim()),
  );
const disabled = (win, action) =>
  win.page.$eval(`[data-action=${action}]`, (b) => b.disabled);
const cardTitles = (win) =>
  win.page.$$eval("[data-testid=mod-cards] [data-field=title]", (l) =>
    l.map((e) => e.textContent.trim()),
  );

test("two good archives and a broken one: the good ones are added, the failure names the broken one and why; a cancelled picker empties the list", async (t) => {
  const win = await openWindow(t, { world: { game: true } });
  const dir = path.join(win.dirs.root, "downloads");
  const alpha = makeModArchive(dir, {
    name: "Alpha",
    displayName: "Alpha HUD",
  });
  const beta = makeModArchive(dir, { name: "Beta" });
  const broken = path.join(dir, "Broken.zip");
  fs.writeFileSync(broken, "this is not an archive\n");

  await win.click("[data-testid=subtab-3]");
  await win.find("[data-page=add]");
  assert.equal(await disabled(win, "add"), true);

  win.dialogs.answer([alpha, beta, broken]);
  await win.click("[data-action=select-archive]");
  await win.dialogs.waitFor(1);
  assert.deepEqual(win.dialogs.requests()[0], {
    seq: 1,
    operation: "open",
    args: {
      multiple: true,
      filters: [
        {
          name: zh("mymods.dialog.select_archive"),
          extensions: ["zip", "7z", "rar"],
        },
      ],
    },
  });
  await waitFor(async () => (await listed(win)).length === 3, "3 archives");
  assert.deepEqual(await listed(win), ["Alpha.zip", "Beta.zip", "Broken.zip"]);
  assert.equal(
    await win.text("[data-field=chosen-count]"),
    `${zh("mymods.dialog.add")} (3)`,
  );

  const from = (await win.quiet()).length;
  win.dialogs.answer(true); // the question
  win.dialogs.answer(null); // the failure's message
  await win.click("[data-action=add]");
  await win.dialogs.waitFor(3);
  const [, question, failure] = win.dialogs.requests();
  assert.deepEqual(question.args, {
    message: zh("mymods.dialog.confirm_add_mods_from_archive"),
    title: zh("mymods.dialog.confirm_add"),
    kind: "info",
  });
  assert.equal(failure.operation, "message");
  assert.equal(failure.args.title, zh("mymods.dialog.failed"));
  assert.equal(failure.args.kind, "error");
  const [fixed, named, reason] = failure.args.message.split("\n");
  assert.equal(fixed, zh("mymods.dialog.added_failed"));
  assert.equal(named, broken);
  assert.ok(reason && reason.length > 0, `a reason: ${failure.args.message}`);

  const sent = (await win.quiet())
    .slice(from)
    .filter((c) => c.name.startsWith("t_"));
  assert.deepEqual(
    sent.map((c) => [c.name, c.args.path, c.outcome.ok]),
    [
      ["t_resolve_mod", alpha, true],
      ["t_resolve_mod", beta, true],
      ["t_resolve_mod", broken, false],
    ],
  );
  assert.equal(sent[2].outcome.error, reason);
  // Everything chosen stays, ready for another try.
  assert.deepEqual(await listed(win), ["Alpha.zip", "Beta.zip", "Broken.zip"]);
  assert.equal(await disabled(win, "add"), false);

  // The library holds the two good ones.
  await win.click("[data-testid=subtab-1]");
  await waitFor(
    async () => (await cardTitles(win)).length === 2,
    "two mods listed",
  );
  assert.deepEqual((await cardTitles(win)).sort(), ["Alpha HUD", "Beta"]);

  // The page starts empty again; a cancelled picker empties a chosen list.
  await win.click("[data-testid=subtab-3]");
  await win.find("[data-action=select-archive]");
  assert.deepEqual(await listed(win), []);
  win.dialogs.answer(alpha);
  await win.click("[data-action=select-archive]");
  await waitFor(async () => (await listed(win)).length === 1, "one archive");
  win.dialogs.answer(null);
  await win.click("[data-action=select-archive]");
  await waitFor(async () => (await listed(win)).length === 0, "none chosen");
  assert.equal(await disabled(win, "add"), true);
  assert.equal(win.dialogs.requests().length, 5);

  // A good one alone: added, said so, and the list empties.
  const gamma = makeModArchive(dir, { name: "Gamma" });
  win.dialogs.answer([gamma]);
  win.dialogs.answer(true);
  win.dialogs.answer(null);
  await win.click("[data-action=select-archive]");
  await waitFor(async () => (await listed(win)).length === 1, "Gamma chosen");
  await win.click("[data-action=add]");
  await win.dialogs.waitFor(8);
  assert.deepEqual(win.dialogs.requests()[7].args, {
    message: zh("mymods.dialog.added_successfully"),
    title: zh("mymods.dialog.add"),
    kind: "info",
  });
  await waitFor(async () => (await listed(win)).length === 0, "list emptied");
  await win.click("[data-testid=subtab-1]");
  await waitFor(
    async () => (await cardTitles(win)).length === 3,
    "three mods listed",
  );
});
