// The application frame: header controls, starting the game and switching the game profile.
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import { press } from "./screens.mjs";
import { openWindow, waitFor } from "./window.mjs";

const zhConfigureFirst = "请先配置游戏路径";
const zhFailed = "失败";

const enabled = (win, testId) =>
  win.page.$eval(`[data-testid="${testId}"]`, (e) => !e.disabled);
const selected = (win, testId) =>
  win.page.$eval(`[data-testid="${testId}"]`, (e) => e.value);
const answered = async (win, name, count = 1) =>
  waitFor(
    async () =>
      (await win.commands()).filter((c) => c.name === name && c.outcome)
        .length >= count,
    `${count} answers of ${name}`,
  );

test("the header at 1,050 and 1,051 pixels; without a game path Steam starts the game and a direct start asks for the path first", async (t) => {
  const win = await openWindow(t);
  await waitFor(() => enabled(win, "open-game"), "the launch controls");
  assert.equal(await selected(win, "launch-select"), "steam");
  assert.equal(await win.text("footer"), "brindlow v1.2.7");
  assert.equal(
    await win.text("[data-testid=brand]"),
    "brindlow7VAZ Azi Rerurad",
  );

  // Up to and including 1,050 pixels the header's controls spread out and the selects narrow.
  const header = () =>
    win.page.evaluate(() => ({
      spread: getComputedStyle(
        document.querySelector("[data-testid=header-controls]"),
      ).justifyContent,
      selects: ["profile-select", "launch-select"].map(
        (id) =>
          getComputedStyle(document.querySelector(`[data-testid=${id}]`)).width,
      ),
    }));
  for (const [width, spread, select] of [
    [1050, "space-between", "160px"],
    [1051, "flex-end", "176px"],
  ]) {
    await win.page.setViewport({ width, height: 800 });
    await waitFor(
      async () => (await win.page.evaluate(() => window.innerWidth)) === width,
      `a window ${width} pixels wide`,
    );
    assert.deepEqual(await header(), { spread, selects: [select, select] });
  }

  await win.click({ testId: "open-game" });
  await answered(win, "t_launch_game_steam");
  assert.deepEqual(win.opened(), ["steam://run/251570"]);

  await win.page.select("[data-testid=launch-select]", "exe");
  await answered(win, "t_save_kv");
  win.dialogs.answer(null);
  await win.click({ testId: "open-game" });
  await win.dialogs.waitFor(1);
  assert.deepEqual(win.dialogs.requests()[0].args, {
    message: zhConfigureFirst,
    title: zhFailed,
    kind: "error",
  });
  await waitFor(() => enabled(win, "open-game"), "Open Game again");
  assert.ok(!(await win.commandNames()).includes("t_open_exe"));
  assert.deepEqual(win.opened(), ["steam://run/251570"]);
  // The choice is stored: the native side reads it back.
  assert.deepEqual(await win.invoke("t_load_kv", { k: "launch_preference" }), {
    ok: true,
    value: "exe",
  });
});

test("a direct start opens the active profile's game; a switch to a copy brings its library and path; a refused start says why", async (t) => {
  const win = await openWindow(t, {
    world: {
      mods: [{ name: "Alpha", installed: true }],
      copies: [{ name: "Copy A" }],
      settings: { launch_preference: "exe" },
    },
  });
  const [copy] = win.world.copies;
  await waitFor(
    async () =>
      (await enabled(win, "open-game")) &&
      (await selected(win, "launch-select")) === "exe",
    "the stored launch preference",
  );
  assert.equal(await selected(win, "profile-select"), "main");

  await win.click({ testId: "open-game" });
  await answered(win, "t_open_exe");
  assert.deepEqual(win.opened(), [fs.realpathSync(win.world.game.exe)]);

  await win.page.select("[data-testid=profile-select]", copy.profileId);
  await answered(win, "t_load_env", 2);
  const sent = await win.commandNames();
  const from = sent.indexOf("t_set_active_game_profile");
  assert.deepEqual(sent.slice(from, from + 3), [
    "t_set_active_game_profile",
    "t_list_game_profiles",
    "t_local_mods_list",
  ]);
  assert.equal(await selected(win, "profile-select"), copy.profileId);
  // The copy was made without mods: Alpha is not installed there.
  await waitFor(
    async () =>
      (await win.text({ testId: `mod-${win.world.mods.Alpha.id}` })).includes(
        "未安装",
      ),
    "Alpha not installed in the copy",
  );
  await win.click({ testId: "open-game" });
  await answered(win, "t_open_exe", 2);
  assert.deepEqual(win.opened().slice(1), [fs.realpathSync(copy.exePath)]);

  // A refused start says "Failed", with the native side's reason under it.
  win.failOpener();
  win.dialogs.answer(null);
  await win.click({ testId: "open-game" });
  await win.dialogs.waitFor(1);
  const refused = win.dialogs.requests()[0].args;
  assert.deepEqual([refused.title, refused.kind], [zhFailed, "error"]);
  const reason = (await win.commands()).findLast((c) => c.name === "t_open_exe")
    .outcome.error;
  assert.ok(reason, "the start was refused with a reason");
  assert.equal(refused.message, `${zhFailed}\n${reason}`);
});

test("a page switched to opens at its top: the sets page after the mods page was scrolled, and back", async (t) => {
  const mods = Array.from({ length: 24 }, (_, i) => ({
    name: `Mod_${String(i + 1).padStart(2, "0")}`,
  }));
  const win = await openWindow(t, {
    world: { mods, sets: [{ name: "All", mods: mods.map((m) => m.name) }] },
  });
  const area = "[data-testid=page-area]";
  const scrolled = () => win.page.$eval(area, (e) => e.scrollTop);
  const scrollDown = () =>
    win.page.$eval(area, (e) => {
      e.scrollTop = e.scrollHeight;
      return e.scrollTop;
    });
  // Whether the element lies whole inside the page area's view.
  const inView = (selector) =>
    win.page.$eval(
      selector,
      (e, area) => {
        const box = e.getBoundingClientRect();
        const view = document.querySelector(area).getBoundingClientRect();
        return box.top >= view.top && box.bottom <= view.bottom;
      },
      area,
    );
  const last = win.world.mods[mods.at(-1).name].id;

  // The open set is kept between visits, so the sets page is as tall as its 24 members.
  await press(win, { testId: "subtab-2" });
  await press(win, `[data-testid=set-row-${win.world.sets.All}]`);
  await win.find(`[data-testid=member-${last}]`);
  await press(win, { testId: "subtab-1" });
  await win.find(`[data-testid=mod-${last}]`);
  await win.quiet();
  assert.ok((await scrollDown()) > 0, "the mods page scrolls");

  await press(win, { testId: "subtab-2" });
  await win.find(`[data-testid=member-${last}]`);
  assert.equal(await scrolled(), 0);
  assert.ok(await inView("[data-page=sets] h2"), "the page's heading");
  assert.ok(
    await inView("[data-testid=set-detail] [data-action=install-all]"),
    "the set's batch buttons",
  );

  assert.ok((await scrollDown()) > 0, "the sets page scrolls");
  await press(win, { testId: "subtab-1" });
  await win.find(`[data-testid=mod-${last}]`);
  assert.equal(await scrolled(), 0);
  assert.ok(await inView("[data-testid=view-list]"), "the mods page's toolbar");
});
