// The world a page test starts in, built through the program's own commands (the test host runs
// the real dispatcher over standard input) in the test's data folder before the window opens.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";

// One test host process; `call` sends one request and waits for its answer line.
export function startHost(program, env) {
  const child = spawn(program, [], { env, stdio: ["pipe", "pipe", "pipe"] });
  let err = "";
  child.stderr.on("data", (d) => (err += d));
  const waiting = [];
  readline.createInterface({ input: child.stdout }).on("line", (line) => {
    const next = waiting.shift();
    if (next) next(JSON.parse(line));
  });
  const exited = new Promise((r) => child.on("exit", r));
  return {
    // `fault` names a fault point that fails during this request only.
    async call(cmd, args = {}, { fault } = {}) {
      const answer = new Promise((resolve) => waiting.push(resolve));
      child.stdin.write(`${JSON.stringify({ cmd, args, fault })}\n`);
      const result = await answer;
      if (!result.ok !== !!fault)
        throw new Error(
          `${cmd} ${JSON.stringify(args)}: ${result.error ?? "succeeded despite the fault"}`,
        );
      return result.value;
    },
    async close() {
      child.stdin.end();
      await exited;
      return err;
    },
  };
}

function write(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

// `displayName: null` leaves the element out, as about a third of real mods do.
function modInfo(mod) {
  const fields = [
    ["Name", mod.name],
    ["DisplayName", mod.displayName === undefined ? mod.name : mod.displayName],
    ["Description", mod.description ?? ""],
    ["Author", mod.author ?? "kelmarro"],
    ["Version", mod.version ?? "1.0"],
  ].filter(([, value]) => value !== null);
  const escape = (s) =>
    String(s)
      .replace(/&/g, "&amp;")
      .replace(/"/g, "&quot;")
      .replace(/</g, "&lt;");
  return `<xml>\n<ModInfo>\n${fields
    .map(([k, v]) => `  <${k} value="${escape(v)}"/>`)
    .join("\n")}\n</ModInfo>\n</xml>\n`;
}

// A small ZIP archive holding one mod folder, as players download them.
export function makeModArchive(dir, mod) {
  const folder = mod.folder ?? mod.name.replace(/[^A-Za-z0-9_-]/g, "_");
  const source = path.join(dir, "sources", folder);
  write(path.join(source, folder, "ModInfo.xml"), modInfo(mod));
  write(path.join(source, folder, "Config", "items.xml"), "<items/>\n");
  const archive = path.join(dir, `${folder}.zip`);
  execFileSync("zip", ["-qr", archive, folder], { cwd: source });
  return archive;
}

// One archive holding many mod folders, as modpacks come: `count` mods named
// "<prefix> 0001" and on, with varied authors, versions and descriptions.
export function makeModPack(dir, { count, prefix = "Pack Mod" }) {
  const source = path.join(dir, "sources", "pack");
  const authors = [
    "kelmarro",
    "Ravenhearst",
    "Snufkin",
    "Darkness Falls",
    "Khaine",
  ];
  for (let i = 1; i <= count; i++) {
    const name = `${prefix} ${String(i).padStart(4, "0")}`;
    const folder = name.replace(/[^A-Za-z0-9_-]/g, "_");
    write(
      path.join(source, folder, "ModInfo.xml"),
      modInfo({
        name,
        author: authors[i % authors.length],
        version: `1.${i % 7}.${i % 13}`,
        description: `Changes ${i % 2 ? "zombie spawns" : "loot tables"} (set ${i % 10}).`,
      }),
    );
  }
  const archive = path.join(dir, "pack.zip");
  execFileSync("zip", ["-qr", archive, "."], { cwd: source });
  return archive;
}

// A game folder as the game installs it: the executable and an empty Mods folder.
export function makeGameFolder(dir) {
  const exe = path.join(dir, "7DaysToDie.exe");
  write(exe, "MZ\n");
  fs.mkdirSync(path.join(dir, "Mods"), { recursive: true });
  return { dir, exe, mods: path.join(dir, "Mods") };
}

// world: {
//   game: true            a game folder whose path is stored (implied by mods and copies)
//   mods: [{ name, displayName, version, author, description, nickname, installed, interrupted }]
//                         displayName: null for a ModInfo.xml without one
//                         interrupted: an install stopped after staging, before the promotion
//                         (the journal and the staged copy wait for continue or rollback)
//   pack: { count, prefix }   that many more mods, added from one archive
//   sets: [{ name, description, mods: [mod names] }]
//   copies: [{ name, includeMods }]
//   settings: { key: text }   stored with t_save_kv
//   loose: [{ folder, mods: [{ at, name, ... }] }]
//                         folders put into the game's Mods folder by hand, not through the
//                         program: each mod's ModInfo.xml at `folder/at` ("" for the folder
//                         itself); a folder without mods holds only a readme
// }
// Returns the paths and ids a test needs: { game, library, archives, mods: {name: {id,
// archive}}, sets: {name: id}, copies: [profile views] }.
export async function seedWorld(world, { root, env, hostProgram }) {
  const made = { mods: {}, sets: {}, copies: [] };
  const needsGame =
    world.game ||
    world.mods?.length ||
    world.copies?.length ||
    world.pack ||
    world.loose?.length;
  const host = startHost(hostProgram, env);
  try {
    if (needsGame) {
      made.game = makeGameFolder(path.join(root, "games", "7 Days To Die"));
      await host.call("t_set_exe_path", { exePath: made.game.exe });
      made.library = path.join(root, "library");
      await host.call("t_save_kv", { k: "library_path", v: made.library });
    }
    made.archives = path.join(root, "archives");
    for (const mod of world.mods ?? []) {
      const archive = makeModArchive(made.archives, mod);
      await host.call("t_resolve_mod", { path: archive });
      made.mods[mod.name] = { archive };
    }
    if (world.mods?.length) {
      for (const record of await host.call("t_local_mods_list"))
        if (made.mods[record.name]) made.mods[record.name].id = record.id;
      for (const mod of world.mods)
        if (mod.nickname)
          await host.call("t_set_mod_nickname", {
            id: made.mods[mod.name].id,
            nickname: mod.nickname,
          });
      for (const mod of world.mods)
        if (mod.installed)
          await host.call("t_install_mod", { id: made.mods[mod.name].id });
        else if (mod.interrupted)
          await host.call(
            "t_install_mod",
            { id: made.mods[mod.name].id },
            { fault: "install.promoting" },
          );
    }
    if (world.pack)
      await host.call("t_resolve_mod", {
        path: makeModPack(made.archives, world.pack),
      });
    for (const set of world.sets ?? []) {
      const id = await host.call("t_create_set", {
        name: set.name,
        description: set.description ?? "",
      });
      made.sets[set.name] = id;
      for (const name of set.mods ?? [])
        await host.call("t_push_mod_to_set", {
          setId: id,
          modId: made.mods[name].id,
        });
    }
    for (const copy of world.copies ?? []) {
      made.copies.push(
        await host.call("t_create_game_copy", {
          source: made.game.dir,
          destRoot: path.join(root, "copies"),
          name: copy.name,
          includeMods: copy.includeMods ?? false,
        }),
      );
    }
    for (const folder of world.loose ?? []) {
      const root = path.join(made.game.mods, folder.folder);
      fs.mkdirSync(root, { recursive: true });
      if (!folder.mods?.length)
        write(path.join(root, "readme.txt"), "not a mod\n");
      for (const mod of folder.mods ?? [])
        write(path.join(root, mod.at ?? "", "ModInfo.xml"), modInfo(mod));
    }
    for (const [k, v] of Object.entries(world.settings ?? {}))
      await host.call("t_save_kv", { k, v });
  } finally {
    await host.close();
  }
  return made;
}
