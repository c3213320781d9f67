// The update card of the settings page in the real window, against the test's own update service:
// each state's line and button, and the start-up question at most once per run.
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import { dialogNumber, showTab, untilText } from "./screens.mjs";
import { installerBytes, startUpdateServer } from "./update_server.mjs";
import { openWindow, programUnderSecondName, waitFor } from "./window.mjs";

const status = { testId: "update-status" };
const checkButton = '[data-testid="check-now"]';
const disabled = (win) => win.page.$eval(checkButton, (b) => b.disabled);
const checks = (updates) =>
  updates.requests().filter((r) => r.url === "/api/updates/latest").length;

test("the start-up question comes once per run; the button checks, downloads and installs", async (t) => {
  const updates = await startUpdateServer(t);
  updates.release("v1.2.8", updates.package("/packages/setup.exe"));
  // Its restart cannot start: the name it runs under is removed.
  const program = programUnderSecondName(t, "update");
  const win = await openWindow(t, { env: updates.env, program });
  fs.rmSync(program);
  // No check before the settings page is shown.
  await win.quiet();
  assert.equal(checks(updates), 0);
  await showTab(win, "settings");
  assert.deepEqual((await dialogNumber(win, 1)).args, {
    message: "发现新版本：v1.2.8。现在下载并安装吗？",
    title: "更新",
    kind: "info",
  });
  // While the question waits for its answer the card shows the offer.
  await untilText(win, status, "发现新版本：v1.2.8。现在下载并安装吗？");
  win.dialogs.answer(false);
  await untilText(win, status, "已取消");
  assert.equal(await win.text({ testId: "app-version" }), "Version: 1.2.7");

  // Showing the page again reads the settings again, but neither checks nor asks.
  await showTab(win, "about");
  await showTab(win, "settings");
  await untilText(win, status, "已取消");
  await win.quiet();
  assert.equal(checks(updates), 1);
  assert.equal(win.dialogs.requests().length, 1);
  const loads = (await win.commandNames()).filter((n) => n === "t_load_env");
  assert.equal(loads.length, 3, "at start and at each showing");

  // The button: checking (disabled), the question, downloading (disabled), installed.
  const answerCheck = updates.hold("/api/updates/latest");
  await win.click(checkButton);
  await untilText(win, status, "正在检查更新...");
  assert.equal(await disabled(win), true);
  const answerPackage = updates.hold("/packages/setup.exe");
  win.dialogs.answer(true);
  answerCheck();
  assert.equal(
    (await dialogNumber(win, 2)).args.message,
    "发现新版本：v1.2.8。现在下载并安装吗？",
  );
  await untilText(win, status, "正在下载并安装...");
  assert.equal(await disabled(win), true);
  win.dialogs.answer(null);
  answerPackage();
  assert.deepEqual((await dialogNumber(win, 3)).args, {
    message: "更新已安装，重新启动应用后生效。",
    title: "更新",
    kind: "info",
  });
  await untilText(win, status, "更新已安装，重新启动应用后生效。");
  assert.equal(await win.text({ testId: "restart-now" }), "立即重启");
  assert.equal(await win.page.$(checkButton), null);
  assert.equal(updates.installers().length, 1);
  assert.equal(checks(updates), 2);

  // "Restart now" asks the program to start again; a refused start says so and changes nothing.
  win.dialogs.answer(null);
  await win.click({ testId: "restart-now" });
  assert.deepEqual((await dialogNumber(win, 4)).args, {
    message: "重启失败，请手动关闭并重新打开应用。",
    title: "更新",
    kind: "error",
  });
  assert.equal(win.program.code, undefined, "still running");
  assert.equal(await win.text({ testId: "restart-now" }), "立即重启");
  await untilText(win, status, "更新已安装，重新启动应用后生效。");
});

