import { defineConfig } from "vite";
import vue from "@vitejs/plugin-vue";
import tailwindcss from "@tailwindcss/vite";
import { iconsPlugin } from "./icons.ts";
import { iconNames } from "./src/ui/iconNames.ts";
import { ownIcons } from "./src/ui/ownIcons.ts";
import { transformLowering } from "./src/ui/transformLowering.ts";

// The desktop window renders with Qt WebEngine 6.4, which is Chromium 102: it paints nothing for
// oklch(), color-mix() or nested rules and has no translate, rotate or scale properties, so scripts
// and styles are lowered to what it understands.
const chrome102 = { chrome: 102 << 16 };

// Compile-time flags of Vue and vue-i18n, shared with the unit tests' configuration.
export const define = {
  __VUE_OPTIONS_API__: true,
  __VUE_PROD_DEVTOOLS__: false,
  __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: false,
  __VUE_I18N_FULL_INSTALL__: true,
  __VUE_I18N_LEGACY_API__: false,
  __INTLIFY_PROD_DEVTOOLS__: false,
};

export default defineConfig({
  plugins: [vue(), tailwindcss(), iconsPlugin(iconNames, ownIcons)],
  base: "/",
  define,
  css: {
    transformer: "lightningcss",
    lightningcss: { targets: chrome102, visitor: transformLowering },
  },
  build: {
    target: "chrome102",
    cssTarget: "chrome102",
    cssMinify: "lightningcss",
    // Every file is served from the program's own asset table; nothing is inlined as data: URLs.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
});
