// Settings the screens show and change: the game paths, the language, the close and launch
// choices and the library folder with its move.
import { defineStore } from "pinia";
import { ref } from "vue";
import * as client from "../api/commands";
import type { CloseAction, LaunchPreference } from "../api/commands";
import type {
  LibraryMigrationPreview,
  LibraryMigrationResult,
  MigrationDecisions,
} from "../api/types";

export type Language = "zh" | "en";
export type LibraryPathSource = "explicit" | "derived" | "unavailable";

const hasText = (s: string) => /\S/.test(s);

// The library folder the native side uses by default, for display: the main game's drive.
export function deriveDefaultLibraryPath(exePath: string): string {
  const path = exePath.replace(/\\/g, "/");
  return /^[A-Za-z]:/.test(path) ? `${path.slice(0, 2)}/Brindlow/Library` : "";
}

async function orDefault<T>(read: () => Promise<T>, fallback: T): Promise<T> {
  try {
    return await read();
  } catch {
    return fallback;
  }
}

export const useSettingsStore = defineStore("settings", () => {
  const exePath = ref("");
  const mainExePath = ref("");
  const language = ref<Language>("zh");
  const closeAction = ref<CloseAction>("hide_to_tray");
  const launchPreference = ref<LaunchPreference>("steam");
  const libraryPath = ref("");
  const libraryPathSource = ref<LibraryPathSource>("unavailable");
  const libraryMigrationPreview = ref<LibraryMigrationPreview | null>(null);
  const libraryMigrationSummary = ref<LibraryMigrationResult | null>(null);
  const libraryMigrationRunning = ref(false);

  // Always from the main game, never the active copy, whose path may differ.
  function recomputeDerivedLibraryPath() {
    if (libraryPathSource.value === "explicit") return;
    libraryPath.value = deriveDefaultLibraryPath(mainExePath.value);
    libraryPathSource.value = libraryPath.value ? "derived" : "unavailable";
  }

  // Six reads, one after the other; every failure falls back to its default.
  async function load() {
    exePath.value = await orDefault(client.loadEnv, "");
    mainExePath.value = await orDefault(client.getMainGameExePath, "");
    const storedLanguage = await orDefault(
      () => client.loadKv("language"),
      "zh",
    );
    const storedClose = await orDefault(client.readCloseAction, "hide_to_tray");
    const storedLaunch = await orDefault(client.readLaunchPreference, "steam");
    const storedLibrary = await orDefault(client.readLibraryPath, "");
    language.value = storedLanguage === "en" ? "en" : "zh";
    closeAction.value = storedClose === "quit" ? "quit" : "hide_to_tray";
    launchPreference.value = storedLaunch === "exe" ? "exe" : "steam";
    if (hasText(storedLibrary)) {
      libraryPath.value = storedLibrary;
      libraryPathSource.value = "explicit";
      return;
    }
    recomputeDerivedLibraryPath();
  }

  // A search that finds nothing keeps the old path and fails with the native side's reason.
  async function autoFind() {
    const kept = exePath.value;
    try {
      exePath.value = await client.findEnv();
      recomputeDerivedLibraryPath();
    } catch (e) {
      exePath.value = kept;
      throw e;
    }
    return exePath.value;
  }

  async function updatePath(path: string) {
    await client.setExePath(path);
    exePath.value = path;
    recomputeDerivedLibraryPath();
  }

  // Shown at once; a choice that could not be stored goes back to the stored one.
  async function updateLanguage(next: Language) {
    const stored = language.value;
    language.value = next;
    try {
      await client.saveKv("language", next);
    } catch (e) {
      language.value = stored;
      throw e;
    }
  }

  async function updateCloseAction(next: CloseAction) {
    const stored = closeAction.value;
    closeAction.value = next;
    try {
      await client.writeCloseAction(next);
    } catch (e) {
      closeAction.value = stored;
      throw e;
    }
  }

  async function updateLaunchPreference(next: LaunchPreference) {
    await client.writeLaunchPreference(next);
    launchPreference.value = next;
  }

  async function updateLibraryPath(path: string) {
    await client.writeLibraryPath(path);
    libraryPath.value = path;
    if (hasText(path)) {
      libraryPathSource.value = "explicit";
    } else {
      libraryPathSource.value = "unavailable";
      recomputeDerivedLibraryPath();
    }
  }

  async function resetLibraryPathToDefault() {
    await client.writeLibraryPath("");
    libraryPathSource.value = "derived";
    recomputeDerivedLibraryPath();
  }

  async function previewLibraryMigration(destinationRoot: string) {
    const preview = await client.previewLibraryMigration(destinationRoot);
    libraryMigrationPreview.value = preview;
    libraryMigrationSummary.value = null;
    return preview;
  }

  async function executeLibraryMigration(
    destinationRoot: string,
    decisions: MigrationDecisions,
  ) {
    libraryMigrationRunning.value = true;
    try {
      const result = await client.executeLibraryMigration(
        destinationRoot,
        decisions,
      );
      libraryMigrationSummary.value = result;
      libraryMigrationPreview.value = null;
      libraryPath.value = result.newLibraryRoot;
      libraryPathSource.value = "explicit";
      return result;
    } finally {
      libraryMigrationRunning.value = false;
    }
  }

  return {
    exePath,
    mainExePath,
    language,
    closeAction,
    launchPreference,
    libraryPath,
    libraryPathSource,
    libraryMigrationPreview,
    libraryMigrationSummary,
    libraryMigrationRunning,
    load,
    autoFind,
    updatePath,
    updateLanguage,
    updateCloseAction,
    updateLaunchPreference,
    updateLibraryPath,
    resetLibraryPathToDefault,
    previewLibraryMigration,
    executeLibraryMigration,
  };
});
