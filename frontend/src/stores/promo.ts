// Whether the promotion may be shown now: the user may have hidden it until a moment in time.
import { defineStore } from "pinia";
import { ref } from "vue";
import { loadKv } from "../api/commands";

export const PROMO_HIDE_UNTIL_KEY = "promo_server_hide_until";

// Milliseconds since 1970 as stored; read leniently (blanks, a sign, the leading digits), so
// "1700000000000ms" still counts and text without digits counts as nothing.
export function parseHideUntil(text: string): number {
  return Number.parseInt(text, 10);
}

export const usePromoStore = defineStore("promo", () => {
  const showPromo = ref(true);

  async function load() {
    let stored: string;
    try {
      stored = await loadKv(PROMO_HIDE_UNTIL_KEY);
    } catch {
      stored = "0";
    }
    const until = parseHideUntil(stored);
    showPromo.value = !(Number.isFinite(until) && Date.now() < until);
  }

  return { showPromo, load };
});
