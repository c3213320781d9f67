// Hostile input in the real window: an update service whose answer nests arrays one hundred
// thousand deep.
import assert from "node:assert/strict";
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
