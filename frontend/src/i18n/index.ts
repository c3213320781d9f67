import { createI18n } from "vue-i18n";
import en from "./en";
import zh from "./zh";

// The interface starts in Chinese; a key missing there is taken from English, and a key neither
// holds shows as the key itself.
export const i18n = createI18n({
  legacy: false,
  globalInjection: true,
  locale: "zh",
  fallbackLocale: "en",
  messages: { en, zh },
  // Words received at run time (statuses, issue types, stages) may have no entry; that is expected.
  missingWarn: false,
  fallbackWarn: false,
});

// Every visible text follows at once.
export function setLanguage(language: "zh" | "en"): void {
  i18n.global.locale.value = language;
}

// The key of a word received from the native side in one of the run-time families.
export type RuntimeFamily =
  | "status"
  | "issue_type"
  | "operation_kind"
  | "operation_status"
  | "operation_stage"
  | "actions";

export function runtimeKey(family: RuntimeFamily, word: string): string {
  return `mymods.health.${family}.${word}`;
}
