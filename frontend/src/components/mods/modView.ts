// What the mod lists show of a record and its health report, shared by the cards and both tables.
import type { Id, ModHealth, ModRecord } from "../../api/types";
import { runtimeKey } from "../../i18n";
import type { IconName } from "../../ui/iconNames";
import { idKey } from "../../stores/ids";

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

export const installBadge = (mod: ModRecord) =>
  mod.installed
    ? { key: "mymods.installed", badge: "badge-success" }
    : { key: "mymods.uninstalled", badge: "badge-ghost" };

// The card's title: the custom name, else the name the mod gives itself.
export const cardTitle = (mod: ModRecord) => mod.nickname || mod.display_name;

export interface MenuAction {
  key: string;
  label: string;
  icon?: IconName;
  danger?: boolean;
  disabled?: boolean;
}

// The More menu of a mod; `t` is the page's translation function.
export function modMenuActions(
  t: (key: string) => string,
  mod: ModRecord,
  canOpenHealth: boolean,
  withOpenFolder: boolean,
): MenuAction[] {
  const actions: MenuAction[] = [];
  if (withOpenFolder && mod.installed)
    actions.push({
      key: "open-folder",
      label: t("mymods.button.card.button_buttom.open"),
      icon: "folder-open-1",
    });
  actions.push(
    {
      key: "rename",
      label: t("mymods.button.card.button_up.custom_name"),
      icon: "rename",
    },
    {
      key: "add-to-set",
      label: t("mymods.button.card.button_up.add_to_set"),
      icon: "add-circle",
    },
  );
  if (canOpenHealth)
    actions.push({
      key: "health",
      label: t("mymods.health.title"),
      icon: "secured",
    });
  actions.push({
    key: "clear",
    label: t("mymods.button.card.button_buttom.clear"),
    icon: "delete-1",
    danger: true,
  });
  return actions;
}

// The events both lists raise, named as the page handles them.
export interface ModListEvents {
  install: [id: Id];
  uninstall: [id: Id];
  "open-folder": [mod: ModRecord];
  rename: [mod: ModRecord];
  "add-to-set": [mod: ModRecord];
  "health-details": [mod: ModRecord];
  clear: [mod: ModRecord];
  move: [event: { fromId: number; toId: number | null }];
}

// Props both lists take.
export interface ModListProps {
  mods: ModRecord[];
  healthByModId: Record<string, ModHealth>;
  canOpenHealthDetails: (id: Id) => boolean;
  showIcon: boolean;
  // Mods whose install or uninstall is under way: their buttons wait for it.
  busyModIds?: ReadonlySet<string>;
}

export const healthOf = (props: ModListProps, mod: ModRecord) =>
  props.healthByModId[idKey(mod.id)];

export const isBusy = (props: ModListProps, mod: ModRecord) =>
  props.busyModIds?.has(idKey(mod.id)) ?? false;
