// The settings page in the real window: the game path by picker and by search, the library move
// with its conflicts, the language, and what closing the window does.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import {
  choose,
  dialogNumber,
  press,
  showTab,
  untilText,
  untilValue,
  valueOf,
} from "./screens.mjs";
import { zh } from "./texts.mjs";
import { openWindow, paths, startProcess, waitFor } from "./window.mjs";
import { makeGameFolder } from "./world.mjs";

test("a refused game path and a search that finds nothing say why; then the path is set by the picker and found by the search", async (t) => {
  const win = await openWindow(t);
  await showTab(win, "settings");
  await untilValue(win, { testId: "exe-path" }, "");
  await win.quiet();

  // Each failure: the fixed text with the native side's reason under it, and the field shows
  // the stored path (none) again.
  const reasonOf = async (name) =>
    (await win.commands()).findLast((c) => c.name === name).outcome.error;
  win.dialogs.answer(null);
  await win.type({ testId: "exe-path" }, "/nowhere/7DaysToDie.exe");
  await win.page.keyboard.press("Enter");
  const refused = (await dialogNumber(win, 1)).args;
  assert.deepEqual(refused, {
    message: `${zh("mymods.dialog.game_path_failed")}\n${await reasonOf("t_set_exe_path")}`,
    title: zh("mymods.dialog.failed"),
    kind: "error",
  });
  await untilValue(win, { testId: "exe-path" }, "");
  win.dialogs.answer(null);
  await win.click({ testId: "auto-search" });
  const notFound = (await dialogNumber(win, 2)).args;
  assert.equal(
    notFound.message,
    `${zh("mymods.dialog.auto_search_failed")}\n${await reasonOf("t_find_env")}`,
  );
  assert.match(notFound.message, /\n.+/);
  assert.equal(await valueOf(win, { testId: "exe-path" }), "");

  // A game where the search looks on Linux: the Steam library of the (test's own) home.
  const found = makeGameFolder(
    path.join(win.env.HOME, ".steam/steam/steamapps/common/7 Days To Die"),
  );
  const picked = makeGameFolder(path.join(win.dirs.root, "elsewhere", "7DTD"));
  win.dialogs.answer(picked.exe);
  await win.click({ testId: "manual-select" });
  await untilValue(win, { testId: "exe-path" }, picked.exe);
  assert.deepEqual((await dialogNumber(win, 3)).args, {
    multiple: false,
    directory: false,
    filters: [{ name: "Executable", extensions: ["exe"] }],
  });
  assert.deepEqual(await win.invoke("t_load_env"), {
    ok: true,
    value: picked.exe,
  });

  await win.click({ testId: "auto-search" });
  await untilValue(win, { testId: "exe-path" }, found.exe);
  assert.deepEqual(await win.invoke("t_load_env"), {
    ok: true,
    value: found.exe,
  });
  // With no drive to derive it from, the default library is unknown on Linux.
  assert.equal(
    await win.text({ testId: "library-source" }),
    "当前来源： 未配置",
  );
});

test("a game path typed without its folders is refused as not a full path, and the stored one stays", async (t) => {
  const win = await openWindow(t, { world: { game: true } });
  const stored = win.world.game.exe;
  await showTab(win, "settings");
  await untilValue(win, { testId: "exe-path" }, stored);
  await win.quiet();

  win.dialogs.answer(null);
  const field = await win.find({ testId: "exe-path" });
  await field.click({ clickCount: 3 });
  await field.type("7DaysToDie.exe");
  await win.page.keyboard.press("Enter");
  assert.deepEqual((await dialogNumber(win, 1)).args, {
    message: `${zh("mymods.dialog.game_path_failed")}\nFinding 7 days to die mods Error: The game path must be a full path, not "7DaysToDie.exe"`,
    title: zh("mymods.dialog.failed"),
    kind: "error",
  });
  await untilValue(win, { testId: "exe-path" }, stored);
  assert.deepEqual(await win.invoke("t_load_env"), { ok: true, value: stored });
});

