// Small steps shared by the page tests of the screens: tabs, field values, dialogs in order.
import { waitFor } from "./window.mjs";

// Presses `target` as a person would: once it is within reach (win.reach).
export const press = (win, target, ms) => win.click(target, { ms });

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
