import { mount } from "@vue/test-utils";
import { defineComponent, h, ref } from "vue";
import {
  failureOncePerDrag,
  usePointerReorder,
  type MoveEvent,
} from "../../frontend/src/composables/pointerReorder";

// happy-dom lays nothing out: each row is given a 40 px box, one under the other, and counts as
// displayed.
function layOut(rows: HTMLElement[]) {
  rows.forEach((row, i) => {
    Object.defineProperty(row, "offsetParent", { get: () => document.body });
    row.getBoundingClientRect = () => new DOMRect(0, i * 40, 300, 40);
  });
}

function mountList(ids: number[]) {
  const moves: MoveEvent[] = [];
  let suppress: () => boolean = () => false;
  const List = defineComponent(() => {
    const container = ref<HTMLElement | null>(null);
    const { onPointerDown, suppressClick } = usePointerReorder({
      container,
      onMove: (e) => moves.push(e),
    });
    suppress = () => suppressClick.value;
    return () =>
      h(
        "ul",
        { ref: container },
        ids.map((id) =>
          h(
            "li",
            {
              key: id,
              "data-drag-id": String(id),
              onPointerdown: (e: PointerEvent) => onPointerDown(e, id),
            },
            [h("span", `row ${id}`), h("button", "Install")],
          ),
        ),
      );
  });
  const wrapper = mount(List, { attachTo: document.body });
  layOut(Array.from(wrapper.element.querySelectorAll("li")) as HTMLElement[]);
  return { wrapper, moves, suppressClick: () => suppress() };
}

const pointer = (type: string, x: number, y: number, button = 0) =>
  new PointerEvent(type, { clientX: x, clientY: y, button, bubbles: true });

function press(target: Element, x: number, y: number, button = 0) {
  target.dispatchEvent(pointer("pointerdown", x, y, button));
}
const move = (x: number, y: number) =>
  window.dispatchEvent(pointer("pointermove", x, y));
const release = () => window.dispatchEvent(pointer("pointerup", 0, 0));

beforeEach(() =>
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] }),
);
afterEach(() => vi.useRealTimers());

describe("usePointerReorder", () => {
  test("a press on a button inside a row, or with another button, never starts a drag", () => {
    const { wrapper, moves } = mountList([1, 2, 3]);
    press(wrapper.find("li button").element, 10, 20);
    move(10, 120);
    release();
    press(wrapper.find("li span").element, 10, 20, 2);
    move(10, 120);
    release();
    expect(moves).toEqual([]);
    wrapper.unmount();
  });

  test("moves closer than 90 ms to the last evaluation are dropped, not kept for later", () => {
    const { wrapper, moves } = mountList([1, 2, 3]);
    vi.advanceTimersByTime(1000);
    press(wrapper.find("li span").element, 10, 20);
    move(10, 45); // starts the drag and is evaluated: before row 2
    vi.advanceTimersByTime(50);
    move(10, 110); // 50 ms later: dropped (it would have meant after the last row)
    vi.advanceTimersByTime(50);
    move(10, 70); // 100 ms after the first: evaluated, before row 3
    release();
    expect(moves.map(({ fromId, toId }) => ({ fromId, toId }))).toEqual([
      { fromId: 1, toId: 2 },
      { fromId: 1, toId: 3 },
    ]);
    wrapper.unmount();
  });

  test("the moves of one drag share its number; the next drag has another", () => {
    const { wrapper, moves } = mountList([1, 2, 3]);
    const row = wrapper.find("li span").element;
    vi.advanceTimersByTime(1000);
    press(row, 10, 20);
    move(10, 45);
    vi.advanceTimersByTime(100);
    move(10, 110);
    release();
    vi.advanceTimersByTime(100);
    press(row, 10, 20);
    move(10, 70);
    release();
    expect(moves.map((m) => m.toId)).toEqual([2, null, 3]);
    expect(moves[1].drag).toBe(moves[0].drag);
    expect(moves[2].drag).toBeGreaterThan(moves[0].drag);
    wrapper.unmount();
  });

  test("a click is suppressed for 150 ms after a drag, and not after a plain click", () => {
    const { wrapper, suppressClick } = mountList([1, 2, 3]);
    const row = wrapper.find("li span").element;
    press(row, 10, 20);
    move(12, 21); // 3 px: still a click
    release();
    expect(suppressClick()).toBe(false);
    press(row, 10, 20);
    move(10, 60);
    release();
    expect(suppressClick()).toBe(true);
    vi.advanceTimersByTime(100);
    expect(suppressClick()).toBe(true);
    vi.advanceTimersByTime(100);
    expect(suppressClick()).toBe(false);
    wrapper.unmount();
  });
});

test("a drag's first failure is shown, its later ones only written to the console", async () => {
  const shown: unknown[] = [];
  const failed = failureOncePerDrag(async (e) => shown.push(e));
  const console = vi
    .spyOn(globalThis.console, "error")
    .mockImplementation(() => {});
  await failed(1, "refused 1");
  await failed(1, "refused 2");
  await failed(2, "refused 3");
  expect(shown).toEqual(["refused 1", "refused 3"]);
  expect(console).toHaveBeenCalledWith("refused 2");
  console.mockRestore();
});
