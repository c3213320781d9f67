// The two colour themes as the window draws them. The stylesheet states the colours in OKLCH; the
// window's engine cannot read that form, so the build turns each colour into sRGB for it. The test
// converts the theme table itself and compares with what the window computes, so a colour lost or
// shifted on the way shows here.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openWindow } from "./window.mjs";

const colours = {
  dim: {
    "base-100": [30.857, 0.023, 264.149],
    "base-200": [28.036, 0.019, 264.182],
    "base-300": [26.346, 0.018, 262.177],
    "base-content": [82.901, 0.031, 222.959],
    primary: [86.133, 0.141, 139.549],
    "primary-content": [17.226, 0.028, 139.549],
    secondary: [73.375, 0.165, 35.353],
    "secondary-content": [14.675, 0.033, 35.353],
    accent: [74.229, 0.133, 311.379],
    "accent-content": [14.845, 0.026, 311.379],
    neutral: [24.731, 0.02, 264.094],
    "neutral-content": [82.901, 0.031, 222.959],
    info: [86.078, 0.142, 206.182],
    "info-content": [17.215, 0.028, 206.182],
    success: [86.171, 0.142, 166.534],
    "success-content": [17.234, 0.028, 166.534],
    warning: [86.163, 0.142, 94.818],
    "warning-content": [17.232, 0.028, 94.818],
    error: [82.418, 0.099, 33.756],
    "error-content": [16.483, 0.019, 33.756],
  },
  light: {
    "base-100": [100, 0, 0],
    "base-200": [98, 0, 0],
    "base-300": [95, 0, 0],
    "base-content": [21, 0.006, 285.885],
    primary: [45, 0.24, 277.023],
    "primary-content": [93, 0.034, 272.788],
    secondary: [65, 0.241, 354.308],
    "secondary-content": [94, 0.028, 342.258],
    accent: [77, 0.152, 181.912],
    "accent-content": [38, 0.063, 188.416],
    neutral: [14, 0.005, 285.823],
    "neutral-content": [92, 0.004, 286.32],
    info: [74, 0.16, 232.661],
    "info-content": [29, 0.066, 243.157],
    success: [76, 0.177, 163.223],
    "success-content": [37, 0.077, 168.94],
    warning: [82, 0.189, 84.429],
    "warning-content": [41, 0.112, 45.904],
    error: [71, 0.194, 13.428],
    "error-content": [27, 0.105, 12.094],
  },
};

const sizes = {
  dim: { "radius-selector": 1, "radius-field": 0.5, "radius-box": 1, depth: 0 },
  light: {
    "radius-selector": 0.5,
    "radius-field": 0.25,
    "radius-box": 0.5,
    depth: 1,
  },
};

