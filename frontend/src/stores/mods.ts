// The mod library: the whole list in its stored order, the filter, the search and the view mode.
import { defineStore, storeToRefs } from "pinia";
import { computed, ref, watch } from "vue";
import * as client from "../api/commands";
import type { Id, ModRecord } from "../api/types";
import { sameId } from "./ids";
import { reorderOptimistically } from "./optimisticOrder";
import { useInstallHealthStore } from "./installHealth";

export type FilterMode = "all" | "installed" | "uninstalled";
export type ViewMode = "card" | "list";

export const viewModeKey = "mymods.viewMode";

function readViewMode(): ViewMode {
  try {
    const stored = globalThis.localStorage?.getItem(viewModeKey);
    return stored === "card" || stored === "list" ? stored : "card";
  } catch {
    return "card";
  }
}

function writeViewMode(mode: ViewMode) {
  try {
    globalThis.localStorage?.setItem(viewModeKey, mode);
  } catch {
    // a full or refused storage keeps the choice for this run only
  }
}

const filterLabels: Record<FilterMode, string> = {
  all: "mymods.button.refreshALL",
  installed: "mymods.button.refreshInstalled",
  uninstalled: "mymods.button.refreshUninstalled",
};

// The mods whose filter matches and whose texts hold the query (trimmed, any case).
export function filterMods(
  mods: ModRecord[],
  mode: FilterMode,
  query: string,
): ModRecord[] {
  const needle = query.trim().toLowerCase();
  return mods.filter((mod) => {
    if (mode === "installed" && !mod.installed) return false;
    if (mode === "uninstalled" && mod.installed) return false;
    if (!needle) return true;
    return [
      mod.author,
      mod.description,
      mod.name,
      mod.nickname,
      mod.version,
    ].some((text) => !!text && text.toLowerCase().includes(needle));
  });
}

export const useModsStore = defineStore("mods", () => {
  const health = useInstallHealthStore();
  const { healthByModId, pendingOperations, pendingOperationsByModId } =
    storeToRefs(health);

  const sourceMods = ref<ModRecord[]>([]);
  const searchQuery = ref("");
  const filterMode = ref<FilterMode>("all");
  const viewMode = ref<ViewMode>(readViewMode());
  const isLoading = ref(false);
  watch(viewMode, writeViewMode);

  const filterLabel = computed(() => filterLabels[filterMode.value]);
  const mods = computed(() =>
    filterMods(sourceMods.value, filterMode.value, searchQuery.value),
  );

  // One list request, then every mod's health and the pending operations, all sent at once.
  async function fetchWith(mode: FilterMode) {
    const list = await client.listMods();
    sourceMods.value = list;
    filterMode.value = mode;
    await health.loadHealthAndOperationsForMods(list.map((m) => m.id));
  }

  const fetchAll = () => fetchWith("all");
  const fetchInstalled = () => fetchWith("installed");
  const fetchUninstalled = () => fetchWith("uninstalled");
  const refresh = () => fetchWith(filterMode.value);

  async function reloadOne(id: Id) {
    const mod = await client.getMod(id);
    const at = sourceMods.value.findIndex((m) => sameId(m.id, id));
    sourceMods.value =
      at >= 0
        ? sourceMods.value.map((m, i) => (i === at ? mod : m))
        : [...sourceMods.value, mod];
    await Promise.all([health.loadHealth(id), health.loadPendingOperations()]);
  }

  async function install(id: Id) {
    await client.installMod(id);
    await reloadOne(id);
  }

  async function uninstall(id: Id) {
    await client.uninstallMod(id);
    await reloadOne(id);
  }

  async function rename(id: Id, nickname: string) {
    await client.setModNickname(id, nickname);
    await reloadOne(id);
  }

  async function clear(id: Id) {
    await client.unresolveMod(id);
    sourceMods.value = sourceMods.value.filter((m) => !sameId(m.id, id));
    await health.loadPendingOperations();
  }

  // One archive after the other; the first failure ends the action before the library is read.
  // `sending` hears of each archive as it goes, and of null once all are in, so a caller can
  // tell which one failed.
  async function resolveArchives(
    paths: string[],
    sending: (path: string | null) => void = () => {},
  ) {
    isLoading.value = true;
    try {
      for (const path of paths) {
        sending(path);
        await client.resolveMod(path);
      }
      sending(null);
      await fetchAll();
    } finally {
      isLoading.value = false;
    }
  }

  const reorder = (ids: Id[]) =>
    reorderOptimistically(sourceMods, ids, client.reorderMods, refresh);

  return {
    sourceMods,
    searchQuery,
    filterMode,
    viewMode,
    isLoading,
    filterLabel,
    mods,
    healthByModId,
    pendingOperations,
    pendingOperationsByModId,
    fetchAll,
    fetchInstalled,
    fetchUninstalled,
    refresh,
    install,
    uninstall,
    rename,
    clear,
    resolveArchives,
    reorder,
    loadHealth: health.loadHealth,
    loadHealthForMods: health.loadHealthForMods,
    loadPendingOperations: health.loadPendingOperations,
    getPendingOperationsForMod: health.getPendingOperationsForMod,
    canOpenInstallHealthDetails: health.canOpenInstallHealthDetails,
    resumeInstallAction: health.resumeInstallAction,
    rollbackInstallAction: health.rollbackInstallAction,
    acknowledgeInstallAction: health.acknowledge,
  };
});
