// Drag reordering of a list with DOM pointer events. The owner gets a move event (put `fromId`
// before `toId`, or last when `toId` is null) whenever the target changes while the pointer moves,
// turns it into a whole new order with `reorderById` and sends it; there is no separate drop.
import { onBeforeUnmount, ref, type Ref } from "vue";
import type { Id } from "../api/types";

export const dragThreshold = 5; // |dx| + |dy| in client pixels before a press becomes a drag
export const evaluationInterval = 90; // ms between two evaluations of the target
export const rowTolerance = 24; // px: grid items whose tops differ less share a row
export const clickSuppression = 150; // ms after a drag during which a click is ignored
export const draggedOpacity = "0.45";

// Presses on these never start a drag, so the buttons and menus inside an item work as usual.
const interactive = "button, a, input, select, textarea, label";

export interface MoveEvent {
  fromId: number;
  toId: number | null;
  drag: number; // the same for every move of one drag, another for each drag
}

export interface PointerReorderOptions {
  container: Ref<HTMLElement | null | undefined>;
  onMove: (event: MoveEvent) => void;
  mode?: "vertical" | "grid";
}

interface Candidate {
  id: number;
  element: HTMLElement;
  rect: DOMRect;
}

// The item moved before `toId` (or to the end for null); null when nothing is to be sent.
export function reorderById<T extends { id: Id }>(
  items: T[],
  fromId: Id,
  toId: Id | null,
): T[] | null {
  const same = (a: Id, b: Id) => String(a) === String(b);
  const from = items.findIndex((item) => same(item.id, fromId));
  if (toId === null) {
    if (from < 0 || from === items.length - 1) return null;
    return [...items.slice(0, from), ...items.slice(from + 1), items[from]];
  }
  if (
    from < 0 ||
    same(fromId, toId) ||
    !items.some((item) => same(item.id, toId))
  )
    return null;
  const rest = items.filter((_, i) => i !== from);
  const at = rest.findIndex((item) => same(item.id, toId));
  return [...rest.slice(0, at), items[from], ...rest.slice(at)];
}

// Vertical lists: the first item (other than the dragged one) whose middle lies below the pointer.
export function verticalTarget(
  items: { id: number; top: number; height: number }[],
  draggedId: number,
  y: number,
): number | null {
  for (const item of items) {
    if (item.id === draggedId) continue;
    if (y < item.top + item.height / 2) return item.id;
  }
  return null;
}

// Grids: rows by top (within the tolerance), then the first item of the pointer's row whose
// centre lies right of the pointer, else the first of the next row, else the end. `undefined`
// means no change: the pointer is over the dragged item's own place.
export function gridTarget(
  items: { id: number; top: number; left: number; width: number }[],
  draggedId: number,
  x: number,
  y: number,
): number | null | undefined {
  const rows: {
    top: number;
    items: { id: number; left: number; centre: number }[];
  }[] = [];
  for (const item of items) {
    const entry = {
      id: item.id,
      left: item.left,
      centre: item.left + item.width / 2,
    };
    const row = rows.find((r) => Math.abs(r.top - item.top) < rowTolerance);
    if (row) row.items.push(entry);
    else rows.push({ top: item.top, items: [entry] });
  }
  if (rows.length === 0) return null;
  rows.sort((a, b) => a.top - b.top);
  for (const row of rows) row.items.sort((a, b) => a.left - b.left);
  let found: number | null;
  if (y < rows[0].top) {
    found = rows[0].items[0].id;
  } else {
    let r = 0;
    while (r + 1 < rows.length && rows[r + 1].top <= y) r++;
    const hit = rows[r].items.find((item) => x < item.centre);
    found = hit ? hit.id : r + 1 < rows.length ? rows[r + 1].items[0].id : null;
  }
  return found === draggedId ? undefined : found;
}

let drags = 0;

// A drag's moves are sent one after the other and fail for the same reason: its owner shows the
// first failure of a drag and writes the rest to the console. After each failure the list is read
// again, so what is shown is what is stored.
export function failureOncePerDrag(show: (error: unknown) => Promise<unknown>) {
  let shownFor: number | null = null;
  return async (drag: number, error: unknown) => {
    if (drag === shownFor) {
      console.error(error);
      return;
    }
    shownFor = drag;
    await show(error);
  };
}

export function usePointerReorder(options: PointerReorderOptions) {
  const mode = options.mode ?? "vertical";
  const suppressClick = ref(false);
  let pressedId: number | null = null;
  let drag = 0;
  let pressX = 0;
  let pressY = 0;
  let started = false;
  let lastEvaluation = 0; // kept across drags on purpose
  let lastTarget: number | null | undefined;
  let dragged: HTMLElement | null = null;
  let suppressTimer: ReturnType<typeof setTimeout> | undefined;

  function candidates(): Candidate[] {
    const root = options.container.value;
    if (!root) return [];
    return Array.from(root.querySelectorAll<HTMLElement>("[data-drag-id]"))
      .filter((element) => element.offsetParent !== null)
      .map((element) => ({
        id: Number(element.dataset.dragId),
        element,
        rect: element.getBoundingClientRect(),
      }));
  }

  function onPointerMove(event: PointerEvent) {
    if (pressedId === null) return;
    if (!started) {
      if (
        Math.abs(event.clientX - pressX) + Math.abs(event.clientY - pressY) <
        dragThreshold
      )
        return;
      started = true;
      options.container.value?.classList.add("select-none");
      dragged = candidates().find((c) => c.id === pressedId)?.element ?? null;
      if (dragged) dragged.style.opacity = draggedOpacity;
    }
    const now = performance.now();
    if (now - lastEvaluation < evaluationInterval) return;
    lastEvaluation = now;
    const items = candidates();
    if (items.length === 0) return;
    const target =
      mode === "grid"
        ? gridTarget(
            items.map((c) => ({
              id: c.id,
              top: c.rect.top,
              left: c.rect.left,
              width: c.rect.width,
            })),
            pressedId,
            event.clientX,
            event.clientY,
          )
        : verticalTarget(
            items.map((c) => ({
              id: c.id,
              top: c.rect.top,
              height: c.rect.height,
            })),
            pressedId,
            event.clientY,
          );
    if (target === undefined || target === lastTarget) return;
    lastTarget = target;
    options.onMove({ fromId: pressedId, toId: target, drag });
  }

  function stopListening() {
    window.removeEventListener("pointermove", onPointerMove);
    window.removeEventListener("pointerup", onRelease);
    window.removeEventListener("pointercancel", onRelease);
  }

  function onRelease() {
    if (started) {
      suppressClick.value = true;
      clearTimeout(suppressTimer);
      suppressTimer = setTimeout(
        () => (suppressClick.value = false),
        clickSuppression,
      );
    }
    stopListening();
    if (dragged) dragged.style.opacity = "";
    options.container.value?.classList.remove("select-none");
    pressedId = null;
    started = false;
    dragged = null;
    lastTarget = undefined;
  }

  function onPointerDown(event: PointerEvent, id: number) {
    if (pressedId !== null || event.button !== 0) return;
    if (event.target instanceof Element && event.target.closest(interactive))
      return;
    pressedId = id;
    drag = ++drags;
    pressX = event.clientX;
    pressY = event.clientY;
    started = false;
    dragged = null;
    lastTarget = undefined;
    window.addEventListener("pointermove", onPointerMove);
    window.addEventListener("pointerup", onRelease);
    window.addEventListener("pointercancel", onRelease);
  }

  onBeforeUnmount(() => {
    clearTimeout(suppressTimer);
    stopListening();
  });

  return { onPointerDown, suppressClick };
}
