// Importing the mods that already sit in the game's Mods folder: the preview, the ticked
// candidates and the dialog, which opens by itself at most once per run.
import { defineStore } from "pinia";
import { ref } from "vue";
import * as client from "../api/commands";
import type {
  ImportExecutionResult,
  InstalledModImportPreview,
} from "../api/types";
import { useModsStore } from "./mods";

export function importableIds(
  preview: InstalledModImportPreview | null,
): string[] {
  return (preview?.candidates ?? [])
    .filter((c) => c.classification === "importable")
    .map((c) => c.previewId);
}

export const useInstalledModImportStore = defineStore(
  "installedModImport",
  () => {
    const isOpen = ref(false);
    const isLoading = ref(false);
    const preview = ref<InstalledModImportPreview | null>(null);
    const summary = ref<ImportExecutionResult | null>(null);
    const selectedIds = ref<string[]>([]);
    let dismissed = false;

    const open = () => {
      isOpen.value = true;
    };

    function dismiss() {
      isOpen.value = false;
      dismissed = true;
    }

    function setSelectedIds(ids: string[]) {
      selectedIds.value = [...ids];
    }

    function toggleSelectedId(id: string) {
      selectedIds.value = selectedIds.value.includes(id)
        ? selectedIds.value.filter((s) => s !== id)
        : [...selectedIds.value, id];
    }

    function show(next: InstalledModImportPreview | null) {
      preview.value = next;
      summary.value = null;
      selectedIds.value = importableIds(next);
    }

    async function bootstrap() {
      isLoading.value = true;
      try {
        const answer = await client.getInstalledModImportBootstrap();
        show(answer.preview ?? null);
        if (answer.shouldPrompt && preview.value && !dismissed)
          isOpen.value = true;
        return answer;
      } finally {
        isLoading.value = false;
      }
    }

    // The user's own request: opens the dialog whatever happened before, when there is anything.
    async function loadPreview() {
      isLoading.value = true;
      try {
        const next = await client.previewInstalledModImport();
        show(next);
        if (next.candidates.length > 0) isOpen.value = true;
        return next;
      } finally {
        isLoading.value = false;
      }
    }

    async function execute() {
      isLoading.value = true;
      try {
        const result = await client.executeInstalledModImport([
          ...selectedIds.value,
        ]);
        summary.value = result;
        isOpen.value = false;
        dismissed = true;
        await useModsStore()
          .fetchAll()
          .catch(() => {});
        return result;
      } finally {
        isLoading.value = false;
      }
    }

    return {
      isOpen,
      isLoading,
      preview,
      summary,
      selectedIds,
      open,
      dismiss,
      setSelectedIds,
      toggleSelectedId,
      bootstrap,
      loadPreview,
      execute,
    };
  },
);
