// Facilities the page needs from the window: the clipboard, and a restart that can fail.
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import {
  openWindow,
  paths,
  programUnderSecondName,
  startProcess,
} from "./window.mjs";

test("the page writes to the clipboard", async (t) => {
  const win = await openWindow(t);
  const written = await win.page.evaluate(() =>
    navigator.clipboard.writeText("kelmarro@example.com").then(
      () => "resolved",
      (e) => `rejected: ${e.message ?? e}`,
    ),
  );
  assert.equal(written, "resolved");
});

test("a restart whose start fails is answered with an error and the program keeps running", async (t) => {
  // The program runs from a second name for its file, which is gone by the time it restarts.
  const doomed = programUnderSecondName(t, "restart");
  const win = await openWindow(t, { program: doomed });
  fs.rmSync(doomed);

  const restart = await win.invoke("plugin:process|restart");
  assert.equal(restart.ok, false);
  assert.match(restart.error, /^could not start /);
  assert.equal(win.program.code, undefined, "the program is still running");
  const greeting = await win.invoke("greet", { name: "again" });
  assert.equal(greeting.ok, true, greeting.error);

  // It is still the running instance: a second start hands over to it.
  const second = startProcess(paths.program, [], win.env);
  assert.equal(await second.exited, 0, second.err);
});
