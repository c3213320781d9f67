// What the mod lists show of a record and its health report, shared by the cards and both tables.
import { computed, shallowRef, watch, type Ref, type ShallowRef } from "vue";
import { useI18n } from "vue-i18n";
import type { Id, ModHealth, ModRecord } from "../../api/types";
import {
  usePointerReorder,
  type MoveEvent,
} from "../../composables/pointerReorder";
import { useProgressiveList } from "../../composables/progressiveList";
import { runtimeKey } from "../../i18n";
import { idKey } from "../../stores/ids";
import { healthDetailsAvailable } from "../../stores/installHealth";
import { useModsStore } from "../../stores/mods";
import type { IconName } from "../../ui/iconNames";

// A report is shown once it is loaded and says more than "not installed, nothing wrong".
export function hasShownHealth(health: ModHealth | undefined): boolean {
  return (
    !!health && (health.status !== "not_installed" || health.issues.length > 0)
  );
}

export function healthBadgeClass(status: string): string {
  switch (status) {
    case "installed":
      return "badge-success";
    case "installing":
    case "uninstalling":
      return "badge-info";
    case "failed":
      return "badge-error";
    case "inconsistent":
      return "badge-warning";
    default:
      return "badge-ghost";
  }
}

export const healthLabelKey = (status: string) => runtimeKey("status", status);

// The texts every card and row shows, translated once per list and language instead of once per
// mod: a list of a thousand mods would otherwise ask for tens of thousands of translations.
export function useModLabels() {
  const { t } = useI18n();
  return computed(() => ({
    installed: t("mymods.installed"),
    uninstalled: t("mymods.uninstalled"),
    originalName: t("mymods.button.card.name"),
    author: t("mymods.button.card.author"),
    version: t("mymods.button.card.version"),
    install: t("mymods.button.card.button_buttom.install"),
    uninstall: t("mymods.button.card.button_buttom.uninstall"),
    openFolder: t("mymods.button.card.button_buttom.open"),
    more: t("mymods.button.card.button_more"),
    health: t("mymods.health.title"),
    rename: t("mymods.button.card.button_up.custom_name"),
    addToSet: t("mymods.button.card.button_up.add_to_set"),
    clear: t("mymods.button.card.button_buttom.clear"),
    status: (status: string) => t(healthLabelKey(status)),
    issueCount: (count: number) =>
      t("mymods.health.badges.issue_count", { count }),
  }));
}

export type ModLabels = ReturnType<typeof useModLabels>["value"];

export const installBadge = (labels: ModLabels, mod: ModRecord) =>
  mod.installed
    ? { text: labels.installed, badge: "badge-success" }
    : { text: labels.uninstalled, badge: "badge-ghost" };

export interface MenuAction {
  key: string;
  label: string;
  icon?: IconName;
  danger?: boolean;
  disabled?: boolean;
}

// The More menu of a mod.
export function modMenuActions(
  labels: ModLabels,
  mod: ModRecord,
  canOpenHealth: boolean,
  withOpenFolder: boolean,
): MenuAction[] {
  const actions: MenuAction[] = [];
  if (withOpenFolder && mod.installed)
    actions.push({
      key: "open-folder",
      label: labels.openFolder,
      icon: "folder-open-1",
    });
  actions.push(
    { key: "rename", label: labels.rename, icon: "rename" },
    { key: "add-to-set", label: labels.addToSet, icon: "add-circle" },
  );
  if (canOpenHealth)
    actions.push({ key: "health", label: labels.health, icon: "secured" });
  actions.push({
    key: "clear",
    label: labels.clear,
    icon: "delete-1",
    danger: true,
  });
  return actions;
}

