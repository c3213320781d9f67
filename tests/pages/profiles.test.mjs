// The game profiles page in the real window: copies of a seeded game folder made through the
// folder picker, inspected, made active in the header and back, and deleted with and without
// their folder.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import {
  choose,
  dialogNumber,
  press,
  showTab,
  untilGone,
  untilText,
} from "./screens.mjs";
import { openWindow, waitFor } from "./window.mjs";

const row = (id) => `[data-testid="profile-${id}"]`;

test("a copy of the game with an installed mod: made, inspected, switched to and back, deleted with its folder", async (t) => {
  const win = await openWindow(t, {
    world: { mods: [{ name: "Alpha", installed: true }] },
  });
  const copies = path.join(win.dirs.root, "copies");
  fs.mkdirSync(copies);
  await showTab(win, "profiles");
  await win.find(row("main"));
  assert.equal(
    await win.page.$(`${row("main")} [data-testid="profile-remove"]`),
    null,
  );

  win.dialogs.answer(copies); // the folder picker
  await win.click({ testId: "create-copy" });
  await win.type('input[data-testid="copy-name"]', "Night");
  win.dialogs.answer(null); // the success message
  await press(win, { testId: "copy-confirm" });
  const created = await dialogNumber(win, 2);
  assert.deepEqual(win.dialogs.requests()[0].args, {
    multiple: false,
    directory: true,
  });
  assert.deepEqual(created.args, {
    message: "游戏副本创建成功。",
    title: "游戏副本",
    kind: "info",
  });
  const sent = (await win.commands()).find(
    (c) => c.name === "t_create_game_copy",
  );
  assert.deepEqual(sent.args, {
    source: win.world.game.dir,
    destRoot: copies,
    name: "Night",
    includeMods: false,
  });

  // The game's files came along, its installed mod did not; the main game keeps it.
  const night = path.join(copies, "Night");
  assert.ok(fs.existsSync(path.join(night, "7DaysToDie.exe")));
  assert.deepEqual(fs.readdirSync(path.join(night, "Mods")), []);
  assert.ok(fs.readdirSync(win.world.game.mods).includes("Alpha_1.0"));

  const profiles = (await win.invoke("t_list_game_profiles")).value;
  const copy = profiles.find((p) => p.name === "Night");
  await untilText(
    win,
    `${row(copy.profileId)} [data-testid="profile-name"]`,
    "Night",
  );

  // The naming dialog fades out over the table.
  win.dialogs.answer(null);
  await press(win, `${row(copy.profileId)} [data-testid="profile-inspect"]`);
  assert.equal(
    (await dialogNumber(win, 3)).args.message,
    "检查完成，当前状态：ready。",
  );
  await untilText(
    win,
    `${row(copy.profileId)} [data-testid="profile-status"]`,
    "ready",
  );

  // Made active in the header's select, the copy brings its own game to the mods page: Alpha is
  // not installed there. Back on the main game, Alpha is installed again.
  const alpha = { testId: `mod-${win.world.mods.Alpha.id}` };
  const shows = (word) => async () => (await win.text(alpha)).includes(word);
  const profileSelect = { testId: "profile-select" };
  await showTab(win, "main");
  await waitFor(shows("已安装"), "Alpha installed in the main game");
  await win.find(
    `[data-testid="profile-select"] option[value="${copy.profileId}"]`,
  );
  await choose(win, profileSelect, copy.profileId);
  await waitFor(shows("未安装"), "Alpha not installed in the copy");
  assert.equal(
    (await win.invoke("t_get_active_game_profile")).value.profileId,
    copy.profileId,
  );
  await choose(win, profileSelect, "main");
  await waitFor(shows("已安装"), "Alpha installed again");
  assert.equal(
    (await win.invoke("t_get_active_game_profile")).value.profileId,
    "main",
  );
  await showTab(win, "profiles");

  win.dialogs.answer(true); // yes, delete it
  await win.click(`${row(copy.profileId)} [data-testid="profile-remove"]`);
  assert.deepEqual((await dialogNumber(win, 4)).args, {
    message: "确认删除此副本吗？这会从磁盘中删除副本目录，且不可恢复。",
    title: "游戏副本",
    kind: "warning",
  });
  await untilGone(win, row(copy.profileId));
  assert.equal(fs.existsSync(night), false);
  assert.ok(fs.existsSync(win.world.game.exe));
  await win.quiet();
  assert.equal(win.dialogs.requests().length, 4, "nothing more was shown");
});

