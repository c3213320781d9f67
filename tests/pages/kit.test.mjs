// The component kit as the engine of the window renders it.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openWindow } from "./window.mjs";

test("the kit's notification renders in the window with its own styles, texts as text", async (t) => {
  const win = await openWindow(t);
  await win.page.evaluate(() =>
    window.__brindlowTest.notify({
      title: "已导入：1",
      message: "<b>Alpha</b>",
      type: "success",
      duration: 0,
    }),
  );
  const box = await win.find(".el-notification");
  const shown = await box.evaluate((e) => {
    const style = getComputedStyle(e);
    return {
      position: style.position,
      background: style.backgroundColor,
      width: Math.round(e.getBoundingClientRect().width),
      title: e.querySelector(".el-notification__title").textContent,
      body: e.querySelector(".el-notification__content").textContent.trim(),
      markup: e.querySelector(".el-notification__content b") !== null,
      icon: getComputedStyle(e.querySelector(".el-notification__icon")).color,
    };
  });
  assert.deepEqual(shown, {
    position: "fixed",
    background: "rgb(255, 255, 255)",
    width: 330,
    title: "已导入：1",
    body: "<b>Alpha</b>",
    markup: false,
    icon: "rgb(103, 194, 58)",
  });
  await win.screenshot("notification");
});
