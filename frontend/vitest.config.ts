import { defineConfig } from "vitest/config";
import vue from "@vitejs/plugin-vue";
import { iconsPlugin } from "./icons.ts";
import { iconNames } from "./src/ui/iconNames.ts";
import { ownIcons } from "./src/ui/ownIcons.ts";
import { define } from "./vite.config.ts";

// The unit tests live in tests/frontend beside the other test trees. Components mount in
// happy-dom; it has no layout, so pointer geometry is tested in the real window instead.
export default defineConfig({
  plugins: [vue(), iconsPlugin(iconNames, ownIcons)],
  define,
  // The tests sit outside the front end's folder: let the test server read them, and take the
  // packages they import from the front end's own node_modules.
  server: { fs: { allow: [".."] } },
  resolve: {
    dedupe: [
      "vue",
      "pinia",
      "vue-i18n",
      "@vue/test-utils",
      "element-plus",
      "lightningcss",
    ],
  },
  test: {
    dir: "..",
    include: ["tests/frontend/**/*.test.ts"],
    globals: true,
    environment: "happy-dom",
    // The kit's components import their stylesheets; the test server handles those.
    server: { deps: { inline: ["element-plus"] } },
  },
});