// OKLCH (lightness in percent) to 8-bit sRGB, clipped to the gamut.
function srgb([lightness, chroma, hue]) {
  const L = lightness / 100;
  const a = chroma * Math.cos((hue * Math.PI) / 180);
  const b = chroma * Math.sin((hue * Math.PI) / 180);
  const l = (L + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m = (L - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s = (L - 0.0894841775 * a - 1.291485548 * b) ** 3;
  return [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
  ].map((v) => {
    const x = Math.min(1, Math.max(0, v));
    const encoded = x <= 0.0031308 ? 12.92 * x : 1.055 * x ** (1 / 2.4) - 0.055;
    return Math.round(encoded * 255);
  });
}

// Colours outside sRGB are brought in by the build's gamut mapping, which moves a channel by a
// few units more than plain clipping does.
const tolerance = 4;

// What the window computes for each colour variable and size of the theme in force.
function drawn(names, sizeNames) {
  const probe = document.createElement("span");
  document.body.append(probe);
  const rgb = Object.fromEntries(
    names.map((name) => {
      probe.style.color = `var(--color-${name})`;
      const [r, g, b] = getComputedStyle(probe).color.match(/\d+/g).map(Number);
      return [name, [r, g, b]];
    }),
  );
  probe.remove();
  const root = getComputedStyle(document.documentElement);
  return {
    rgb,
    sizes: Object.fromEntries(
      sizeNames.map((n) => [n, parseFloat(root.getPropertyValue(`--${n}`))]),
    ),
    page: getComputedStyle(document.querySelector("#app > div"))
      .backgroundColor,
    scheme: root.colorScheme,
  };
}

// A control as drawn: the pixels of its screenshot within the circle inscribed in it (a ticked
// box's round shape in the dim theme; the row behind the corners is not the box's), decoded by
// the page itself, which can read an image.
async function drawnPixels(win, selector) {
  const element = await win.find(selector);
  const png = await element.screenshot({ encoding: "base64" });
  return win.page.evaluate(async (png) => {
    const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
    const image = await createImageBitmap(
      new Blob([bytes], { type: "image/png" }),
    );
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    const { data } = context.getImageData(0, 0, image.width, image.height);
    const r = Math.min(image.width, image.height) / 2;
    const pixels = [];
    for (let y = 0; y < image.height; y++)
      for (let x = 0; x < image.width; x++)
        if (
          Math.hypot(x + 0.5 - image.width / 2, y + 0.5 - image.height / 2) <
          r * 0.8
        )
          pixels.push([
            ...data.slice(
              (y * image.width + x) * 4,
              (y * image.width + x) * 4 + 3,
            ),
          ]);
    return pixels;
  }, png);
}

// The share of pixels that two drawings of the same size show in clearly different colours.
function difference(a, b) {
  assert.equal(a.length, b.length, "drawings of the same size");
  const far = a.filter(
    (p, i) => p.reduce((sum, v, c) => sum + Math.abs(v - b[i][c]), 0) > 60,
  );
  return far.length / a.length;
}

test("the dim theme is in force from the start and both themes draw their colours and a ticked box", async (t) => {
  const win = await openWindow(t, {
    world: {
      mods: [
        {
          name: "Alpha",
          displayName: "Alpha Packs",
          author: "kelmarro",
          description: "Bigger backpacks",
          installed: true,
        },
        { name: "Beta", description: "Faster looting", nickname: "Quick Loot" },
        { name: "Gamma", description: "Adds bandits", interrupted: true },
        { name: "Delta", description: "More zombies at night" },
      ],
      sets: [{ name: "Pack", mods: ["Alpha", "Beta"] }],
    },
  });
  await win.quiet();
  const root = await win.page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    lang: document.documentElement.lang,
    dark: document.documentElement.classList.contains("dark"),
  }));
  assert.deepEqual(root, { theme: "dim", lang: "en", dark: true });

  for (const theme of ["dim", "light"]) {
    await win.page.evaluate(
      (theme) => (document.documentElement.dataset.theme = theme),
      theme,
    );
    const got = await win.page.evaluate(
      drawn,
      Object.keys(colours[theme]),
      Object.keys(sizes[theme]),
    );
    for (const [name, oklch] of Object.entries(colours[theme])) {
      const want = srgb(oklch);
      const off = got.rgb[name].map((v, i) => Math.abs(v - want[i]));
      assert.ok(
        Math.max(...off) <= tolerance,
        `${theme} ${name}: drawn ${got.rgb[name]}, the table gives ${want}`,
      );
    }
    assert.deepEqual(got.sizes, sizes[theme]);
    assert.equal(got.page, `rgb(${got.rgb["base-100"].join(", ")})`);
    assert.equal(got.scheme, theme === "dim" ? "dark" : "light");
    await win.screenshot(theme);
  }

  // A ticked box is filled and carries its turned mark, in both themes: the engine has no
  // rotate or translate of its own, the build lowers them.
  const { Alpha, Beta } = win.world.mods;
  await win.click("[data-testid=subtab-2]");
  await win.click(`[data-testid=set-row-${win.world.sets.Pack}]`);
  await win.click(`[data-testid=member-${Alpha.id}]`);
  const box = (id) => `[data-testid=member-${id}] [data-action=select]`;
  await win.find(`${box(Alpha.id)}:checked`);
  for (const theme of ["light", "dim"]) {
    await win.page.evaluate(
      (theme) => (document.documentElement.dataset.theme = theme),
      theme,
    );
    await win.still();
    const ticked = await drawnPixels(win, box(Alpha.id));
    const unticked = await drawnPixels(win, box(Beta.id));
    assert.ok(
      difference(ticked, unticked) > 0.5,
      `${theme}: a ticked box is filled, ${difference(ticked, unticked)}`,
    );
    await win.page.evaluate(() => {
      const style = document.createElement("style");
      style.id = "unturned";
      style.textContent =
        ".checkbox::before { transform: none !important; rotate: none !important; translate: none !important; transition: none !important }";
      document.head.append(style);
    });
    await win.still();
    const upright = await drawnPixels(win, box(Alpha.id));
    await win.page.evaluate(() => document.getElementById("unturned").remove());
    assert.ok(
      difference(ticked, upright) > 0.05,
      `${theme}: the mark is turned, ${difference(ticked, upright)}`,
    );
    await win.still();
    await win.screenshot(`ticked-${theme}`);
  }
});
