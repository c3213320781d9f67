// The actions of a screen that are under way, by key, from the click that starts one (its
// question included) to its command's answer. A screen disables the controls of a running action
// and a second start of it is ignored, so a double click sends one command.
import { reactive } from "vue";

export function useRunningActions() {
  const running = reactive(new Set<string>());

  async function once(key: string, work: () => Promise<unknown>) {
    if (running.has(key)) return;
    running.add(key);
    try {
      await work();
    } finally {
      running.delete(key);
    }
  }

  const isRunning = (key: string) => running.has(key);

  return { once, isRunning };
}
