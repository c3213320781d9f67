// The one name a mod is shown by, in every list, dialog and message: the player's custom name,
// else the name the mod shows itself by, else its name. About a third of real mods carry no
// display name, and a name of blanks shows as nothing.
import type { ModRecord } from "../api/types";

const hasText = (text: string) => /\S/.test(text);

export const modTitle = (
  mod: Pick<ModRecord, "nickname" | "display_name" | "name">,
): string => [mod.nickname, mod.display_name].find(hasText) ?? mod.name;
