// The interface texts by key, read from the front end's catalogues, so page tests name a text by
// its key: text("zh", "mymods.dialog.confirm_install", { count: 2 }).
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const folder = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "../../frontend/src/i18n",
);
const catalogues = {};

// The catalogues are plain object literals behind `export default`.
function catalogue(language) {
  if (!catalogues[language]) {
    const source = fs.readFileSync(path.join(folder, `${language}.ts`), "utf8");
    const body = source.slice(source.indexOf("export default") + 14);
    catalogues[language] = new Function(
      `return (${body.replace(/;\s*$/, "")});`,
    )();
  }
  return catalogues[language];
}

export function text(language, key, values = {}) {
  const found = key
    .split(".")
    .reduce((node, part) => node?.[part], catalogue(language));
  if (typeof found !== "string") throw new Error(`no text ${language}:${key}`);
  return found.replace(/\{(\w+)\}/g, (_, name) => String(values[name]));
}

export const zh = (key, values) => text("zh", key, values);