// Lookups of one mod's health for the lists, each mod with its own reactive cell. The store
// replaces its whole map on every arriving report, and a library fetch brings one report per mod:
// read through the map, every card would be checked again for every report; through the cells
// only the card of the mod whose report changed is.
export function useHealthLookups() {
  const mods = useModsStore();
  const cells = new Map<string, ShallowRef<ModHealth | undefined>>();
  const cell = (key: string) => {
    let found = cells.get(key);
    if (!found) {
      found = shallowRef(mods.healthByModId[key]);
      cells.set(key, found);
    }
    return found;
  };
  watch(
    () => mods.healthByModId,
    (next) => {
      for (const [key, found] of cells)
        if (found.value !== next[key]) found.value = next[key];
    },
  );
  const healthOf = (id: Id) => cell(idKey(id)).value;
  const canOpenHealthDetails = (id: Id) =>
    healthDetailsAvailable(
      healthOf(id),
      mods.pendingOperationsByModId[idKey(id)] ?? [],
    );
  return { healthOf, canOpenHealthDetails };
}

// The events both lists raise, named as the page handles them.
export interface ModListEmit {
  (event: "install" | "uninstall", id: Id): void;
  (
    event: "open-folder" | "rename" | "add-to-set" | "health-details" | "clear",
    mod: ModRecord,
  ): void;
  (event: "move", move: MoveEvent): void;
}

// A card's or row's menu choice as the list's event.
const menuEvents = {
  "open-folder": "open-folder",
  rename: "rename",
  "add-to-set": "add-to-set",
  health: "health-details",
  clear: "clear",
} as const;

// Props of one mod's card or row, whichever list shows it.
export interface ModItemProps {
  mod: ModRecord;
  healthOf: (id: Id) => ModHealth | undefined;
  canOpenHealthDetails: (id: Id) => boolean;
  showIcon: boolean;
  busy: boolean;
  labels: ModLabels;
}

// Events of one mod's card or row, named as the lists handle them. The compact row raises
// open-folder through its menu.
export interface ModItemEmit {
  (event: "install" | "uninstall" | "open-folder"): void;
  (event: "menu", key: string): void;
}

// What a card or row derives from its props; `compact` is the narrow row, whose menu carries
// the actions it has no room for. `actionProps` is what its action group (ModActions) takes:
// the mod, its menu, and the card's or row's own events to raise.
export function useModItem(
  props: ModItemProps,
  compact: boolean,
  emit: ModItemEmit,
) {
  const health = computed(() => props.healthOf(props.mod.id));
  const canOpenHealth = computed(() =>
    props.canOpenHealthDetails(props.mod.id),
  );
  const badge = computed(() => installBadge(props.labels, props.mod));
  const actions = computed(() =>
    modMenuActions(props.labels, props.mod, canOpenHealth.value, compact),
  );
  const relay = {
    onInstall: () => emit("install"),
    onUninstall: () => emit("uninstall"),
    onOpenFolder: () => emit("open-folder"),
    onMenu: (key: string) => emit("menu", key),
  };
  const actionProps = computed(() => ({
    mod: props.mod,
    labels: props.labels,
    showIcon: props.showIcon,
    busy: props.busy,
    actions: actions.value,
    ...relay,
  }));
  return { health, canOpenHealth, badge, actionProps };
}

// Props both lists take.
export interface ModListProps {
  mods: ModRecord[];
  // Lookups rather than the map itself (see useHealthLookups).
  healthOf: (id: Id) => ModHealth | undefined;
  canOpenHealthDetails: (id: Id) => boolean;
  showIcon: boolean;
  // Mods whose install or uninstall is under way: their buttons wait for it.
  busyModIds?: ReadonlySet<string>;
}

// What the card grid and the tables share: the labels, the mods shown so far, reordering by
// dragging within `container`, and a card's or row's menu choice raised as the list's event.
export function useModList(
  props: ModListProps,
  emit: ModListEmit,
  container: Ref<HTMLElement | null>,
  mode: "grid" | "vertical",
) {
  const labels = useModLabels();
  const shown = useProgressiveList(
    () => props.mods,
    (mod) => idKey(mod.id),
  );
  const { onPointerDown } = usePointerReorder({
    container,
    onMove: (event) => emit("move", event),
    mode,
  });
  function onMenu(mod: ModRecord, key: string) {
    const event = menuEvents[key as keyof typeof menuEvents];
    if (event) emit(event, mod);
  }
  return { labels, shown, onPointerDown, onMenu };
}
