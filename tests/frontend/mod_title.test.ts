import { modTitle } from "../../frontend/src/stores/modTitle";

test.each([
  ["", "", "Name", "a ModInfo.xml without DisplayName"],
  ["", " \t", "Name", "a display name of blanks"],
  ["", "Display", "Display", "a display name"],
  ["Nick", "Display", "Nick", "a custom name over a display name"],
  ["Nick", "", "Nick", "a custom name without display name"],
  ["\u3000", "Display", "Display", "a custom name of an ideographic space"],
  [" Nick ", "Display", " Nick ", "a custom name as written"],
])(
  "a mod with custom name %j and display name %j is named %j: %s",
  (nickname, display_name, shown) => {
    expect(modTitle({ nickname, display_name, name: "Name" })).toBe(shown);
  },
);
