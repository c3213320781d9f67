import { flushPromises, mount } from "@vue/test-utils";
import { defineComponent, h } from "vue";
import MoreMenu from "../../frontend/src/components/MoreMenu.vue";
import type { MenuAction } from "../../frontend/src/components/mods/modView";

const actions: MenuAction[] = [
  { key: "rename", label: "Custom Name", icon: "rename" },
  { key: "locked", label: "Locked", disabled: true },
  {
    key: "clear",
    label: "Remove from Library",
    icon: "delete-1",
    danger: true,
  },
];

function rect(left: number, top: number, width: number, height: number) {
  return {
    left,
    top,
    width,
    height,
    right: left + width,
    bottom: top + height,
    x: left,
    y: top,
    toJSON: () => ({}),
  } as DOMRect;
}

// Two menus inside a scrolling box; the trigger at `trigger`, every menu 208 by 120.
function mountMenus(trigger: DOMRect) {
  const Host = defineComponent(
    () => () =>
      h("div", { class: "scroller", style: "overflow-y: auto" }, [
        h(MoreMenu, { actions, title: "More", class: "first" }),
        h(MoreMenu, { actions, size: "xs", class: "second" }),
      ]),
  );
  const w = mount(Host, { attachTo: document.body });
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(
    function (this: HTMLElement) {
      return this.getAttribute("role") === "menu"
        ? rect(0, 0, 208, 120)
        : trigger;
    },
  );
  return w;
}

// The page is shared with the test files that run after this one: its size is put back.
const { innerWidth, innerHeight } = window;
beforeEach(() => {
  window.innerWidth = 840;
  window.innerHeight = 600;
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = "";
  window.innerWidth = innerWidth;
  window.innerHeight = innerHeight;
});

const menu = () => document.querySelector<HTMLElement>("[role=menu]");
async function openFirst(w: ReturnType<typeof mountMenus>) {
  await w.find(".first [data-testid=more-menu]").trigger("click");
  await flushPromises();
}

test("the menu opens below the trigger with the right edges aligned", async () => {
  const w = mountMenus(rect(300, 100, 40, 24));
  await openFirst(w);
  expect(menu()!.style.top).toBe("130px");
  expect(menu()!.style.left).toBe("132px");
  expect(
    w.find(".first [data-testid=more-menu]").attributes("aria-expanded"),
  ).toBe("true");
  expect(w.find(".first [data-testid=more-menu]").attributes("title")).toBe(
    "More",
  );
  w.unmount();
});

test("near the bottom it opens above; near the left edge it keeps 8 pixels", async () => {
  const w = mountMenus(rect(10, 560, 40, 24));
  await openFirst(w);
  expect(menu()!.style.top).toBe(`${560 - 120 - 6}px`);
  expect(menu()!.style.left).toBe("8px");
  w.unmount();
});

test("near the right edge it keeps 8 pixels from it", async () => {
  window.innerWidth = 300;
  const w = mountMenus(rect(280, 100, 40, 24));
  await openFirst(w);
  expect(menu()!.style.left).toBe(`${300 - 208 - 8}px`);
  w.unmount();
});

test("choosing an item closes the menu, then names the item; a disabled item does nothing", async () => {
  const w = mountMenus(rect(300, 100, 40, 24));
  await openFirst(w);
  const items = [...document.querySelectorAll<HTMLElement>("[role=menuitem]")];
  expect(items.map((i) => i.textContent!.trim())).toEqual([
    "Custom Name",
    "Locked",
    "Remove from Library",
  ]);
  expect(items[2].classList.contains("text-error")).toBe(true);
  items[1].click();
  await flushPromises();
  expect(menu() !== null).toBe(true);
  items[2].click();
  await flushPromises();
  expect(menu()).toBeNull();
  expect(w.findComponent(MoreMenu).emitted("select")).toEqual([["clear"]]);
  w.unmount();
});

test.each([
  [
    "a scroll of the list",
    () =>
      document.querySelector(".scroller")!.dispatchEvent(new Event("scroll")),
  ],
  ["a scroll of the window", () => window.dispatchEvent(new Event("scroll"))],
  ["a resize", () => window.dispatchEvent(new Event("resize"))],
  [
    "Escape",
    () =>
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })),
  ],
  ["a click that reaches the document", () => document.body.click()],
  [
    "a press outside",
    () =>
      document.body.dispatchEvent(
        new PointerEvent("pointerdown", { bubbles: true }),
      ),
  ],
])("%s closes the menu", async (_, act) => {
  const w = mountMenus(rect(300, 100, 40, 24));
  await openFirst(w);
  act();
  await flushPromises();
  expect(menu()).toBeNull();
  w.unmount();
});

test("a press inside the menu keeps it; opening another menu closes the first", async () => {
  const w = mountMenus(rect(300, 100, 40, 24));
  await openFirst(w);
  menu()!.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
  expect(menu() !== null).toBe(true);
  const second = w.find(".second [data-testid=more-menu]");
  second.element.dispatchEvent(
    new PointerEvent("pointerdown", { bubbles: true }),
  );
  await second.trigger("click");
  await flushPromises();
  expect(document.querySelectorAll("[role=menu]")).toHaveLength(1);
  expect(
    w.find(".second [data-testid=more-menu]").attributes("aria-expanded"),
  ).toBe("true");
  // Once closed, nothing listens any more.
  await second.trigger("click");
  expect(menu()).toBeNull();
  w.unmount();
});
