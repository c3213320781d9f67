import { createPinia, setActivePinia } from "pinia";
import { setTransport } from "../../frontend/src/api/transport";
import { usePromoStore } from "../../frontend/src/stores/promo";
import { fakeNative } from "./fake_native";

afterEach(() => setTransport(undefined));

const now = Date.now();

test.each([
  ["a time in the future", String(now + 86_400_000), false],
  ["a time in the past", String(now - 1000), true],
  ["a missing key", undefined, true],
  ["text without leading digits", "soon", true],
  ["leading digits followed by other text", ` +${now + 86_400_000}ms`, false],
  ["an empty text", "", true],
])("with %s the promotion may be shown: %s", async (_, stored, shown) => {
  setActivePinia(createPinia());
  const native = fakeNative().on("t_load_kv", ({ k }) => {
    if (stored === undefined) throw `Unable to get data: ${String(k)}`;
    return stored;
  });
  setTransport(native.invoke);
  const promo = usePromoStore();
  await promo.load();
  expect(promo.showPromo).toBe(shown);
  expect(native.sent).toEqual([
    { name: "t_load_kv", args: { k: "promo_server_hide_until" } },
  ]);
});
