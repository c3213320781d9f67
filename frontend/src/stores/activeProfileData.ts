// What depends on the active game profile, read again whenever the active profile changes (a
// switch in the header, or the deletion of the active copy): the library with that profile's
// install states, then the settings with its game executable.
import { useModsStore } from "./mods";
import { useSettingsStore } from "./settings";

export async function reloadActiveProfileData() {
  await useModsStore().fetchAll();
  await useSettingsStore().load();
}
