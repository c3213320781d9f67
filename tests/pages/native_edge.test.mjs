// The native edge of the window as the page tests use it: a seeded world, scripted dialogs, the
// opener recorder and the page's command recorder.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { openWindow } from "./window.mjs";

test("a seeded library, a scripted file picker and confirm, and what the opener got", async (t) => {
  const win = await openWindow(t, {
    world: {
      mods: [
        { name: "Alpha", installed: true },
        { name: "Beta", author: "ruvik" },
      ],
    },
  });
  const { world } = win;
  const startup = (await win.quiet()).length;

  const library = await win.invoke("t_local_mods_list");
  assert.equal(library.ok, true, library.error);
  assert.deepEqual(
    library.value.map((m) => [m.name, m.author, m.installed]),
    [
      ["Alpha", "kelmarro", true],
      ["Beta", "ruvik", false],
    ],
  );

  // The user picks the two archives, then presses Cancel on the question.
  const picked = [world.mods.Alpha.archive, world.mods.Beta.archive];
  win.dialogs.answer(picked);
  const pickerArgs = {
    title: "选择压缩包",
    multiple: true,
    directory: false,
    defaultPath: world.archives,
    filters: [{ name: "Archives", extensions: ["zip", "7z", "rar"] }],
  };
  assert.deepEqual(await win.invoke("plugin:dialog|open", pickerArgs), {
    ok: true,
    value: picked,
  });
  win.dialogs.answer(false);
  const question = {
    message: "确定要从压缩包中添加模组吗？",
    title: "确认添加",
    kind: "info",
  };
  assert.deepEqual(await win.invoke("plugin:dialog|confirm", question), {
    ok: true,
    value: false,
  });
  win.dialogs.fail("the dialog could not be shown");
  assert.deepEqual(
    await win.invoke("plugin:dialog|message", { message: "x", kind: "error" }),
    {
      ok: false,
      error: "the dialog could not be shown",
    },
  );
  assert.deepEqual(win.dialogs.requests(), [
    { seq: 1, operation: "open", args: pickerArgs },
    { seq: 2, operation: "confirm", args: question },
    { seq: 3, operation: "message", args: { message: "x", kind: "error" } },
  ]);

  // A dialog asked before its answer is written waits for it.
  const waiting = win.invoke("plugin:dialog|open", { directory: true });
  await win.dialogs.waitFor(4);
  assert.deepEqual(win.dialogs.requests()[3].args, { directory: true });
  win.dialogs.answer(null);
  assert.deepEqual(await waiting, { ok: true, value: null });

  // Folders, addresses and the game all reach the one opener.
  const alpha = world.mods.Alpha.id;
  const record = await win.invoke("t_get_mod_by_id", { id: alpha });
  assert.ok(
    fs.existsSync(path.join(record.value.installed_path, "ModInfo.xml")),
  );
  assert.equal(path.dirname(record.value.installed_path), world.game.mods);
  assert.deepEqual(
    await win.invoke("t_open_file_exploer", {
      dir: record.value.installed_path,
    }),
    {
      ok: true,
      value: null,
    },
  );
  assert.deepEqual(
    await win.invoke("plugin:opener|open_url", {
      url: "mailto:kelmarro@example.com",
    }),
    {
      ok: true,
      value: null,
    },
  );
  assert.deepEqual(await win.invoke("t_launch_game_steam"), {
    ok: true,
    value: null,
  });
  assert.deepEqual(win.opened(), [
    fs.realpathSync(record.value.installed_path),
    "mailto:kelmarro@example.com",
    "steam://run/251570",
  ]);
  win.failOpener();
  assert.deepEqual(
    await win.invoke("plugin:opener|open_url", { url: "https://example.com/" }),
    {
      ok: false,
      error: "could not open https://example.com/",
    },
  );

  const sent = (await win.commands()).slice(startup);
  assert.deepEqual(
    sent.map((c) => [c.name, c.args, c.outcome?.ok]),
    [
      ["t_local_mods_list", {}, true],
      ["plugin:dialog|open", pickerArgs, true],
      ["plugin:dialog|confirm", question, true],
      ["plugin:dialog|message", { message: "x", kind: "error" }, false],
      ["plugin:dialog|open", { directory: true }, true],
      ["t_get_mod_by_id", { id: alpha }, true],
      ["t_open_file_exploer", { dir: record.value.installed_path }, true],
      ["plugin:opener|open_url", { url: "mailto:kelmarro@example.com" }, true],
      ["t_launch_game_steam", {}, true],
      ["plugin:opener|open_url", { url: "https://example.com/" }, false],
    ],
  );
  assert.match(
    win.trace().out,
    /^create_set ALL-All mods$/m,
    "the first start made the default sets",
  );
});
