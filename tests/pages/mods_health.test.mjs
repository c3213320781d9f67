// The health dialog over real broken installs: a mod folder deleted by hand and installs that
// stopped after staging, with each recovery action run through the commands.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { zh } from "./texts.mjs";
import { openWindow, waitFor } from "./window.mjs";

const card = (id) => `[data-testid=mod-${id}]`;
const dialog = "[data-testid=health-dialog]";

// The open health dialog's fields, each as one line of text.
function dialogFields(win, names) {
  return win.page.$eval(
    dialog,
    (root, names) =>
      Object.fromEntries(
        names.map((n) => [
          n,
          [...root.querySelectorAll(`[data-field=${n}]`)].map((e) =>
            e.textContent.replace(/\s+/g, " ").trim(),
          ),
        ]),
      ),
    names,
  );
}

async function openHealth(win, id) {
  await win.click(`${card(id)} [data-testid=more-menu]`);
  await win.click("[role=menu] [data-menu-key=health]");
  await waitFor(
    () => win.page.$eval(dialog, (e) => e.offsetParent !== null),
    "the health dialog",
  );
  await win.still();
}

const dialogOpen = (win) =>
  win.page.$eval(dialog, (e) => e.offsetParent !== null).catch(() => false);
const footerButton = (win, action) => `[data-testid=health-${action}]`;
const badges = (win, selector) =>
  win.page.$$eval(`${selector} .badge`, (list) =>
    list.map((b) => b.textContent.trim()),
  );

test("a mod folder deleted by hand: the issue, its advice, and Mark Not Installed", async (t) => {
  const win = await openWindow(t, {
    world: { mods: [{ name: "Alpha", installed: true }] },
  });
  const { Alpha } = win.world.mods;
  await win.quiet();
  fs.rmSync(path.join(win.world.game.mods, "Alpha_1.0"), { recursive: true });
  await win.click({ testId: "filter-all" });
  const expected = [
    zh("mymods.health.status.inconsistent"),
    zh("mymods.health.badges.issue_count", { count: 1 }),
  ];
  await waitFor(
    async () =>
      (await badges(win, `${card(Alpha.id)} [data-field=health]`)).join() ===
      expected.join(),
    "Alpha needing attention",
  );
  await openHealth(win, Alpha.id);
  const title = await win.page.$eval(
    ".mod-health-dialog .el-dialog__title",
    (e) => e.textContent,
  );
  assert.equal(title, `${zh("mymods.health.title")}: Alpha`);
  const shown = await dialogFields(win, [
    "status",
    "issue-count",
    "pending-count",
    "issue-type",
    "recommended",
    "no-operations",
    "notice",
  ]);
  assert.deepEqual(shown, {
    status: [zh("mymods.health.status.inconsistent")],
    "issue-count": [zh("mymods.health.badges.issue_count", { count: 1 })],
    "pending-count": [],
    "issue-type": [zh("mymods.health.issue_type.missing_target")],
    recommended: [
      `${zh("mymods.health.recommended")}: ${zh("mymods.health.actions.mark_not_installed")}, rescan`,
    ],
    "no-operations": [zh("mymods.health.sections.no_pending_operations")],
    notice: [zh("mymods.health.sections.recovery_notice")],
  });
  const [summary] = (await dialogFields(win, ["summary"])).summary;
  assert.ok(summary.length > 0);
  assert.match(
    (await dialogFields(win, ["detected-at"]))["detected-at"][0],
    /^\d{4}-\d\d-\d\dT/,
  );
  await win.screenshot("missing-folder");

  const from = (await win.quiet()).length;
  await win.click(footerButton(win, "mark-not-installed"));
  await waitFor(async () => !(await dialogOpen(win)), "the dialog closed");
  await win.quiet();
  const sent = (await win.commands()).slice(from);
  assert.deepEqual(
    sent.map((c) => c.name),
    [
      "t_acknowledge_inconsistency",
      "t_get_mod_health",
      "t_list_pending_operations",
    ],
  );
  assert.deepEqual(sent[0].args, {
    id: Alpha.id,
    action: "mark_not_installed",
  });
  // Not installed and nothing wrong: no health badge any more.
  assert.equal(await win.page.$(`${card(Alpha.id)} [data-field=health]`), null);
  const health = await win.invoke("t_get_mod_health", { id: Alpha.id });
  assert.deepEqual(health.value.issues, []);
});

