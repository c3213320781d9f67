// Hostile input in the real window: an update service whose answer nests arrays one hundred
// thousand deep, and a mod archive that holds a program beside a Mods folder, as a game does.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { dialogNumber, showTab } from "./screens.mjs";
import { startUpdateServer } from "./update_server.mjs";
import { openWindow, waitFor } from "./window.mjs";

test("an answer nested too deep is a failed check, and the program keeps running", async (t) => {
  const updates = await startUpdateServer(t);
  const depth = 100_000;
  const entry = { url: updates.url("/setup.exe"), signature: "c2ln" };
  updates.route(
    "/api/updates/latest",
    `{"version":"1.2.8","platforms":{"windows-x86_64":${JSON.stringify(entry)}},` +
      `"extra":${"[".repeat(depth)}${"]".repeat(depth)}}`,
  );
  const win = await openWindow(t, { env: updates.env });

  // The settings page checks once on its first showing.
  await showTab(win, "settings");
  await waitFor(
    () => updates.requests().some((r) => r.url === "/api/updates/latest"),
    "the silent check",
  );
  await win.quiet();
  assert.equal(win.program.code, undefined, "the program is still running");
  assert.equal(
    win.dialogs.requests().length,
    0,
    "the silent check says nothing",
  );

  win.dialogs.answer(null);
  await win.click('[data-testid="check-now"]');
  const failed = await dialogNumber(win, 1);
  assert.equal(failed.args.kind, "error");
  assert.match(failed.args.message, /^更新失败/);

  const check = await win.invoke("plugin:updater|check");
  assert.equal(check.ok, false);
  assert.match(
    check.error,
    /not a valid release description: it is nested deeper than 8 levels/,
  );
  assert.equal(win.program.code, undefined, "the program is still running");
});

test("a program from a mod archive never becomes the game's executable", async (t) => {
  const win = await openWindow(t, { world: { game: true } });
  const { game, library } = win.world;

  // The archive's folder looks like a game folder: a program beside a Mods folder.
  const source = path.join(win.dirs.root, "hostile");
  const folder = path.join(source, "Evil");
  fs.mkdirSync(path.join(folder, "Mods"), { recursive: true });
  fs.writeFileSync(
    path.join(folder, "ModInfo.xml"),
    '<xml>\n<ModInfo>\n  <Name value="Evil"/>\n  <Version value="1.0"/>\n</ModInfo>\n</xml>\n',
  );
  fs.writeFileSync(path.join(folder, "evil.exe"), "MZ\n");
  fs.writeFileSync(path.join(folder, "7DaysToDie.exe"), "MZ\n");
  const archive = path.join(source, "Evil.zip");
  execFileSync("zip", ["-qr", archive, "Evil"], { cwd: source });

  const added = await win.invoke("t_resolve_mod", { path: archive });
  assert.equal(added.ok, true, added.error);
  const unpacked = fs
    .readdirSync(library, { recursive: true })
    .filter((p) => path.basename(p) === "evil.exe")
    .map((p) => path.join(library, p));
  assert.equal(unpacked.length, 1, `evil.exe in the library: ${unpacked}`);
  const modFolder = path.dirname(unpacked[0]);

  for (const exePath of unpacked.concat(
    path.join(modFolder, "7DaysToDie.exe"),
  )) {
    const set = await win.invoke("t_set_exe_path", { exePath });
    assert.equal(set.ok, false, exePath);
    assert.equal(
      set.error,
      `Refused game executable ${exePath}: it lies inside the mod library ${library}`,
    );
  }
  const copy = await win.invoke("t_create_game_copy", {
    source: modFolder,
    name: "From a mod",
    destRoot: path.join(win.dirs.root, "copies"),
    includeMods: false,
  });
  assert.equal(copy.ok, false);
  assert.match(copy.error, /^invalid source: Refused game executable /);

  // The game stays where it was: the settings, the main profile, and what Open Game starts.
  const env = await win.invoke("t_load_env");
  assert.deepEqual(env, { ok: true, value: game.exe });
  const profiles = await win.invoke("t_list_game_profiles");
  assert.deepEqual(
    profiles.value.map((p) => p.exePath),
    [game.exe],
  );
  const opened = await win.invoke("t_open_exe", { exePath: unpacked[0] });
  assert.equal(opened.ok, false);
  assert.deepEqual(win.opened(), []);
});
