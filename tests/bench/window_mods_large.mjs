// The mods page of a large library in the real window of the optimised build: how soon the first
// cards and then all of them are drawn after the library's answer, the longest gap between two
// frames meanwhile, and how soon each key typed into the search field is drawn while the mods'
// health reports are still coming in. Goals: the first cards within a second of the answer, all
// of them within five, every key within half a second.
//
//   make bench
//   node tests/bench/window_mods_large.mjs [mods, a multiple of five: 1000] [rounds: 3]
//
// BRINDLOW_BUILD names the build measured (build/bench by default): its program carries the
// window tests' seams and no sanitizer. A figure is only as good as the machine is quiet.
import path from "node:path";
import { fileURLToPath } from "node:url";

const repo = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "../..",
);
process.env.BRINDLOW_BUILD ??= path.join(repo, "build", "bench");
const { openWindow, waitFor } = await import("../pages/window.mjs");

const count = Number(process.argv[2] ?? 1000);
const rounds = Math.max(1, Number(process.argv[3] ?? 3));
if (!(count > 0 && count % 5 === 0)) {
  console.error(
    `the library size must be a multiple of five, not ${process.argv[2]}`,
  );
  process.exit(2);
}

// Times on the page's clock: each animation frame notes how many cards are in the document.
function watchCards(expected) {
  const frames = [];
  const tick = () => {
    const cards = document.querySelectorAll(
      "[data-testid=mod-cards] [data-drag-id]",
    ).length;
    frames.push({ now: performance.now(), cards });
    if (cards < expected) requestAnimationFrame(tick);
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

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const ms = (value) => `${Math.round(value)} ms`;

// The mods page again as at the program's start: the stores emptied (they keep the library and
// its reports between visits), the page created anew by choosing its sub-tab. Gives the figures
// of the list's arrival.
async function listArrival(win) {
  await win.click({ testId: "subtab-2" });
  await win.quiet();
  await win.page.evaluate(() => {
    const pinia =
      document.querySelector("#app").__vue_app__.config.globalProperties.$pinia;
    pinia._s.get("mods").sourceMods = [];
    pinia._s.get("installHealth").healthByModId = {};
  });
  await win.page.evaluate(watchCards, count);
  const clickedAt = await win.page.evaluate(() => performance.now());
  await win.click({ testId: "subtab-1" });
  await waitFor(
    () => win.page.evaluate((n) => window.__frames.at(-1)?.cards === n, count),
    "every card",
  );
  const list = (await win.commands()).find(
    (c) => c.name === "t_local_mods_list" && c.sentAt > clickedAt,
  );
  const frames = await win.page.evaluate(() => window.__frames);
  const after = (pred) => frames.find(pred).now - list.answeredAt;
  let longest = 0;
  for (let i = 1; i < frames.length; i++)
    if (frames[i].now > list.answeredAt)
      longest = Math.max(longest, frames[i].now - frames[i - 1].now);
  return {
    answer: list.answeredAt - list.sentAt,
    first: after((f) => f.cards > 0),
    all: after((f) => f.cards === count),
    longest,
  };
}

// Types a word that one author in five matches and clears it again, key by key, while the
// reports of the visit above come in. Gives each key's time to be drawn.
async function typing(win) {
  await win.page.evaluate(watchTyping);
  await win.page.focus("[data-testid=mod-search]");
  const typed = "darkness";
  await win.page.keyboard.type(typed, { delay: 120 });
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
  if (keys[typed.length - 1].cards !== count / 5)
    throw new Error(
      `the search showed ${keys[typed.length - 1].cards} cards, not ${count / 5}`,
    );
  return keys.map((k) => k.shown);
}

// openWindow's test context: the run's name and what to stop at its end.
const stops = [];
const context = { name: "bench-mods-large", after: (stop) => stops.push(stop) };
try {
  const seeding = Date.now();
  const win = await openWindow(context, { world: { pack: { count } } });
  // The start's own reads, a health report per mod, end before the page is measured.
  await win.quiet(500, count * 150);
  console.log(
    `${count} mods, the window ready and quiet ${ms(Date.now() - seeding)} after seeding began; ` +
      `${rounds} rounds`,
  );
  const arrivals = [];
  const keys = [];
  for (let round = 0; round < rounds; round++) {
    arrivals.push(await listArrival(win));
    keys.push(...(await typing(win)));
  }
  const row = (work, values, goal) =>
    console.log(
      `${work.padEnd(40)} median ${ms(median(values)).padStart(8)}   slowest ${ms(Math.max(...values)).padStart(8)}` +
        (goal ? `   goal ${goal}` : ""),
    );
  row(
    "library answer after its request",
    arrivals.map((a) => a.answer),
  );
  row(
    "first cards after the answer",
    arrivals.map((a) => a.first),
    "at most 1000 ms",
  );
  row(
    `all ${count} cards after the answer`,
    arrivals.map((a) => a.all),
    "at most 5000 ms",
  );
  row(
    "longest gap between frames",
    arrivals.map((a) => a.longest),
  );
  row(`search key drawn (${keys.length} keys)`, keys, "at most 500 ms");
} finally {
  for (const stop of stops.reverse()) await stop();
}
