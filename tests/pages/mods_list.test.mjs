// The mods page's list: cards, both tables, search and filters, over a seeded library.
import assert from "node:assert/strict";
import { test } from "node:test";
import { zh } from "./texts.mjs";
import { openWindow, waitFor } from "./window.mjs";

const library = {
  mods: [
    {
      name: "Alpha",
      displayName: "Alpha Packs",
      author: "kelmarro",
      version: "1.2",
      description: "Bigger backpacks",
      installed: true,
    },
    {
      name: "Beta",
      displayName: "Beta Display",
      author: "Zed",
      version: "2.0",
      description: "Faster looting",
      nickname: "Quick Loot",
    },
    {
      name: "Gamma",
      author: "Snufkin",
      version: "0.9",
      description: "Adds bandits",
      interrupted: true,
    },
  ],
};

// What the list shows, one entry per mod in order: the named fields of each item.
function shown(win, selector, fields) {
  return win.page.$$eval(
    selector,
    (items, fields) =>
      items
        .filter((item) => item.offsetParent !== null)
        .map((item) =>
          Object.fromEntries(
            fields.map((f) => {
              const element = item.querySelector(`[data-field=${f}]`);
              if (!element) return [f, null];
              // Badges side by side read as words.
              const badges = [...element.querySelectorAll(".badge")];
              const parts = badges.length ? badges : [element];
              return [
                f,
                parts
                  .map((e) => e.textContent.replace(/\s+/g, " ").trim())
                  .join(" "),
              ];
            }),
          ),
        ),
    fields,
  );
}

const cards = (win, fields = ["title"]) =>
  shown(win, "[data-testid=mod-cards] [data-drag-id]", fields);
const titles = async (win) => (await cards(win)).map((c) => c.title);
const listRequests = async (win) =>
  (await win.commandNames()).filter((n) => n === "t_local_mods_list").length;

