// Mounts one page of the front end as the shell shows it: the stores, the texts and the kit.
import { flushPromises, mount } from "@vue/test-utils";
import type { Pinia } from "pinia";
import type { Component } from "vue";
import { i18n } from "../../frontend/src/i18n";
import { installKit } from "../../frontend/src/ui/kit";

export async function mountPage(page: Component, pinia: Pinia) {
  const wrapper = mount(page, {
    global: { plugins: [pinia, i18n, { install: installKit }] },
    attachTo: document.body,
  });
  await flushPromises();
  return wrapper;
}

// What the page asked of the native dialogs, in order: [operation, kind, title, text].
export function dialogsOf(
  sent: { name: string; args: Record<string, unknown> }[],
) {
  return sent
    .filter((s) => /^plugin:dialog\|(message|confirm)$/.test(s.name))
    .map((s) => [
      s.name.slice("plugin:dialog|".length),
      s.args.kind,
      s.args.title,
      s.args.message,
    ]);
}
