// The about page in the real window: its links go out through the opener, "Copy email" fills the
// clipboard, and the support dialog shows its image.
import assert from "node:assert/strict";
import { test } from "node:test";
import { dialogNumber, press, showTab } from "./screens.mjs";
import { openWindow, paths, startProcess, waitFor } from "./window.mjs";

test("the website and the mail address open through the opener; the address is copied", async (t) => {
  const win = await openWindow(t);
  await showTab(win, "about");
  const email = await win.text({ testId: "feedback-email" });
  const website = await win.text({ testId: "website" });
  assert.match(email, /^[^@\s]+@[^@\s]+$/);
  assert.match(website, /^https:\/\//);

  await win.click({ testId: "open-website" });
  await win.click({ testId: "send-email" });
  await waitFor(() => win.opened().length === 2, "two opened addresses");
  assert.deepEqual(win.opened(), [website, `mailto:${email}`]);

  win.dialogs.answer(null);
  await win.click({ testId: "copy-email" });
  assert.deepEqual((await dialogNumber(win, 1)).args, {
    message: "邮箱已复制。",
    title: "用户反馈",
    kind: "info",
  });
  // What a paste anywhere on the desktop would get.
  const paste = startProcess(paths.helper, ["clipboard"], win.env);
  assert.equal(await paste.exited, 0, paste.err);
  assert.equal(paste.out, email);

  win.failOpener();
  win.dialogs.answer(null);
  await win.click({ testId: "open-website" });
  assert.deepEqual((await dialogNumber(win, 2)).args, {
    message: "无法打开网站。",
    title: "官网",
    kind: "error",
  });
  assert.equal(win.opened().length, 2);
});

test("the support dialog shows the code image and closes", async (t) => {
  const win = await openWindow(t);
  await showTab(win, "about");
  await win.click({ testId: "support-open" });
  const image = await win.find('[data-testid="support-dialog"] img');
  await waitFor(
    () => image.evaluate((img) => img.complete && img.naturalWidth === 700),
    "the support image",
  );
  await win.screenshot("support dialog");
  await press(win, { testId: "support-close" });
  await waitFor(
    () => image.evaluate((img) => img.getBoundingClientRect().width === 0),
    "the dialog closed",
  );
});
