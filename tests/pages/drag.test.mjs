// Reordering the library by dragging with real pointer events.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openWindow, sleep, waitFor } from "./window.mjs";

test("a drag starts at 5 pixels and sends the whole new order on every change of target", async (t) => {
  const win = await openWindow(t, {
    world: { mods: [{ name: "Alpha" }, { name: "Beta" }, { name: "Gamma" }] },
  });
  const { Alpha, Beta, Gamma } = win.world.mods;
  const rows = () =>
    win.page.$$eval("[data-drag-id]", (els) =>
      els.map((e) => Number(e.dataset.dragId)),
    );
  await waitFor(async () => (await rows()).length === 3, "the library");
  const reorders = async () =>
    (await win.commands())
      .filter((c) => c.name === "t_reorder_mods")
      .map((c) => c.args.ids);

  const mouse = win.page.mouse;
  const start = await win.center({ testId: `mod-${Alpha.id}` });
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
  const dragging = await win.page.$eval(`[data-drag-id="${Alpha.id}"]`, (e) => [
    e.style.opacity,
    e.parentElement.classList.contains("select-none"),
  ]);
  assert.deepEqual(dragging, ["0.45", true]);

  const gamma = await win.center({ testId: `mod-${Gamma.id}` });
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
    `[data-drag-id="${Alpha.id}"]`,
    (e) => e.style.opacity,
  );
  assert.equal(after, "");
  const stored = await win.invoke("t_local_mods_list");
  assert.deepEqual(
    stored.value.map((m) => m.id),
    [Beta.id, Gamma.id, Alpha.id],
  );
});
