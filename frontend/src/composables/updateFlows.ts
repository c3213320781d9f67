// What the settings page does with the update store: the question after the first silent check
// of a run, the "Check for updates" button, "Restart now", and the status line under the version.
import { computed } from "vue";
import { failureText } from "../api/errors";
import { confirm, message, type MessageKind } from "../api/platform";
import type { UpdateHandle } from "../api/platform";
import { i18n } from "../i18n";
import { useUpdaterStore } from "../stores/updater";

const t = (key: string, values?: Record<string, unknown>) =>
  values ? i18n.global.t(key, values) : i18n.global.t(key);

// A message that could not be shown changes nothing of the update's state.
async function tell(text: string, kind: MessageKind) {
  await message(text, { title: t("mymods.update.title"), kind }).catch(
    () => {},
  );
}

function askToInstall(update: UpdateHandle) {
  return confirm(t("mymods.update.found", { version: update.version }), {
    title: t("mymods.update.title"),
    kind: "info",
  });
}

export function useUpdateFlows() {
  const updater = useUpdaterStore();

  const updateMessageText = computed(() => {
    const key = updater.updateMessage;
    if (!key) return "";
    if (key === "mymods.update.found")
      return t(key, { version: updater.updateVersion });
    return t(key);
  });

  // Runs at every showing of the settings page; the silent check itself runs once per run, so
  // the question comes at most once.
  async function startupPrompt() {
    const update = await updater.checkSilentlyOnStartup();
    if (!update || updater.startupUpdatePrompted) return;
    updater.markStartupPrompted();
    let consent: boolean;
    try {
      consent = await askToInstall(update);
    } catch {
      return;
    }
    if (!consent) {
      updater.markCancelled();
      return;
    }
    try {
      await updater.applyUpdate(update);
      await tell(t(updater.updateMessage), "info");
    } catch (e) {
      updater.markError();
      await tell(failureText(t(updater.updateMessage), e), "error");
    }
  }

  async function checkNow() {
    try {
      const update = await updater.checkNow();
      if (!update) {
        await tell(t(updater.updateMessage), "info");
        return;
      }
      if (!(await askToInstall(update))) {
        updater.markCancelled();
        await tell(t("mymods.update.cancelled"), "info");
        return;
      }
      await updater.applyUpdate(update);
    } catch (e) {
      // The native side's reason goes under the fixed text: retrying cannot help a package
      // signed with another key, and the user should know it.
      updater.markError();
      await tell(failureText(t("mymods.update.failed"), e), "error");
      return;
    }
    await tell(t("mymods.update.installed"), "info");
  }

  async function restartNow() {
    try {
      await updater.restartNow();
    } catch {
      await tell(t("mymods.update.restart_failed"), "error");
    }
  }

  return { updateMessageText, startupPrompt, checkNow, restartNow };
}
