// What the front end sends when the window opens, in order.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openWindow } from "./window.mjs";

test("the start-up loads leave in their order", async (t) => {
  const win = await openWindow(t, {
    world: { mods: [{ name: "Alpha", installed: true }, { name: "Beta" }] },
  });
  const names = (await win.quiet()).map((c) => c.name);
  assert.deepEqual(names.slice(0, 5), [
    "t_local_mods_list",
    "t_get_sets",
    "t_load_env",
    "t_get_installed_mod_import_bootstrap",
    "t_list_game_profiles",
  ]);
  const keys = (await win.commands())
    .filter((c) => c.name === "t_load_kv")
    .map((c) => c.args.k);
  assert.deepEqual(keys, [
    "language",
    "close_action",
    "launch_preference",
    "library_path",
  ]);
  const at = (name, from = 0) => names.indexOf(name, from);
  assert.ok(at("t_load_env") < at("t_get_main_game_exe_path"));
  assert.ok(at("t_get_main_game_exe_path") < at("t_load_kv"));
  assert.ok(names.lastIndexOf("t_load_kv") < at("plugin:app|version"));
  // After the library list: one health request per mod and the pending operations.
  assert.equal(names.filter((n) => n === "t_get_mod_health").length, 2);
  assert.equal(
    names.filter((n) => n === "t_list_pending_operations").length,
    1,
  );
  assert.ok(at("t_get_mod_health") > at("t_local_mods_list"));
  assert.equal(names.length, 14, names.join(", "));
  assert.ok(
    !names.some((n) => n.startsWith("plugin:updater") || n === "greet"),
  );

  assert.equal(await win.text("footer"), "brindlow v1.2.7");
  assert.deepEqual(
    await win.page.$$eval("[data-drag-id]", (cards) =>
      cards.map((c) =>
        ["title", "installed"]
          .map((f) => c.querySelector(`[data-field=${f}]`).textContent.trim())
          .join(" "),
      ),
    ),
    ["Alpha 已安装", "Beta 未安装"],
  );
  // Everything the page loaded came from the program itself.
  const loaded = await win.page.evaluate(() =>
    performance.getEntriesByType("resource").map((e) => e.name),
  );
  assert.deepEqual(
    loaded.filter((url) => !url.startsWith("brindlow://app/")),
    [],
  );
  await win.screenshot("started");
});
