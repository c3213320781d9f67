// The game profiles: the main game and the managed copies, with the active one.
import { defineStore } from "pinia";
import { computed, ref } from "vue";
import * as client from "../api/commands";
import type { GameCopyRequest, GameProfileView } from "../api/types";

export const useGameProfilesStore = defineStore("gameProfiles", () => {
  const items = ref<GameProfileView[]>([]);
  const loading = ref(false);
  const activeProfile = computed(
    () => items.value.find((p) => p.active) ?? null,
  );

  async function load() {
    loading.value = true;
    try {
      items.value = await client.listGameProfiles();
    } finally {
      loading.value = false;
    }
  }

  async function switchProfile(profileId: string) {
    await client.setActiveGameProfile(profileId);
    await load();
  }

  async function create(request: GameCopyRequest) {
    await client.createGameCopy(request);
    await load();
  }

  async function inspect(profileId: string) {
    const profile = await client.inspectGameProfile(profileId);
    await load();
    return profile;
  }

  async function remove(profileId: string, deleteFiles: boolean) {
    await client.removeGameProfile(profileId, deleteFiles);
    await load();
  }

  return {
    items,
    loading,
    activeProfile,
    load,
    switchProfile,
    create,
    inspect,
    remove,
  };
});
