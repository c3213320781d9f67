// The icons the screens use, by their names in the tdesign icon set. Only these are bundled
// (vite.config.ts reads this list); a name neither the set nor ownIcons.ts holds fails the build
// with "Missing icon tdesign:<name>".
export const iconNames = [
  "add-circle",
  "app",
  "close",
  "delete-1",
  "edit-1",
  "empty",
  "folder-import",
  "folder-open-1",
  "help-circle",
  "install-desktop",
  "list",
  "more",
  "refresh",
  "rename",
  "search",
  "secured",
  "setting",
  "uninstall",
] as const;

export type IconName = (typeof iconNames)[number];
