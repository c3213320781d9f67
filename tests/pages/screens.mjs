// Small steps shared by the page tests of the screens: tabs, field values, dialogs in order.
import { waitFor } from "./window.mjs";

// Presses `target` as a person would: once nothing covers its centre (a kit dialog fading out
// keeps its overlay over the page and takes the press), nothing animates it or what holds it, and
// it stands still (one fading in is still moving). A press too early is lost, and the test would
// wait for what never comes.
export async function press(win, target, ms) {
  let last;
  await waitFor(
    async () => {
      const element = await win.find(target);
      const spot = await element.evaluate((e) => {
        e.scrollIntoView({ block: "nearest", inline: "nearest" });
        // A dialog still sliding in (the kit's moves 20 px): two readings can agree while a loaded
        // machine draws no frame between them, and the press then lands above the button.
        for (let n = e; n; n = n.parentElement)
          if (n.getAnimations().some((a) => a.playState === "running"))
            return null;
        const box = e.getBoundingClientRect();
        const x = box.x + box.width / 2;
        const y = box.y + box.height / 2;
        const top = document.elementFromPoint(x, y);
        return top && e.contains(top) ? `${x},${y}` : null;
      });
      const steady = spot !== null && spot === last;
      last = spot;
      return steady;
    },
    `${JSON.stringify(target)} within reach`,
    ms,
  );
  await win.click(target);
}

export const showTab = (win, tab) => press(win, { testId: `tab-${tab}` });

export async function valueOf(win, target) {
  const element = await win.find(target);
  return element.evaluate((e) => e.value);
}

// Waits until the field shows `expected` and gives it.
export const untilValue = (win, target, expected, ms) =>
  waitFor(
    async () => (await valueOf(win, target)) === expected,
    `${JSON.stringify(target)} to show ${expected}`,
    ms,
  );

export const untilText = (win, target, expected, ms) =>
  waitFor(
    async () => (await win.text(target)) === expected,
    `${JSON.stringify(target)} to read ${expected}`,
    ms,
  );

export const untilGone = (win, selector, ms) =>
  waitFor(async () => !(await win.page.$(selector)), `${selector} gone`, ms);

// The n-th dialog the page asked for (1-based), once it has been asked: { operation, args }.
export async function dialogNumber(win, n, ms) {
  await win.dialogs.waitFor(n, ms);
  return win.dialogs.requests()[n - 1];
}

// Chooses an option of a select as a person does: the page gets its change event.
export async function choose(win, target, value) {
  const element = await win.find(target);
  await element.select(value);
}
