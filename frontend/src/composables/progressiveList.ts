// Shows a long list without one long frame: items already on screen stay, and items new to the
// list join a batch per animation frame, in list order. A library of a thousand mods then
// appears with its first screenful at once, and clearing a search that had narrowed it does not
// stall the typing.
import { computed, onBeforeUnmount, ref, watch, type Ref } from "vue";

export const firstBatch = 60;
export const laterBatch = 150;

export function useProgressiveList<T>(
  items: () => T[],
  keyOf: (item: T) => string,
): Ref<T[]> {
  // Keys rendered so far; a plain Set read through `version`, so adding many keys is one change.
  const rendered = new Set<string>();
  const version = ref(0);
  let frame = 0;

  function admit(count: number): boolean {
    let added = 0;
    for (const item of items()) {
      if (added >= count) return true;
      const key = keyOf(item);
      if (rendered.has(key)) continue;
      rendered.add(key);
      added++;
    }
    return false;
  }

  function nextFrame() {
    frame = requestAnimationFrame(() => {
      frame = 0;
      const more = admit(laterBatch);
      version.value++;
      if (more) nextFrame();
    });
  }

  watch(
    items,
    (list) => {
      // Items that left the list are new again when they come back.
      const present = new Set(list.map(keyOf));
      for (const key of rendered) if (!present.has(key)) rendered.delete(key);
      const more = admit(firstBatch);
      version.value++;
      if (more && !frame) nextFrame();
    },
    { immediate: true },
  );

  onBeforeUnmount(() => cancelAnimationFrame(frame));

  return computed(() => {
    void version.value;
    return items().filter((item) => rendered.has(keyOf(item)));
  });
}