test("installs stopped after staging: continue one, a refused continue, and a rollback", async (t) => {
  const win = await openWindow(t, {
    world: {
      mods: [
        { name: "Beta", interrupted: true },
        { name: "Gamma", interrupted: true },
      ],
    },
  });
  const { Beta, Gamma } = win.world.mods;
  const mods = win.world.game.mods;
  const staging = path.join(mods, ".brindlow-staging");
  await win.quiet();
  assert.ok(fs.existsSync(path.join(staging, "Beta_1.0", "ModInfo.xml")));

  await openHealth(win, Beta.id);
  const shown = await dialogFields(win, [
    "status",
    "pending-count",
    "issue-type",
    "kind",
    "stage",
    "operation-status",
    "message",
    "no-operations",
  ]);
  assert.equal(shown.status[0], zh("mymods.health.status.inconsistent"));
  assert.deepEqual(shown["pending-count"], [
    zh("mymods.health.badges.pending_count", { count: 1 }),
  ]);
  assert.ok(
    shown["issue-type"].includes(
      zh("mymods.health.issue_type.operation_in_progress"),
    ),
  );
  assert.deepEqual(shown.kind, [zh("mymods.health.operation_kind.install")]);
  assert.deepEqual(shown.stage, ["preflight"]); // a stage without a text shows as stored
  assert.deepEqual(shown["operation-status"], [
    zh("mymods.health.operation_status.running"),
  ]);
  assert.deepEqual(shown.message, ["starting staged install"]);
  assert.deepEqual(shown["no-operations"], []);
  const recommended = (await dialogFields(win, ["recommended"])).recommended;
  assert.ok(
    recommended.includes(
      `${zh("mymods.health.recommended")}: ${zh("mymods.health.actions.continue_install")}, rollback_operation`,
    ),
    recommended.join(" / "),
  );
  await win.screenshot("interrupted");

  // Continue: the staged copy goes live; the dialog follows the reloaded health.
  let from = (await win.quiet()).length;
  await win.click(`${dialog} [data-action=resume]`);
  await waitFor(
    async () =>
      (await dialogFields(win, ["status"])).status[0] ===
      zh("mymods.health.status.installed"),
    "Beta healthy in the open dialog",
  );
  await win.quiet();
  let sent = (await win.commands()).slice(from);
  assert.deepEqual(
    sent.map((c) => c.name),
    ["t_resume_operation", "t_get_mod_health", "t_list_pending_operations"],
  );
  const [operation] = (await win.invoke("t_list_pending_operations")).value;
  assert.equal(operation.mod_id, Gamma.id);
  assert.ok(fs.existsSync(path.join(mods, "Beta_1.0", "ModInfo.xml")));
  assert.deepEqual(
    (await dialogFields(win, ["no-operations"]))["no-operations"],
    [zh("mymods.health.sections.no_pending_operations")],
  );
  assert.equal(
    await win.page.$eval(
      footerButton(win, "mark-not-installed"),
      (b) => b.disabled,
    ),
    true,
  );
  await win.click(footerButton(win, "close"));
  await waitFor(async () => !(await dialogOpen(win)), "the dialog closed");

  // Gamma's staged copy lost a file by hand: continuing is refused and says why.
  fs.rmSync(path.join(staging, "Gamma_1.0", "Config"), { recursive: true });
  await openHealth(win, Gamma.id);
  win.dialogs.answer(null);
  await win.click(`${dialog} [data-action=resume]`);
  await win.dialogs.waitFor(1);
  const refused = win.dialogs.requests()[0].args;
  assert.equal(refused.title, zh("mymods.dialog.failed"));
  assert.equal(refused.kind, "error");
  assert.ok(refused.message.length > 0);
  assert.ok(!fs.existsSync(path.join(mods, "Gamma_1.0")));

  // Rollback drops the staged copy and closes the operation.
  from = (await win.quiet()).length;
  await win.click(`${dialog} [data-action=rollback]`);
  await waitFor(
    async () => (await dialogFields(win, ["operation"])).operation.length === 0,
    "no operation left",
  );
  sent = (await win.commands()).slice(from);
  assert.equal(sent[0].name, "t_rollback_operation");
  assert.deepEqual(sent[0].args, { operationId: operation.operation_id });
  assert.ok(!fs.existsSync(path.join(staging, "Gamma_1.0")));
  assert.ok(!fs.existsSync(path.join(mods, "Gamma_1.0")));
});
