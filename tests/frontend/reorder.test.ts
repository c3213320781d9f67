import {
  gridTarget,
  reorderById,
  verticalTarget,
} from "../../frontend/src/composables/pointerReorder";

const list = (...ids: number[]) => ids.map((id) => ({ id }));
const ids = (items: { id: number }[] | null) => items?.map((i) => i.id) ?? null;

describe("reorderById", () => {
  test.each([
    [[1, 2, 3], 1, 3, [2, 1, 3]],
    [[1, 2, 3], 3, 1, [3, 1, 2]],
    [[1, 2, 3], 1, 2, [1, 2, 3]], // the same order is still an answer
    [[1, 2, 3], 1, null, [2, 3, 1]],
    [[1, 2, 3], 3, null, null], // already last
    [[1, 2, 3], 9, 1, null],
    [[1, 2, 3], 1, 9, null],
    [[1, 2, 3], 2, 2, null],
    [[1, 2, 3], 9, null, null],
  ])("%o moving %s before %s gives %o", (items, from, to, expected) => {
    expect(ids(reorderById(list(...items), from, to))).toEqual(expected);
  });
});

// Three rows of 40 px from y = 0.
const rows = [1, 2, 3].map((id, i) => ({ id, top: i * 40, height: 40 }));

describe("the vertical rule", () => {
  test.each([
    [1, 45, 2], // first row dragged down, above the second's middle: before the second
    [1, 105, null], // below the third's middle: last
    [3, 110, null], // last row without passing a middle: after the last (nothing to send)
    [3, 10, 1],
    [2, 55, 3], // the dragged row itself is skipped
  ])("dragging %s at y %s targets %s", (dragged, y, target) => {
    expect(verticalTarget(rows, dragged, y)).toBe(target);
  });
});

// A grid of three cards per row, 100 px wide, rows 150 px apart; the last row holds one card.
const cards = [1, 2, 3, 4, 5, 6, 7].map((id, i) => ({
  id,
  left: (i % 3) * 110,
  top: Math.floor(i / 3) * 150 + (i === 1 ? 10 : 0), // a card a little lower stays in its row
  width: 100,
}));

describe("the grid rule", () => {
  test.each([
    [5, 120, 160, undefined], // left half of its own slot: no move
    [1, 60, 10, 2], // right of its own centre: before the next card
    [1, 60, -20, undefined], // above the first row: the first card, itself: no move
    [7, 0, -20, 1],
    [1, 300, 170, 7], // right of the last centre of a row: the next row's first card
    [1, 80, 310, null], // right of the last card's centre in the last row: the end
    [2, 10, 320, 7],
  ])("dragging %s at (%s, %s) targets %s", (dragged, x, y, target) => {
    expect(gridTarget(cards, dragged, x, y)).toBe(target);
  });
});
