import { defineConfig } from "vitest/config";
import vue from "@vitejs/plugin-vue";
import { iconsPlugin } from "./icons.ts";
import { iconNames } from "./src/ui/iconNames.ts";
import { ownIcons } from "./src/ui/ownIcons.ts";
import { define } from "./vite.config.ts";

// A test's limit only stops a hung test: minutes, as in the other test trees, stretched by
// BRINDLOW_TEST_TIME_FACTOR for a slower or busier machine. Vitest's own five seconds could be
// missed by a test that merely waited its turn on a loaded machine.
const factor = Number(process.env.BRINDLOW_TEST_TIME_FACTOR || 1);
if (!(factor > 0))
  throw new Error(
    `BRINDLOW_TEST_TIME_FACTOR is "${process.env.BRINDLOW_TEST_TIME_FACTOR}", not a positive number`,
  );
const limit = 120_000 * factor;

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
    testTimeout: limit,
    hookTimeout: limit,
    // The kit's components import their stylesheets; the test server handles those. The kit is
    // bundled into one module once per run: imported file by file, its hundreds of modules were
    // transformed and evaluated again for every test file, most of a run's time.
    server: { deps: { inline: ["element-plus"] } },
    deps: {
      optimizer: { client: { enabled: true, include: ["element-plus"] } },
    },
    // Test files share a worker's modules and page instead of setting up both again per file:
    // every file mounts its own app and store, unmounts it and resets the transport after each
    // test, so nothing of one file is left for the next.
    isolate: false,
  },
});
