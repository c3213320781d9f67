// Health reports and the pending install operations of the library's mods.
import { defineStore } from "pinia";
import { computed, ref, shallowRef } from "vue";
import * as client from "../api/commands";
import type { Id, InstallOperation, ModHealth } from "../api/types";
import { idKey, sameId } from "./ids";

// Whether a mod's report or its unfinished operations give the health dialog anything to show.
export function healthDetailsAvailable(
  health: ModHealth | undefined,
  operations: InstallOperation[],
): boolean {
  if (!health && operations.length === 0) return false;
  return (
    health?.status === "inconsistent" ||
    health?.status === "failed" ||
    (health?.issues.length ?? 0) > 0 ||
    operations.length > 0
  );
}

export const useInstallHealthStore = defineStore("installHealth", () => {
  // Replaced by a new object on every change, keyed by the mod id's text. Shallow: a library
  // fetch brings one report per mod, and each copies the map; through a deep proxy every copy
  // read each entry through the proxy, seconds of work for a thousand mods.
  const healthByModId = shallowRef<Record<string, ModHealth>>({});
  const pendingOperations = ref<InstallOperation[]>([]);
  const pendingOperationsByModId = computed(() => {
    const groups: Record<string, InstallOperation[]> = {};
    for (const operation of pendingOperations.value)
      (groups[idKey(operation.mod_id)] ??= []).push(operation);
    return groups;
  });

  async function loadHealth(modId: Id) {
    const health = await client.getModHealth(modId);
    healthByModId.value = { ...healthByModId.value, [idKey(modId)]: health };
    return health;
  }

  // Every request leaves before any answer is awaited.
  async function loadHealthForMods(modIds: Id[]) {
    const seen = new Set<string>();
    const distinct = modIds.filter(
      (id) => !seen.has(idKey(id)) && seen.add(idKey(id)),
    );
    await Promise.all(distinct.map(loadHealth));
  }

  async function loadPendingOperations() {
    const operations = await client.listPendingOperations();
    pendingOperations.value = operations;
    return operations;
  }

  async function loadHealthAndOperationsForMods(modIds: Id[]) {
    await Promise.all([loadHealthForMods(modIds), loadPendingOperations()]);
  }

  async function acknowledge(modId: Id, action: string) {
    await client.acknowledgeInconsistency(modId, action);
    await Promise.all([loadHealth(modId), loadPendingOperations()]);
  }

  async function afterRecovery(
    operationId: Id,
    send: (id: Id) => Promise<unknown>,
  ) {
    const operation = pendingOperations.value.find((o) =>
      sameId(o.operation_id, operationId),
    );
    await send(operationId);
    if (operation) await loadHealth(operation.mod_id);
    await loadPendingOperations();
  }

  const resumeInstallAction = (operationId: Id) =>
    afterRecovery(operationId, client.resumeOperation);
  const rollbackInstallAction = (operationId: Id) =>
    afterRecovery(operationId, client.rollbackOperation);

  function getPendingOperationsForMod(modId: Id): InstallOperation[] {
    return pendingOperationsByModId.value[idKey(modId)] ?? [];
  }

  const canOpenInstallHealthDetails = (modId: Id): boolean =>
    healthDetailsAvailable(
      healthByModId.value[idKey(modId)],
      getPendingOperationsForMod(modId),
    );

  return {
    healthByModId,
    pendingOperations,
    pendingOperationsByModId,
    loadHealth,
    loadHealthForMods,
    loadPendingOperations,
    loadHealthAndOperationsForMods,
    acknowledge,
    resumeInstallAction,
    rollbackInstallAction,
    getPendingOperationsForMod,
    canOpenInstallHealthDetails,
  };
});
