import { mount } from "@vue/test-utils";
import { defineComponent, h, nextTick, ref } from "vue";
import {
  firstBatch,
  laterBatch,
  useProgressiveList,
} from "../../frontend/src/composables/progressiveList";

const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));

function host(initial: number[]) {
  const items = ref(initial);
  let shown!: ReturnType<typeof useProgressiveList<number>>;
  const Host = defineComponent(() => {
    shown = useProgressiveList(
      () => items.value,
      (n) => String(n),
    );
    return () => h("i");
  });
  const w = mount(Host);
  return { items, shown: () => shown.value, w };
}

const range = (from: number, to: number) =>
  Array.from({ length: to - from }, (_, i) => from + i);

test("a long list shows its first batch at once and one more batch per frame, in order", async () => {
  const { shown, w } = host(range(0, 400));
  expect(shown()).toEqual(range(0, firstBatch));
  await frame();
  expect(shown()).toEqual(range(0, firstBatch + laterBatch));
  await frame();
  await frame();
  expect(shown()).toEqual(range(0, 400));
  w.unmount();
});

test("shown items stay through a new order; items that left come back batch by batch", async () => {
  const { items, shown, w } = host(range(0, 40));
  items.value = [...range(0, 40)].reverse();
  await nextTick();
  expect(shown()).toEqual([...range(0, 40)].reverse());

  items.value = range(0, 10);
  await nextTick();
  expect(shown()).toEqual(range(0, 10));
  items.value = range(0, 400);
  await nextTick();
  // The ten that stayed plus a first batch of the others, still in list order.
  expect(shown()).toEqual(range(0, 10 + firstBatch));
  for (let i = 0; i < 3; i++) await frame();
  expect(shown()).toEqual(range(0, 400));
  w.unmount();
});
