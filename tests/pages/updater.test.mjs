// The update facility as the page reaches it in the real window: the test build's program checks
// the test's own service, verifies the package with the test's key and records the installer it
// would start.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { installerBytes, startUpdateServer } from "./update_server.mjs";
import { openWindow } from "./window.mjs";

test("a newer release is offered, downloaded, verified and its installer handed over", async (t) => {
  const updates = await startUpdateServer(t);
  updates.release("v1.2.8", updates.package("/packages/setup.exe"));
  const win = await openWindow(t, { env: updates.env });

  const check = await win.invoke("plugin:updater|check");
  assert.equal(check.ok, true, check.error);
  assert.equal(check.value.available, true);
  assert.equal(check.value.version, "1.2.8");
  assert.equal(check.value.currentVersion, "1.2.7");
  assert.equal(check.value.date, "2026-12-01T10:00:00Z");

  const install = await win.invoke("plugin:updater|download_and_install", {
    rid: check.value.rid,
  });
  assert.equal(install.ok, true, install.error);
  const [installer] = updates.installers();
  assert.deepEqual(installer.arguments, ["/P", "/R", "/UPDATE", "/ARGS"]);
  assert.match(installer.program, /brindlow-update-[^/]+\/installer\.exe$/);
  assert.deepEqual(fs.readFileSync(installer.program), installerBytes);
  // The folder is left for the installer; here nothing runs from it.
  fs.rmSync(path.dirname(installer.program), { recursive: true, force: true });
  assert.equal(
    win.program.code,
    undefined,
    "on Linux the program keeps running",
  );

  const [first, second] = updates.requests();
  assert.equal(first.headers.accept, "application/json");
  assert.equal(first.headers["user-agent"], "brindlow-updater/1.2.7");
  assert.equal(second.url, "/packages/setup.exe");
  assert.equal(second.headers.accept, "application/octet-stream");
});

test("no update, and a package signed with another key is not installed", async (t) => {
  const updates = await startUpdateServer(t);
  updates.noUpdate();
  const win = await openWindow(t, { env: updates.env });
  const none = await win.invoke("plugin:updater|check");
  assert.deepEqual(none, { ok: true, value: null });

  const other = await startUpdateServer(t);
  const entry = other.package("/setup.exe");
  updates.release("1.2.8", {
    url: updates.url("/setup.exe"),
    signature: entry.signature,
  });
  updates.route("/setup.exe", installerBytes);
  const check = await win.invoke("plugin:updater|check");
  assert.equal(check.ok, true, check.error);
  const install = await win.invoke("plugin:updater|download_and_install", {
    rid: check.value.rid,
  });
  assert.equal(install.ok, false);
  assert.match(install.error, /signed with key/);
  assert.deepEqual(updates.installers(), []);
});
