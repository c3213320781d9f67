// The mod sets: the list, the open set with its members' health, the answer of each set's last
// Install All, and which sets have an Install All or Uninstall All running.
import { defineStore, storeToRefs } from "pinia";
import { ref } from "vue";
import * as client from "../api/commands";
import type { Id, SetInstallReadiness, SetView } from "../api/types";
import { idKey, sameId } from "./ids";
import { useInstallHealthStore } from "./installHealth";
import { reorderOptimistically } from "./optimisticOrder";

export const useSetsStore = defineStore("sets", () => {
  const health = useInstallHealthStore();
  const { healthByModId, pendingOperations } = storeToRefs(health);

  const sets = ref<SetView[]>([]);
  const activeSet = ref<SetView | null>(null);
  const lastInstallResultBySetId = ref<Record<string, SetInstallReadiness>>({});
  const installingAll = ref<Record<string, number>>({});
  const uninstallingAll = ref<Record<string, number>>({});

  const isInstallingAll = (setId: Id) =>
    (installingAll.value[idKey(setId)] ?? 0) > 0;
  const isUninstallingAll = (setId: Id) =>
    (uninstallingAll.value[idKey(setId)] ?? 0) > 0;

  function count(counts: typeof installingAll, setId: Id, step: 1 | -1) {
    const next = { ...counts.value };
    const value = (next[idKey(setId)] ?? 0) + step;
    if (value > 0) next[idKey(setId)] = value;
    else delete next[idKey(setId)];
    counts.value = next;
  }

  function drop(setId: Id) {
    if (!(idKey(setId) in lastInstallResultBySetId.value)) return;
    const next = { ...lastInstallResultBySetId.value };
    delete next[idKey(setId)];
    lastInstallResultBySetId.value = next;
  }

  const isOpen = (setId: Id) =>
    activeSet.value !== null && sameId(activeSet.value.id, setId);

  async function fetchSets() {
    sets.value = await client.getSets();
  }

  async function showSet(setId: Id) {
    activeSet.value = structuredClone(await client.getSet(setId));
    await health.loadHealthAndOperationsForMods(
      activeSet.value.mods.map((m) => m.id),
    );
  }

  async function openSet(setId: Id) {
    drop(setId);
    await showSet(setId);
  }

  function closeSet() {
    if (activeSet.value) drop(activeSet.value.id);
    activeSet.value = null;
  }

  async function refreshActiveSet(setId: Id) {
    if (isOpen(setId)) await showSet(setId);
  }

  async function create(name: string, description: string) {
    await client.createSet(name, description);
    await fetchSets();
  }

  async function copy(sourceSetId: Id, name: string, description: string) {
    const newId = await client.createSet(name, description);
    const source = await client.getSet(sourceSetId);
    await Promise.all(source.mods.map((m) => client.pushModToSet(newId, m.id)));
    await fetchSets();
  }

  async function updateSet(setId: Id, name: string, description: string) {
    await client.updateSet(setId, name, description);
    await refreshActiveSet(setId);
    await fetchSets();
  }

  async function remove(setId: Id) {
    await client.deleteSet(setId);
    if (isOpen(setId)) closeSet();
    await fetchSets();
  }

  const reorder = (ids: Id[]) =>
    reorderOptimistically(sets, ids, client.reorderSets, fetchSets);

  async function membersChanged(setId: Id) {
    drop(setId);
    await refreshActiveSet(setId);
    await fetchSets();
  }

  async function addMod(setId: Id, modId: Id) {
    await client.pushModToSet(setId, modId);
    await membersChanged(setId);
  }

  // One after the other; a failure stops the rest and leaves the set as far as it got.
  async function addMods(setId: Id, modIds: Id[]) {
    if (modIds.length === 0) return;
    for (const modId of modIds) await client.pushModToSet(setId, modId);
    await membersChanged(setId);
  }

  async function removeMod(setId: Id, modId: Id) {
    await client.popModFromSet(setId, modId);
    await membersChanged(setId);
  }

  async function installAll(setId: Id) {
    count(installingAll, setId, 1);
    try {
      const readiness = await client.installModsInSet(setId);
      lastInstallResultBySetId.value = {
        ...lastInstallResultBySetId.value,
        [idKey(setId)]: readiness,
      };
      await refreshActiveSet(setId);
      return readiness;
    } finally {
      count(installingAll, setId, -1);
    }
  }

  async function uninstallAll(setId: Id) {
    count(uninstallingAll, setId, 1);
    try {
      await client.uninstallModsInSet(setId);
      drop(setId);
      await refreshActiveSet(setId);
    } finally {
      count(uninstallingAll, setId, -1);
    }
  }

  // A step on one member, then the open set is read again.
  const thenRefresh =
    <A extends unknown[]>(step: (...args: A) => Promise<unknown>) =>
    async (setId: Id, ...args: A) => {
      await step(...args);
      await refreshActiveSet(setId);
    };

  const installOne = thenRefresh(client.installMod);
  const uninstallOne = thenRefresh(client.uninstallMod);

  // One mod after the other, stopping at the first failure; the open set is read again anyway.
  async function eachMod(
    setId: Id,
    modIds: Id[],
    send: (id: Id) => Promise<unknown>,
  ) {
    if (modIds.length === 0) return;
    drop(setId);
    let failure: { error: unknown } | undefined;
    try {
      for (const modId of modIds) await send(modId);
    } catch (error) {
      failure = { error };
    }
    await refreshActiveSet(setId);
    if (failure) throw failure.error;
  }

  const installMods = (setId: Id, modIds: Id[]) =>
    eachMod(setId, modIds, client.installMod);
  const uninstallMods = (setId: Id, modIds: Id[]) =>
    eachMod(setId, modIds, client.uninstallMod);

  const acknowledgeInstallAction = thenRefresh(health.acknowledge);
  const resumeInstallAction = thenRefresh(health.resumeInstallAction);
  const rollbackInstallAction = thenRefresh(health.rollbackInstallAction);

  return {
    sets,
    activeSet,
    lastInstallResultBySetId,
    healthByModId,
    pendingOperations,
    isInstallingAll,
    isUninstallingAll,
    fetchSets,
    openSet,
    closeSet,
    refreshActiveSet,
    create,
    copy,
    updateSet,
    remove,
    reorder,
    addMod,
    addMods,
    removeMod,
    installAll,
    uninstallAll,
    installOne,
    uninstallOne,
    installMods,
    uninstallMods,
    acknowledgeInstallAction,
    resumeInstallAction,
    rollbackInstallAction,
    canOpenInstallHealthDetails: health.canOpenInstallHealthDetails,
  };
});
