// A large library in the real window: how soon the list is there after the library's answer, and
// whether the list keeps up with typing in the search field while the mods' health reports are
// still coming in. The figures go to the test's output; the bounds are loose enough for a busy
// two-core machine and still catch a list that renders everything in one long frame or redraws
// every card for each report.
//
// By default the library holds 200 mods, enough for the list to come in several batches; seeding
// a thousand takes the test build a minute and its health reports another, so that size runs on
// request: BRINDLOW_LIBRARY_SIZE=1000 node --test tests/pages/mods_large.test.mjs
import assert from "node:assert/strict";
import { test } from "node:test";
import { openWindow, waitFor } from "./window.mjs";

// A multiple of five: one mod in five has the author the search below looks for.
const count = Number(process.env.BRINDLOW_LIBRARY_SIZE ?? 200);

// Times on the page's clock: each animation frame notes how many cards are in the document.
function watchCards() {
  const frames = [];
  const tick = () => {
    const cards = document.querySelectorAll(
      "[data-testid=mod-cards] [data-drag-id]",
    ).length;
    frames.push({ now: performance.now(), cards });
    if (cards < window.__expected) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  window.__frames = frames;
}

// For each input event of the search field: the time from the key to the second frame after it,
// by which the frame holding the narrowed list has been drawn, and the cards that frame held.
function watchTyping() {
  const keys = [];
  document.addEventListener(
    "input",
    (event) => {
      const key = { at: event.timeStamp };
      keys.push(key);
      requestAnimationFrame(() => {
        key.cards = document.querySelectorAll(
          "[data-testid=mod-cards] [data-drag-id]",
        ).length;
        requestAnimationFrame((now) => (key.shown = now - key.at));
      });
    },
    true,
  );
  window.__keys = keys;
}

test("a large library: the first cards within a second of the answer, all of them soon after, and typing keeps up while the reports come in", async (t) => {
  const win = await openWindow(t, { world: { pack: { count } } });
  // The start's own reads, a health report per mod, end before the page is measured.
  await win.quiet(500, Math.max(60_000, count * 150));

  // The mods page is created again when its sub-tab is chosen and reads the library afresh. The
  // stores keep the library and its reports between visits: emptied, the next visit is the
  // program's start again, now with the frame watcher in place.
  await win.click({ testId: "subtab-2" });
  await win.quiet();
  await win.page.evaluate(() => {
    const pinia =
      document.querySelector("#app").__vue_app__.config.globalProperties.$pinia;
    pinia._s.get("mods").sourceMods = [];
    pinia._s.get("installHealth").healthByModId = {};
  });
  await win.page.evaluate((n) => (window.__expected = n), count);
  await win.page.evaluate(watchCards);
  const clickedAt = await win.page.evaluate(() => performance.now());
  await win.click({ testId: "subtab-1" });
  await waitFor(
    () => win.page.evaluate((n) => window.__frames.at(-1)?.cards === n, count),
    "every card",
    30_000,
  );
  const sent = await win.commands();
  const list = sent.find(
    (c) => c.name === "t_local_mods_list" && c.sentAt > clickedAt,
  );
  const frames = await win.page.evaluate(() => window.__frames);
  const after = (pred) => frames.find(pred).now - list.answeredAt;
  const first = after((f) => f.cards > 0);
  const all = after((f) => f.cards === count);
  let longest = 0;
  for (let i = 1; i < frames.length; i++)
    if (frames[i].now > list.answeredAt)
      longest = Math.max(longest, frames[i].now - frames[i - 1].now);
  t.diagnostic(
    `library answer ${Math.round(list.answeredAt - list.sentAt)} ms after the request; ` +
      `first cards ${Math.round(first)} ms, all ${count} cards ${Math.round(all)} ms after the answer; ` +
      `longest frame gap ${Math.round(longest)} ms`,
  );
  assert.ok(first < 1000, `the first cards came ${first} ms after the answer`);
  assert.ok(all < 5000, `all cards came ${all} ms after the answer`);

  // The health reports of the mods are still coming in.
  await win.page.evaluate(watchTyping);
  await win.page.focus("[data-testid=mod-search]");
  const typed = "darkness";
  await win.page.keyboard.type(typed, { delay: 120 });
  await waitFor(
    () =>
      win.page.evaluate(
        (n) =>
          window.__keys.length === n && window.__keys.every((k) => k.shown),
        typed.length,
      ),
    "every key drawn",
  );
  // Clearing the field brings the whole library back.
  for (let i = 0; i < typed.length; i++)
    await win.page.keyboard.press("Backspace", { delay: 120 });
  await waitFor(
    () =>
      win.page.evaluate(
        (n) =>
          window.__keys.length === n && window.__keys.every((k) => k.shown),
        typed.length * 2,
      ),
    "every key drawn",
  );
  const keys = await win.page.evaluate(() => window.__keys);
  const times = keys.map((k) => k.shown).sort((a, b) => a - b);
  t.diagnostic(
    `search keys drawn within ${Math.round(times[Math.floor(times.length / 2)])} ms (median), ` +
      `${Math.round(times.at(-1))} ms (slowest) of ${keys.length} keys; ` +
      `each key: ${keys.map((k) => `${Math.round(k.shown)} ms/${k.cards}`).join(" ")}`,
  );
  // "darkness" matches one author of five; the field empty again shows every mod.
  assert.equal(keys[typed.length - 1].cards, count / 5);
  await waitFor(
    async () =>
      (await win.page.$$("[data-testid=mod-cards] [data-drag-id]")).length ===
      count,
    "the whole library again",
  );
  assert.ok(times.at(-1) < 500, `a key took ${times.at(-1)} ms to be drawn`);
});
