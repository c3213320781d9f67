// A large library in the real window: every card arrives after the library's answer, and the
// search narrows the list as it is typed while the mods' health reports are still coming in. How
// soon is the window benchmark's to measure (tests/bench/window_mods_large.mjs, on the release
// build): this is a sanitizer build on whatever else the machine is doing.
//
// By default the library holds 200 mods, enough for the list to come in several batches; seeding
// a thousand takes the test build a minute and its health reports another, so that size runs on
// request: BRINDLOW_LIBRARY_SIZE=1000 node --test tests/pages/mods_large.test.mjs
import { test } from "node:test";
import { openWindow, waitFor } from "./window.mjs";

// A multiple of five: one mod in five has the author the search below looks for.
const count = Number(process.env.BRINDLOW_LIBRARY_SIZE ?? 200);

const cardsShown = (win) =>
  win.page.evaluate(
    () =>
      document.querySelectorAll("[data-testid=mod-cards] [data-drag-id]")
        .length,
  );

test("a large library: every card arrives, and the search narrows the list while the reports come in", async (t) => {
  const win = await openWindow(t, { world: { pack: { count } } });
  // The start's own reads, a health report per mod, end before the list is read again.
  await win.quiet(count * 150);

  // The mods page is created again when its sub-tab is chosen and reads the library afresh. The
  // stores keep the library and its reports between visits: emptied, the next visit is the
  // program's start again.
  await win.click({ testId: "subtab-2" });
  await win.quiet();
  await win.page.evaluate(() => {
    const pinia =
      document.querySelector("#app").__vue_app__.config.globalProperties.$pinia;
    pinia._s.get("mods").sourceMods = [];
    pinia._s.get("installHealth").healthByModId = {};
  });
  await win.click({ testId: "subtab-1" });
  await waitFor(async () => (await cardsShown(win)) === count, "every card");

  // The health reports of the mods are still coming in.
  await win.page.focus("[data-testid=mod-search]");
  const typed = "darkness";
  await win.page.keyboard.type(typed, { delay: 120 });
  // "darkness" matches one author of five; the field empty again shows every mod.
  await waitFor(
    async () => (await cardsShown(win)) === count / 5,
    `the ${count / 5} cards of the author searched for`,
  );
  for (let i = 0; i < typed.length; i++)
    await win.page.keyboard.press("Backspace", { delay: 120 });
  await waitFor(
    async () => (await cardsShown(win)) === count,
    "the whole library again",
  );
});