test("no update and a failed install: the messages, the lines, the button enabled again", async (t) => {
  const updates = await startUpdateServer(t);
  updates.noUpdate();
  const win = await openWindow(t, { env: updates.env });
  await showTab(win, "settings");
  await waitFor(() => checks(updates) === 1, "the silent check");
  await win.quiet();
  assert.equal(await win.text(status), "", "the silent check says nothing");
  assert.equal(win.dialogs.requests().length, 0);
  assert.equal(await win.text("footer"), "brindlow v1.2.7");

  win.dialogs.answer(null);
  await win.click(checkButton);
  assert.deepEqual((await dialogNumber(win, 1)).args, {
    message: "当前已是最新版本。",
    title: "更新",
    kind: "info",
  });
  await untilText(win, status, "当前已是最新版本。");

  // A package that the update key did not sign is refused.
  const other = await startUpdateServer(t);
  updates.release("1.3.0-beta.1", {
    url: updates.url("/setup.exe"),
    signature: other.package("/setup.exe").signature,
  });
  updates.route("/setup.exe", installerBytes);
  win.dialogs.answer(true);
  win.dialogs.answer(null);
  await waitFor(async () => !(await disabled(win)), "the button enabled");
  await win.click(checkButton);
  assert.equal(
    (await dialogNumber(win, 2)).args.message,
    "发现新版本：v1.3.0-beta.1。现在下载并安装吗？",
  );
  // The fixed text, and the native side's reason under it: retrying would not help.
  const refused = (await dialogNumber(win, 3)).args;
  assert.deepEqual([refused.title, refused.kind], ["更新", "error"]);
  assert.match(refused.message, /^更新失败，请稍后重试。\n.*signed with key/);
  await untilText(win, status, "更新失败，请稍后重试。");
  assert.equal(await disabled(win), false);
  assert.deepEqual(updates.installers(), []);
});

test("a failed check and a declined offer from the button, in English; the silent check stays quiet", async (t) => {
  const updates = await startUpdateServer(t);
  updates.route("/api/updates/latest", "down for maintenance", {
    status: 500,
  });
  const win = await openWindow(t, { env: updates.env });
  const saved = await win.invoke("t_save_kv", { k: "language", v: "en" });
  assert.equal(saved.ok, true, saved.error);
  await showTab(win, "settings");
  await untilText(win, "h1", "Settings");
  await waitFor(() => checks(updates) === 1, "the silent check");
  await win.quiet();
  assert.equal(
    await win.text(status),
    "",
    "a failed silent check says nothing",
  );
  assert.equal(win.dialogs.requests().length, 0);

  win.dialogs.answer(null);
  await win.click(checkButton);
  const failed = (await dialogNumber(win, 1)).args;
  assert.deepEqual([failed.title, failed.kind], ["Update", "error"]);
  assert.match(failed.message, /^Update failed\. Please try again later\.\n./);
  await untilText(win, status, "Update failed. Please try again later.");
  await waitFor(async () => !(await disabled(win)), "the button enabled");

  // Declined after the button: the question, then "Cancelled"; nothing downloaded.
  updates.release("1.2.8", updates.package("/packages/setup.exe"));
  const answerCheck = updates.hold("/api/updates/latest");
  await win.click(checkButton);
  await untilText(win, status, "Checking for updates...");
  assert.equal(await disabled(win), true);
  win.dialogs.answer(false);
  win.dialogs.answer(null);
  answerCheck();
  assert.deepEqual((await dialogNumber(win, 2)).args, {
    message: "New version found: v1.2.8. Download and install now?",
    title: "Update",
    kind: "info",
  });
  assert.deepEqual((await dialogNumber(win, 3)).args, {
    message: "Cancelled",
    title: "Update",
    kind: "info",
  });
  await untilText(win, status, "Cancelled");
  assert.equal(await disabled(win), false);

  // The silent check ran once in this run: showing the page again, with an update waiting at
  // the service, neither checks nor asks.
  await showTab(win, "about");
  await showTab(win, "settings");
  await untilText(win, status, "Cancelled");
  await win.quiet();
  assert.equal(checks(updates), 3);
  assert.equal(win.dialogs.requests().length, 3);
  assert.equal(
    updates.requests().filter((r) => r.url.startsWith("/packages/")).length,
    0,
  );
  assert.deepEqual(updates.installers(), []);
});
