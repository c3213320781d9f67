// A mod's action buttons and its More menu, as its card and both table rows show them. A render
// function because the compact row puts the buttons and the menu in two cells of its own, which a
// template could only say by writing the buttons twice; functional, so a list of a thousand mods
// adds no component instance per mod.
import { h, type FunctionalComponent, type VNode } from "vue";
import type { ModRecord } from "../../api/types";
import AppIcon from "../../ui/AppIcon";
import type { IconName } from "../../ui/iconNames";
import MoreMenu from "../MoreMenu.vue";
import type { MenuAction, ModLabels } from "./modView";

export interface ModActionsProps {
  mod: ModRecord;
  labels: ModLabels;
  showIcon: boolean;
  busy: boolean;
  actions: MenuAction[];
  // "sm" buttons and a menu that names itself; "xs" buttons and a menu that is only its icon,
  // its name the icon's tooltip.
  size: "sm" | "xs";
  // Wraps the menu in a span of this class (the card pushes it to the far end).
  menuClass?: string;
  // The buttons in one table cell, the menu in the next.
  cells?: boolean;
  // The listeners (`@install` and so on) taken as props and called directly: the component test
  // utilities count an emit from a functional component as its parent's own, so a card or row
  // would seem to raise each event twice, once here and once when it passes it on.
  onInstall?: () => void;
  onUninstall?: () => void;
  onOpenFolder?: () => void;
  onMenu?: (key: string) => void;
}

const ModActions: FunctionalComponent<ModActionsProps> = (props) => {
  const button = (
    action: string,
    icon: IconName,
    label: string,
    onClick: (() => void) | undefined,
    { primary = false, disabled }: { primary?: boolean; disabled?: boolean },
  ) =>
    h(
      "button",
      {
        type: "button",
        class: ["btn", `btn-${props.size}`, primary && "btn-primary"],
        disabled,
        "data-action": action,
        onClick,
      },
      [props.showIcon ? h(AppIcon, { name: icon }) : null, ` ${label}`],
    );

  // Install and uninstall wait while one of them is under way for this mod.
  const waits = { disabled: props.busy };
  const buttons: VNode[] = [
    props.mod.installed
      ? button(
          "uninstall",
          "uninstall",
          props.labels.uninstall,
          props.onUninstall,
          waits,
        )
      : button(
          "install",
          "install-desktop",
          props.labels.install,
          props.onInstall,
          { ...waits, primary: true },
        ),
  ];
  // Open folder is offered once: as a button, unless the menu already carries it.
  if (
    props.mod.installed &&
    !props.actions.some((action) => action.key === "open-folder")
  )
    buttons.push(
      button(
        "open-folder",
        "folder-open-1",
        props.labels.openFolder,
        props.onOpenFolder,
        {},
      ),
    );

  const labelled = props.size === "sm";
  let menu = h(MoreMenu, {
    size: props.size,
    label: labelled ? props.labels.more : "",
    title: labelled ? "" : props.labels.more,
    showIcon: props.showIcon,
    actions: props.actions,
    onSelect: (key: string) => props.onMenu?.(key),
  });
  if (props.menuClass) menu = h("span", { class: props.menuClass }, [menu]);

  return props.cells
    ? [
        h("td", { class: "text-right" }, buttons),
        h("td", { class: "w-0 text-right" }, [menu]),
      ]
    : [...buttons, menu];
};

// Only the flags need a runtime type: a bare `cells` in a template reads as true only on a
// Boolean prop.
ModActions.props = {
  mod: null,
  labels: null,
  showIcon: Boolean,
  busy: Boolean,
  actions: null,
  size: null,
  menuClass: null,
  cells: Boolean,
  onInstall: null,
  onUninstall: null,
  onOpenFolder: null,
  onMenu: null,
};

export default ModActions;
