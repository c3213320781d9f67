// Which game folder a new copy is made from: the active profile's, so a copy of a copy is possible.
import type { GameProfileView } from "../api/types";

// The folder of an executable path: everything before its last slash or backslash.
export function folderOfExe(exePath: string): string {
  const cut = Math.max(exePath.lastIndexOf("/"), exePath.lastIndexOf("\\"));
  return cut < 0 ? exePath : exePath.slice(0, cut);
}

// Empty when nothing is known about the game's place.
export function copySource(
  active: GameProfileView | null,
  exePath: string,
): string {
  return active?.gamePath ? active.gamePath : folderOfExe(exePath);
}