test("the active copy's folder is gone: a double click inspects it once as missing; deleting it brings back the main game", async (t) => {
  const win = await openWindow(t, {
    world: {
      mods: [{ name: "Alpha", installed: true }],
      copies: [{ name: "Old" }],
      settings: { launch_preference: "exe" },
    },
  });
  const [old] = win.world.copies;
  const alpha = { testId: `mod-${win.world.mods.Alpha.id}` };
  const shows = (word) => async () => (await win.text(alpha)).includes(word);
  await waitFor(shows("已安装"), "Alpha installed in the main game");
  await win.find(
    `[data-testid="profile-select"] option[value="${old.profileId}"]`,
  );
  await choose(win, { testId: "profile-select" }, old.profileId);
  await waitFor(shows("未安装"), "Alpha not installed in the copy");
  fs.rmSync(old.gamePath, { recursive: true });
  await showTab(win, "profiles");
  win.dialogs.answer(null);
  const inspect = await win.find(
    `${row(old.profileId)} [data-testid="profile-inspect"]`,
  );
  await win.click(inspect, { count: 2 });
  assert.equal(
    (await dialogNumber(win, 1)).args.message,
    "检查完成，当前状态：missing。",
  );
  await untilText(
    win,
    `${row(old.profileId)} [data-testid="profile-status"]`,
    "missing",
  );

  win.dialogs.answer(true);
  await win.click(`${row(old.profileId)} [data-testid="profile-remove"]`);
  await untilGone(win, row(old.profileId));
  const sent = await win.quiet();
  assert.equal(win.dialogs.requests().length, 2);
  assert.equal(
    sent.filter((c) => c.name === "t_inspect_game_profile").length,
    1,
    "one inspection",
  );
  const removed = sent.findIndex((c) => c.name === "t_remove_game_profile");
  assert.deepEqual(sent[removed].outcome, { ok: true });
  const left = (await win.invoke("t_list_game_profiles")).value;
  assert.deepEqual(
    left.map((p) => p.profileId),
    ["main"],
  );

  // The main game is active again: the header, the library and the game path follow at once.
  const after = sent.slice(removed).map((c) => c.name);
  assert.ok(after.includes("t_local_mods_list"), "the library read again");
  assert.ok(after.includes("t_load_env"), "the settings read again");
  assert.equal(
    await win.page.$eval("[data-testid=profile-select]", (e) => e.value),
    "main",
  );
  await win.click({ testId: "open-game" });
  await waitFor(() => win.opened().length === 1, "the game opened");
  assert.deepEqual(win.opened(), [fs.realpathSync(win.world.game.exe)]);
});

test("a refused copy name shows the fixed text with the reason; the dialog keeps the name", async (t) => {
  const win = await openWindow(t, { world: { game: true } });
  await showTab(win, "profiles");
  win.dialogs.answer(win.dirs.root);
  await win.click({ testId: "create-copy" });
  await win.type('input[data-testid="copy-name"]', "../up");
  win.dialogs.answer(null);
  await press(win, { testId: "copy-confirm" });
  const failed = await dialogNumber(win, 2);
  assert.equal(failed.args.kind, "error");
  assert.match(failed.args.message, /^游戏副本创建失败。\ninvalid copy name: /);
  await waitFor(
    async () =>
      (await win.page.$eval(
        'input[data-testid="copy-name"]',
        (e) => e.value,
      )) === "../up",
    "the typed name kept",
  );
});
