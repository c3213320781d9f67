import { defineConfig } from "vitest/config";
import vue from "@vitejs/plugin-vue";
import { define } from "./vite.config";

// The unit tests live in tests/frontend beside the other test trees. Components mount in
// happy-dom; it has no layout, so pointer geometry is tested in the real window instead.
export default defineConfig({
  plugins: [vue()],
  define,
  // The tests sit outside the front end's folder: let the test server read them.
  server: { fs: { allow: [".."] } },
  test: {
    dir: "..",
    include: ["tests/frontend/**/*.test.ts"],
    globals: true,
    environment: "happy-dom",
  },
});