test("a library move with two conflicts, one skipped and one overwritten", async (t) => {
  const win = await openWindow(t, {
    world: { mods: [{ name: "Alpha" }, { name: "Beta", installed: true }] },
  });
  const { Alpha, Beta } = win.world.mods;
  const destination = path.join(win.dirs.root, "new-library");
  fs.mkdirSync(destination);
  // Something already stands where each mod would go.
  const planned = await win.invoke("t_preview_library_migration", {
    destinationRoot: destination,
  });
  assert.equal(planned.ok, true, planned.error);
  const target = Object.fromEntries(
    planned.value.candidates.map((c) => [Number(c.modId), c.destinationDir]),
  );
  for (const dir of Object.values(target)) {
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, "stranger.txt"), "not a mod\n");
  }

  await showTab(win, "settings");
  await win.quiet();
  win.dialogs.answer(destination);
  await win.click({ testId: "library-migrate" });
  await win.find(`[data-testid="migration-conflict-${Alpha.id}"]`);
  await win.find(`[data-testid="migration-conflict-${Beta.id}"]`);
  await choose(win, { testId: `migration-decision-${Beta.id}` }, "overwrite");
  win.dialogs.answer(null);
  await press(win, { testId: "migration-confirm" });
  const done = await dialogNumber(win, 2);
  assert.deepEqual(done.args, {
    message:
      "迁移完成：已移动 1 个，跳过 1 个。\n旧的模组库目录不会自动删除，请手动检查后再清理。",
    title: "迁移现有模组库",
    kind: "info",
  });
  const sent = (await win.commands()).find(
    (c) => c.name === "t_execute_library_migration",
  );
  assert.deepEqual(sent.args.decisions, {
    [Alpha.id]: "skip",
    [Beta.id]: "overwrite",
  });

  // Beta moved over what stood there; Alpha stayed in the old library, the stranger beside it.
  const records = Object.fromEntries(
    (await win.invoke("t_local_mods_list")).value.map((m) => [m.name, m]),
  );
  assert.equal(records.Beta.local_path, target[Beta.id]);
  assert.ok(fs.existsSync(path.join(target[Beta.id], "ModInfo.xml")));
  assert.equal(
    fs.existsSync(path.join(target[Beta.id], "stranger.txt")),
    false,
  );
  assert.ok(fs.existsSync(path.join(records.Alpha.local_path, "ModInfo.xml")));
  assert.ok(records.Alpha.local_path.startsWith(win.world.library));
  assert.deepEqual(fs.readdirSync(target[Alpha.id]), ["stranger.txt"]);
  await untilValue(
    win,
    { testId: "library-path" },
    planned.value.destinationRoot,
  );
  assert.equal(
    await win.text({ testId: "library-source" }),
    "当前来源： 手动设置",
  );

  // The mods page reads the library again when it is shown: both mods, Beta still installed.
  await showTab(win, "main");
  await win.find(`[data-testid="mod-${Beta.id}"]`);
  await win.find(`[data-testid="mod-${Alpha.id}"]`);
  assert.match(await win.text(`[data-testid="mod-${Beta.id}"]`), /已安装/);
});

test("the language changes at once and again after a restart once the page is shown", async (t) => {
  const win = await openWindow(t);
  await showTab(win, "settings");
  await untilText(win, "h1", "设置");
  await win.quiet(); // the page's own reads are done: they set the language they find
  await choose(win, { testId: "language" }, "en");
  await untilText(win, "h1", "Settings");
  assert.equal(await win.text({ testId: "tab-about" }), "About");
  assert.equal(
    await win.text({ testId: "library-source" }),
    "Current source:  Unavailable",
  );
  await waitFor(
    async () =>
      (await win.commands()).some(
        (c) =>
          c.name === "t_save_kv" && c.args.k === "language" && c.outcome?.ok,
      ),
    "the language stored",
  );

  await win.restart();
  // The interface starts in Chinese and follows the stored language from the settings page on.
  assert.equal(await win.text({ testId: "tab-settings" }), "设置");
  await showTab(win, "settings");
  await untilText(win, "h1", "Settings");
  assert.equal(await win.text({ testId: "tab-profiles" }), "Copies");
});

test("closing the window hides it or ends the program, as chosen", async (t) => {
  const win = await openWindow(t, { tray: true });
  const closeWindow = () =>
    startProcess(paths.helper, ["close", "brindlow"], win.env).exited;
  const visibility = () => win.page.evaluate(() => document.visibilityState);
  const stored = async () =>
    (await win.invoke("t_load_kv", { k: "close_action" })).value;

  await showTab(win, "settings");
  await win.quiet();
  await choose(win, { testId: "close-action" }, "quit");
  await waitFor(async () => (await stored()) === "quit", "quit stored");
  await choose(win, { testId: "close-action" }, "hide_to_tray");
  await waitFor(async () => (await stored()) === "hide_to_tray", "hide stored");
  await closeWindow();
  await waitFor(
    async () => (await visibility()) === "hidden",
    "the window hidden",
  );
  assert.equal(win.program.code, undefined, "still running");

  // A second start brings the window back; then "quit" makes the close end the program.
  const second = startProcess(paths.program, [], win.env);
  assert.equal(await second.exited, 0);
  await waitFor(
    async () => (await visibility()) === "visible",
    "the window back",
  );
  await choose(win, { testId: "close-action" }, "quit");
  await waitFor(async () => (await stored()) === "quit", "quit stored again");
  await closeWindow();
  assert.equal(await win.program.exited, 0);
});
