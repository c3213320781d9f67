// The program's own version and where an update stands. Nothing of it outlives the run: the
// silent check and its question happen at most once per run.
import { defineStore } from "pinia";
import { ref } from "vue";
import * as platform from "../api/platform";
import type { UpdateHandle } from "../api/platform";

export type UpdateStatus =
  "idle" | "checking" | "available" | "downloading" | "installed" | "error";

export const useUpdaterStore = defineStore("updater", () => {
  const appVersion = ref("");
  const updateStatus = ref<UpdateStatus>("idle");
  const updateMessage = ref("");
  const updateVersion = ref("");
  const startupCheckCompleted = ref(false);
  const startupUpdatePrompted = ref(false);

  function offer(update: UpdateHandle) {
    updateStatus.value = "available";
    updateMessage.value = "mymods.update.found";
    updateVersion.value = update.version;
  }

  async function loadVersion() {
    if (appVersion.value) return;
    try {
      appVersion.value = await platform.appVersion();
    } catch {
      appVersion.value = "";
    }
  }

  function markError() {
    updateStatus.value = "error";
    updateMessage.value = "mymods.update.failed";
    updateVersion.value = "";
  }

  function markCancelled() {
    updateStatus.value = "idle";
    updateMessage.value = "mymods.update.cancelled";
    updateVersion.value = "";
  }

  function markStartupPrompted() {
    startupUpdatePrompted.value = true;
  }

  async function checkNow(): Promise<UpdateHandle | null> {
    updateStatus.value = "checking";
    updateMessage.value = "mymods.update.checking";
    updateVersion.value = "";
    let update: UpdateHandle | null;
    try {
      update = await platform.checkForUpdate();
    } catch (e) {
      markError();
      throw e;
    }
    if (update) {
      offer(update);
      return update;
    }
    updateStatus.value = "idle";
    updateMessage.value = "mymods.update.no_updates";
    return null;
  }

  // Speaks only when there is an update: no "checking", and a failure leaves everything as it was.
  async function checkSilentlyOnStartup(): Promise<UpdateHandle | null> {
    if (startupCheckCompleted.value) return null;
    startupCheckCompleted.value = true;
    try {
      const update = await platform.checkForUpdate();
      if (!update) return null;
      offer(update);
      return update;
    } catch {
      return null;
    }
  }

  async function applyUpdate(update: UpdateHandle) {
    updateStatus.value = "downloading";
    updateMessage.value = "mymods.update.downloading";
    try {
      await platform.downloadAndInstall(update);
    } catch (e) {
      markError();
      throw e;
    }
    updateStatus.value = "installed";
    updateMessage.value = "mymods.update.installed";
  }

  async function restartNow() {
    await platform.restart();
  }

  return {
    appVersion,
    updateStatus,
    updateMessage,
    updateVersion,
    startupCheckCompleted,
    startupUpdatePrompted,
    loadVersion,
    checkNow,
    checkSilentlyOnStartup,
    applyUpdate,
    markStartupPrompted,
    restartNow,
    markCancelled,
    markError,
  };
});
