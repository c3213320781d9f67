// Reordering sets by dragging their rows in the real window: the whole order is sent, kept after
// a restart, and the click that ends a drag does not open the set.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openWindow, waitFor } from "./window.mjs";

const row = (id) => `[data-testid=set-row-${id}]`;
const order = (win) =>
  win.page.$$eval("[data-testid=set-list] [data-drag-id]", (l) =>
    l.map((e) => Number(e.getAttribute("data-drag-id"))),
  );
const names = (win) =>
  win.page.$$eval(
    "[data-testid=set-list] [data-drag-id] [data-field=name]",
    (l) => l.map((e) => e.textContent.trim()),
  );

async function showSets(win) {
  await win.click("[data-testid=subtab-2]");
  await win.find("[data-testid=set-list] [data-drag-id]");
  await win.quiet();
}

test("dragging a set row sends the whole new order, which a restart keeps; the drag's own click opens nothing", async (t) => {
  const win = await openWindow(t, {
    world: {
      game: true,
      sets: [{ name: "Alpha" }, { name: "Beta" }, { name: "Gamma" }],
    },
  });
  const { Alpha, Beta, Gamma } = win.world.sets;
  await showSets(win);
  const before = await order(win);
  assert.deepEqual(before.slice(0, 3), [Alpha, Beta, Gamma]);

  // Gamma up before Alpha.
  const top = await (await win.find(row(Alpha))).boundingBox();
  let from = (await win.quiet()).length;
  // The page evaluates at most every 90 ms: a last small move after a pause lands the target.
  await win.drag(row(Gamma), [
    { x: top.x + top.width / 2, y: top.y + 4 },
    { x: top.x + top.width / 2, y: top.y + 3 },
  ]);
  const expected = [Gamma, Alpha, Beta, ...before.slice(3)];
  await waitFor(
    async () => JSON.stringify(await order(win)) === JSON.stringify(expected),
    "the new order on screen",
  );
  let sent = (await win.quiet()).slice(from);
  const reorders = sent.filter((c) => c.name === "t_reorder_sets");
  assert.ok(reorders.length >= 1);
  assert.deepEqual(reorders.at(-1).args, { ids: expected });
  assert.ok(reorders.every((c) => c.outcome.ok));
  assert.equal(sent.filter((c) => c.name === "t_get_set").length, 0);
  assert.equal(await win.page.$eval(row(Gamma), (e) => e.style.opacity), "");

  // A short drag that ends on the row it started on: the browser's click follows the release at
  // once, and the page ignores it.
  await win.page.evaluate(() => {
    window.rowClicks = 0;
    document.addEventListener(
      "click",
      (e) => {
        if (e.target.closest("[data-drag-id]")) window.rowClicks++;
      },
      true,
    );
  });
  from = (await win.quiet()).length;
  const beta = await (await win.find(row(Beta))).boundingBox();
  await win.drag(
    row(Beta),
    [{ x: beta.x + beta.width / 2 - 20, y: beta.y + beta.height / 2 + 8 }],
    { steps: 4 },
  );
  sent = (await win.quiet()).slice(from);
  assert.ok(
    sent.some((c) => c.name === "t_reorder_sets"),
    "the drag started",
  );
  assert.equal(sent.filter((c) => c.name === "t_get_set").length, 0);
  assert.equal(
    await win.page.$eval(row(Beta), (e) => e.dataset.active),
    "false",
  );
  // A click of its own afterwards opens it.
  await win.click(`${row(Beta)} [data-field=name]`);
  await win.waitForCommand("t_get_set");
  await waitFor(
    () => win.page.$eval(row(Beta), (e) => e.dataset.active === "true"),
    "Beta open",
  );

  const shown = await names(win);
  await win.restart();
  await showSets(win);
  assert.deepEqual(await order(win), expected);
  assert.deepEqual(await names(win), shown);
});
