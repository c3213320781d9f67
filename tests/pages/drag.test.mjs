// Reordering the library by dragging with real pointer events.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openWindow, sleep, waitFor } from "./window.mjs";

test("a drag starts at 5 pixels and sends the whole new order on every change of target", async (t) => {
  const win = await openWindow(t, {
    world: { mods: [{ name: "Alpha" }, { name: "Beta" }, { name: "Gamma" }] },
  });
  const { Alpha, Beta, Gamma } = win.world.mods;
  // The table view at the window's width shows the compact table, a vertical list.
  await win.click({ testId: "view-list" });
  const rows = () =>
    win.page.$$eval("[data-testid=mod-table-compact] [data-drag-id]", (els) =>
      els.map((e) => Number(e.dataset.dragId)),
    );
  await waitFor(async () => (await rows()).length === 3, "the library");
  const reorders = async () =>
    (await win.commands())
      .filter((c) => c.name === "t_reorder_mods")
      .map((c) => c.args.ids);

  const mouse = win.page.mouse;
  const start = await win.center({ testId: `mod-compact-${Alpha.id}` });
  await mouse.move(start.x, start.y);
  await mouse.down();
  await mouse.move(start.x + 3, start.y + 1);
  await sleep(150);
  assert.deepEqual(await reorders(), [], "3 right and 1 down is no drag yet");
  await mouse.move(start.x + 3, start.y + 2);
  await waitFor(async () => (await reorders()).length === 1, "the first order");
  assert.deepEqual(
    await reorders(),
    [[Alpha.id, Beta.id, Gamma.id]],
    "the unchanged order, once",
  );
  const dragging = await win.page.$eval(
    `[data-testid=mod-compact-${Alpha.id}]`,
    (e) => [
      e.style.opacity,
      e.closest("[data-testid=mod-tables]").classList.contains("select-none"),
    ],
  );
  assert.deepEqual(dragging, ["0.45", true]);

  const gamma = await win.center({ testId: `mod-compact-${Gamma.id}` });
  await sleep(100);
  await mouse.move(gamma.x, gamma.y + 15);
  await waitFor(
    async () => (await reorders()).length === 2,
    "the second order",
  );
  await mouse.up();
  assert.deepEqual((await reorders())[1], [Beta.id, Gamma.id, Alpha.id]);
  assert.deepEqual(await rows(), [Beta.id, Gamma.id, Alpha.id]);
  const after = await win.page.$eval(
    `[data-testid=mod-compact-${Alpha.id}]`,
    (e) => e.style.opacity,
  );
  assert.equal(after, "");
  const stored = await win.invoke("t_local_mods_list");
  assert.deepEqual(
    stored.value.map((m) => m.id),
    [Beta.id, Gamma.id, Alpha.id],
  );
});

test("in the card grid a card dragged past the last card's centre goes last, and stays there after a restart", async (t) => {
  const win = await openWindow(t, {
    world: {
      mods: [
        { name: "Alpha" },
        { name: "Beta" },
        { name: "Gamma" },
        { name: "Delta" },
      ],
    },
  });
  const { Alpha, Beta, Gamma, Delta } = win.world.mods;
  const cards = () =>
    win.page.$$eval("[data-testid=mod-cards] [data-drag-id]", (els) =>
      els.map((e) => Number(e.dataset.dragId)),
    );
  await waitFor(async () => (await cards()).length === 4, "the cards");
  await win.quiet();
  const last = await (
    await win.find({ testId: `mod-${Delta.id}` })
  ).boundingBox();
  await win.drag(
    `[data-testid=mod-${Alpha.id}] [data-field=title]`,
    // The second point comes after the evaluation interval, so the last place is evaluated.
    [
      { x: last.x + last.width - 6, y: last.y + last.height / 2 },
      { x: last.x + last.width - 4, y: last.y + last.height / 2 },
    ],
    { steps: 8 },
  );
  const sent = await waitFor(async () => {
    const orders = (await win.commands())
      .filter((c) => c.name === "t_reorder_mods" && c.outcome)
      .map((c) => c.args.ids);
    const final = orders.at(-1);
    return final?.at(-1) === Alpha.id && orders;
  }, "Alpha sent last");
  assert.deepEqual(sent.at(-1), [Beta.id, Gamma.id, Delta.id, Alpha.id]);
  assert.deepEqual(await cards(), [Beta.id, Gamma.id, Delta.id, Alpha.id]);

  await win.restart();
  await waitFor(
    async () =>
      (await cards()).join() === [Beta.id, Gamma.id, Delta.id, Alpha.id].join(),
    "the stored order after a restart",
  );
});