test("cards show names, texts, install state and health; search and filters narrow them", async (t) => {
  const win = await openWindow(t, { world: library });
  const { Alpha, Beta, Gamma } = win.world.mods;
  await win.quiet();
  const fields = [
    "title",
    "installed",
    "name",
    "description",
    "meta",
    "health",
  ];
  assert.deepEqual(await cards(win, fields), [
    {
      title: "Alpha Packs",
      installed: zh("mymods.installed"),
      name: `${zh("mymods.button.card.name")}: Alpha`,
      description: "Bigger backpacks",
      meta: `${zh("mymods.button.card.author")}: kelmarro | ${zh("mymods.button.card.version")}: 1.2`,
      health: zh("mymods.health.status.installed"),
    },
    {
      title: "Quick Loot",
      installed: zh("mymods.uninstalled"),
      name: `${zh("mymods.button.card.name")}: Beta`,
      description: "Faster looting",
      meta: `${zh("mymods.button.card.author")}: Zed | ${zh("mymods.button.card.version")}: 2.0`,
      health: null,
    },
    {
      title: "Gamma",
      installed: zh("mymods.uninstalled"),
      name: `${zh("mymods.button.card.name")}: Gamma`,
      description: "Adds bandits",
      meta: `${zh("mymods.button.card.author")}: Snufkin | ${zh("mymods.button.card.version")}: 0.9`,
      health: `${zh("mymods.health.status.inconsistent")} ${zh("mymods.health.badges.issue_count", { count: 3 })}`,
    },
  ]);
  const badgeClasses = await win.page.$$eval(
    "[data-testid=mod-cards] [data-field=health] .badge:first-child",
    (badges) => badges.map((b) => b.className),
  );
  assert.match(badgeClasses[0], /badge-success/);
  assert.match(badgeClasses[1], /badge-warning/);
  // The buttons follow the install state; a healthy mod offers no Health item.
  const actions = (id) =>
    win.page.$$eval(`[data-testid=mod-${id}] [data-action]`, (buttons) =>
      buttons.map((b) => b.dataset.action),
    );
  assert.deepEqual(await actions(Alpha.id), ["uninstall", "open-folder"]);
  assert.deepEqual(await actions(Beta.id), ["install"]);
  const menuKeys = async (id) => {
    await win.click(`[data-testid=mod-${id}] [data-testid=more-menu]`);
    const keys = await win.page.$$eval("[role=menuitem]", (items) =>
      items.map((i) => i.dataset.menuKey),
    );
    await win.page.keyboard.press("Escape");
    return keys;
  };
  assert.deepEqual(await menuKeys(Alpha.id), ["rename", "add-to-set", "clear"]);
  assert.deepEqual(await menuKeys(Gamma.id), [
    "rename",
    "add-to-set",
    "health",
    "clear",
  ]);

  // Search: trimmed, any case, over author, description, name, nickname and version only.
  const before = await listRequests(win);
  await win.type("[data-testid=mod-search]", "  ZED ");
  await waitFor(
    async () => (await titles(win)).join() === "Quick Loot",
    "the search by author",
  );
  const search = async (text, expected) => {
    await win.page.$eval("[data-testid=mod-search]", (e) => {
      e.value = "";
      e.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await win.type("[data-testid=mod-search]", text);
    await waitFor(
      async () => (await titles(win)).join() === expected.join(),
      `the search ${text}`,
    );
  };
  await search("quick", ["Quick Loot"]);
  await search("0.9", ["Gamma"]);
  await search("BACKPACK", ["Alpha Packs"]);
  await search("display", []); // only Beta's display name holds it
  assert.equal(
    await win.text("[data-testid=no-mods]"),
    zh("mymods.dialog.no_available_mods"),
  );
  await search("a", ["Alpha Packs", "Quick Loot", "Gamma"]);
  assert.equal(await listRequests(win), before, "searching reads nothing");

  // Filters read the library again and keep the search.
  await search("", ["Alpha Packs", "Quick Loot", "Gamma"]);
  await win.click({ testId: "filter-installed" });
  await waitFor(
    async () => (await titles(win)).join() === "Alpha Packs",
    "the installed filter",
  );
  assert.equal(await listRequests(win), before + 1);
  assert.match(
    await win.page.$eval("[data-testid=filter-installed]", (e) => e.className),
    /btn-primary/,
  );
  await win.click({ testId: "filter-uninstalled" });
  await waitFor(
    async () => (await titles(win)).join() === "Quick Loot,Gamma",
    "the uninstalled filter",
  );
  await search("bandits", ["Gamma"]);
  await search("", ["Quick Loot", "Gamma"]);
  await win.click({ testId: "filter-all" });
  await waitFor(
    async () => (await titles(win)).length === 3,
    "every mod again",
  );
  await win.screenshot("cards");
});

test("both tables show the library, and the chosen view survives a restart", async (t) => {
  const win = await openWindow(t, { world: library });
  await win.quiet();
  await win.click({ testId: "view-list" });
  // At the window's width the compact table is the one displayed.
  const compact = () =>
    shown(win, "[data-testid=mod-table-compact] [data-drag-id]", [
      "title",
      "name",
      "meta",
      "health",
    ]);
  await waitFor(
    async () => (await compact()).length === 3,
    "the compact table",
  );
  assert.deepEqual(await compact(), [
    {
      title: "Alpha Packs",
      name: "Alpha",
      meta: "kelmarro | 1.2",
      health: zh("mymods.health.status.installed"),
    },
    {
      title: "Quick Loot",
      name: "Beta",
      meta: "Zed | 2.0",
      health: zh("mymods.uninstalled"),
    },
    {
      title: "Gamma",
      name: null,
      meta: "Snufkin | 0.9",
      health: zh("mymods.health.status.inconsistent"),
    },
  ]);
  // Gamma's health is a button that opens its details; Alpha's is a badge.
  assert.equal(
    await win.page.$$eval(
      "[data-testid=mod-table-compact] [data-action=health]",
      (b) => b.length,
    ),
    1,
  );
  assert.deepEqual(
    await shown(win, "[data-testid=mod-table-wide] [data-drag-id]", ["name"]),
    [],
    "the wide table is not displayed at this width",
  );
  await win.screenshot("compact-table");

  await win.page.setViewport({ width: 1200, height: 800 });
  const wide = () =>
    shown(win, "[data-testid=mod-table-wide] [data-drag-id]", [
      "nickname",
      "name",
      "installed",
      "health",
      "author",
      "version",
    ]);
  await waitFor(async () => (await wide()).length === 3, "the wide table");
  assert.deepEqual(await wide(), [
    {
      nickname: "-",
      name: "Alpha",
      installed: zh("mymods.installed"),
      health: zh("mymods.health.status.installed"),
      author: "kelmarro",
      version: "1.2",
    },
    {
      nickname: "Quick Loot",
      name: "Beta",
      installed: zh("mymods.uninstalled"),
      health: null,
      author: "Zed",
      version: "2.0",
    },
    {
      nickname: "-",
      name: "Gamma",
      installed: zh("mymods.uninstalled"),
      health: zh("mymods.health.status.inconsistent"),
      author: "Snufkin",
      version: "0.9",
    },
  ]);
  await win.screenshot("wide-table");

  await win.restart();
  await win.find("[data-testid=mod-tables]");
  assert.match(
    await win.page.$eval("[data-testid=view-list]", (e) => e.className),
    /btn-primary/,
  );
  await win.click({ testId: "view-card" });
  await win.find("[data-testid=mod-cards]");
});

test("a name of one long word stays inside its card, both table rows and its set row", async (t) => {
  const long = `Khaines${"Zombie".repeat(9)}Overhaul`.slice(0, 64);
  const win = await openWindow(t, {
    world: {
      mods: [{ name: long, installed: true }, { name: "Beta" }],
      sets: [{ name: long, mods: [long] }],
    },
  });
  const { id } = win.world.mods[long];
  // The item's and its parts' left and right edges, and whether the item scrolls sideways.
  const boxes = (selector, parts) =>
    win.page.$eval(
      selector,
      (item, parts) => {
        const box = (e) => {
          const r = e.getBoundingClientRect();
          return { left: r.left, right: r.right };
        };
        return {
          item: box(item),
          overflows: item.scrollWidth > item.clientWidth,
          ...Object.fromEntries(
            parts.map((p) => [p, box(item.querySelector(p))]),
          ),
        };
      },
      parts,
    );
  // The name is cut where it is shown, and whole on hover.
  const cut = (selector) =>
    win.page.$eval(selector, (e) => ({
      title: e.title,
      cut:
        (e.firstElementChild ?? e).scrollWidth >
        (e.firstElementChild ?? e).clientWidth,
    }));

  // The card: the title breaks before the badge, which stays on the card. The library's answer
  // may still be on its way when the window opens.
  await win.find(`[data-testid=mod-${id}]`);
  const card = await boxes(`[data-testid=mod-${id}]`, [
    "[data-field=title]",
    "[data-field=installed]",
    "[data-field=name]",
  ]);
  assert.equal(card.overflows, false);
  assert.ok(
    card["[data-field=title]"].right <= card["[data-field=installed]"].left,
    "the title ends before the badge",
  );
  assert.ok(card["[data-field=installed]"].right <= card.item.right);
  assert.ok(card["[data-field=name]"].right <= card.item.right);

  // Both tables keep within the page: no sideways scrolling for one long name.
  const tableOverflows = () =>
    win.page.$eval(
      "[data-testid=mod-tables] > div",
      (e) => e.scrollWidth > e.clientWidth,
    );
  await win.click({ testId: "view-list" });
  await win.find(`[data-testid=mod-compact-${id}]`);
  assert.equal(await tableOverflows(), false, "the compact table fits");
  await win.page.setViewport({ width: 1200, height: 800 });
  await win.find(`[data-testid=mod-wide-${id}]`);
  assert.equal(await tableOverflows(), false, "the wide table fits");
  assert.deepEqual(
    await cut(`[data-testid=mod-wide-${id}] [data-field=name]`),
    {
      title: long,
      cut: true,
    },
  );

  // The set's row cuts the name too, with its menu button still in the row.
  await win.click("[data-testid=subtab-2]");
  const row = `[data-testid=set-row-${win.world.sets[long]}]`;
  await win.find(row);
  const set = await boxes(row, ["[data-action=menu]"]);
  assert.equal(set.overflows, false);
  assert.ok(set["[data-action=menu]"].right <= set.item.right);
  assert.deepEqual(await cut(`${row} [data-field=name]`), {
    title: long,
    cut: true,
  });
});
