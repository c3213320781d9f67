// Bundles the icons the screens name, and only those, from the tdesign set of Iconify's offline
// icon data. Each icon's SVG body becomes a small element tree at build time, so the page builds
// it with render functions and never parses markup.
import fs from "node:fs";
import { createRequire } from "node:module";
import type { Plugin } from "vite";

export interface IconNode {
  tag: string;
  attrs: Record<string, string>;
  children: IconNode[];
}

export interface IconData {
  width: number;
  height: number;
  nodes: IconNode[];
}

const moduleId = "virtual:app-icons";
const resolvedId = `\0${moduleId}`;

// The set's bodies are plain SVG elements with quoted attributes, no text and no comments.
export function parseSvgBody(body: string): IconNode[] {
  const root: IconNode = { tag: "", attrs: {}, children: [] };
  const stack = [root];
  const token = /<(\/?)([A-Za-z][\w:-]*)((?:\s+[\w:-]+="[^"]*")*)\s*(\/?)>/g;
  let at = 0;
  for (let m = token.exec(body); m; m = token.exec(body)) {
    if (body.slice(at, m.index).trim())
      throw new Error(`unexpected text in icon body: ${body}`);
    at = token.lastIndex;
    const [, closing, tag, attrText, selfClosing] = m;
    if (closing) {
      if (stack.pop()?.tag !== tag)
        throw new Error(`unbalanced </${tag}> in icon body`);
      continue;
    }
    const attrs: Record<string, string> = {};
    for (const a of attrText.matchAll(/([\w:-]+)="([^"]*)"/g))
      attrs[a[1]] = a[2];
    const node: IconNode = { tag, attrs, children: [] };
    stack[stack.length - 1].children.push(node);
    if (!selfClosing) stack.push(node);
  }
  if (stack.length !== 1 || body.slice(at).trim())
    throw new Error(`malformed icon body: ${body}`);
  return root.children;
}

type IconSource = { body: string; width?: number; height?: number };

export function iconsPlugin(
  names: readonly string[],
  own: Record<string, IconSource> = {},
  prefix = "tdesign",
): Plugin {
  return {
    name: "brindlow-icons",
    resolveId: (id) => (id === moduleId ? resolvedId : undefined),
    load(id) {
      if (id !== resolvedId) return;
      const require = createRequire(import.meta.url);
      const file = require.resolve(`@iconify-json/${prefix}/icons.json`);
      const set = JSON.parse(fs.readFileSync(file, "utf8"));
      const icons: Record<string, IconData> = {};
      for (const name of names) {
        const icon: IconSource | undefined =
          set.icons[name] ??
          set.icons[set.aliases?.[name]?.parent] ??
          own[name];
        if (!icon) throw new Error(`Missing icon ${prefix}:${name}`);
        icons[name] = {
          width: icon.width ?? set.width ?? 16,
          height: icon.height ?? set.height ?? 16,
          nodes: parseSvgBody(icon.body),
        };
      }
      return `export default ${JSON.stringify(icons)};`;
    },
  };
}
