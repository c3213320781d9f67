// @vitest-environment node
// Names, descriptions, authors, reasons, paths and error texts come from mod archives and the
// disk: the front end renders them as text only, never as HTML.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const src = fileURLToPath(new URL("../../frontend/src", import.meta.url));

function sources(dir: string): string[] {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return sources(full);
    return /\.(vue|ts)$/.test(entry.name) ? [full] : [];
  });
}

test("no source renders HTML from text", () => {
  const html =
    /v-html|innerHTML|outerHTML|insertAdjacentHTML|dangerouslyUseHTMLString\s*:\s*true|document\.write/;
  const offending = sources(src).filter((file) =>
    html.test(fs.readFileSync(file, "utf8")),
  );
  expect(offending).toEqual([]);
});

// Ids beyond 2^53 arrive as BigInts, which JSON.stringify refuses and JSON.parse would round:
// only the bridge's own JSON reader and writer touch JSON text.
test("no source outside the bridge's JSON code reads or writes JSON itself", () => {
  const json = /JSON\.(stringify|parse)\(/;
  const offending = sources(src)
    .filter((file) => !file.endsWith(path.join("api", "json.ts")))
    .filter((file) => json.test(fs.readFileSync(file, "utf8")));
  expect(offending).toEqual([]);
});
