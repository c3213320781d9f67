import { mount } from "@vue/test-utils";
import ModHealthDialog from "../../frontend/src/components/ModHealthDialog.vue";
import type {
  HealthIssue,
  InstallOperation,
  ModHealth,
} from "../../frontend/src/api/types";
import { i18n } from "../../frontend/src/i18n";
import { installKit } from "../../frontend/src/ui/kit";

const issue = (over: Partial<HealthIssue> = {}): HealthIssue => ({
  issue_type: "operation_in_progress",
  mod_id: 7,
  operation_id: 3,
  summary: "Install operation 3 is running",
  details: "<b>stage</b> preflight",
  recommended_actions: [],
  detected_at: "2024-05-01T12:30:45+00:00",
  ...over,
});

const operation = (over: Partial<InstallOperation> = {}): InstallOperation => ({
  operation_id: 3,
  mod_id: 7,
  kind: "install",
  status: "running",
  stage: "preflight",
  message: null,
  created_at: "",
  updated_at: "",
  ...over,
});

function show(
  health: ModHealth | null,
  pendingOperations: InstallOperation[] = [],
) {
  i18n.global.locale.value = "en";
  return mount(ModHealthDialog, {
    props: { open: true, modName: "Alpha", health, pendingOperations },
    global: { plugins: [i18n, { install: installKit }] },
    attachTo: document.body,
  });
}
afterEach(() => {
  i18n.global.locale.value = "zh";
  document.body.innerHTML = "";
});

const texts = (name: string) =>
  [...document.querySelectorAll(`[data-field=${name}]`)].map((e) =>
    e.textContent!.replace(/\s+/g, " ").trim(),
  );
const markButton = () =>
  document.querySelector<HTMLButtonElement>(
    "[data-testid=health-mark-not-installed]",
  )!;

test("issues show their texts, the type's text and the advice; an unknown type shows its key, an unknown action its word", async () => {
  const w = show({
    mod_id: 7,
    status: "inconsistent",
    issues: [
      issue({
        recommended_actions: ["continue_install", "rollback_operation"],
      }),
      issue({ issue_type: "brand_new_kind", summary: "Second" }),
    ],
  });
  await w.vm.$nextTick();
  expect(texts("status")).toEqual(["Needs attention"]);
  expect(texts("issue-count")).toEqual(["2 issues"]);
  expect(texts("pending-count")).toEqual([]);
  expect(texts("summary")).toEqual([
    "Install operation 3 is running",
    "Second",
  ]);
  expect(texts("details")[0]).toBe("<b>stage</b> preflight");
  expect(texts("issue-type")).toEqual([
    "Operation in progress",
    "mymods.health.issue_type.brand_new_kind",
  ]);
  expect(texts("recommended")).toEqual([
    "Recommended: Continue install, rollback_operation",
  ]);
  expect(texts("detected-at")[0]).toBe("2024-05-01T12:30:45+00:00");
  expect(texts("no-operations")).toEqual(["No pending recovery operations."]);
  expect(markButton().disabled).toBe(false);
  w.unmount();
});

test("operations: kind, stage, status and message texts, recovery buttons only for unfinished installs", async () => {
  const w = show({ mod_id: 7, status: "installing", issues: [] }, [
    operation({
      operation_id: 1,
      stage: "preflight",
      message: "mark not installed",
    }),
    operation({ operation_id: 2, stage: "promoting", status: "completed" }),
    operation({
      operation_id: 3,
      kind: "uninstall",
      stage: "staging",
      status: "failed",
      message: "disk full",
    }),
    operation({ operation_id: 4, kind: "reinstall", status: "paused" }),
  ]);
  await w.vm.$nextTick();
  expect(texts("pending-count")).toEqual(["4 pending operations"]);
  // Words without a text: a stage as it is, a kind or a status as its full key.
  expect(texts("kind")).toEqual([
    "Install",
    "Install",
    "Uninstall",
    "mymods.health.operation_kind.reinstall",
  ]);
  expect(texts("stage")).toEqual([
    "preflight",
    "Promoting",
    "Staging",
    "preflight",
  ]);
  expect(texts("operation-status")).toEqual([
    "Running",
    "Completed",
    "Failed",
    "mymods.health.operation_status.paused",
  ]);
  expect(texts("message")).toEqual(["Mark Not Installed", "disk full"]);
  const buttons = [...document.querySelectorAll("[data-field=operation]")].map(
    (o) => o.querySelectorAll("[data-action]").length,
  );
  expect(buttons).toEqual([2, 0, 0, 0]);
  (document.querySelector("[data-action=resume]") as HTMLElement).click();
  (document.querySelector("[data-action=rollback]") as HTMLElement).click();
  expect(w.emitted("resume-operation")).toEqual([[1]]);
  expect(w.emitted("rollback-operation")).toEqual([[1]]);
  w.unmount();
});

test.each([
  [
    "installed, nothing wrong, no unfinished operation",
    { status: "installed", issues: [] },
    [operation({ status: "completed" })],
    true,
  ],
  [
    "installed with an unfinished operation",
    { status: "installed", issues: [] },
    [operation()],
    true,
  ],
  ["failed", { status: "failed", issues: [] }, [], false],
  [
    "not installed, no operation",
    { status: "not_installed", issues: [] },
    [],
    true,
  ],
  [
    "not installed with an unfinished operation",
    { status: "not_installed", issues: [] },
    [operation()],
    false,
  ],
  ["no report, an unfinished operation", null, [operation()], false],
  [
    "no report, only a completed operation",
    null,
    [operation({ status: "completed" })],
    true,
  ],
  [
    "installed with an issue",
    { status: "installed", issues: [issue()] },
    [],
    false,
  ],
] as const)(
  "Mark Not Installed when %s: disabled %s",
  async (_, report, operations, disabled) => {
    const w = show(
      report ? { mod_id: 7, ...report, issues: [...report.issues] } : null,
      [...operations],
    );
    await w.vm.$nextTick();
    expect(markButton().disabled).toBe(disabled);
    w.unmount();
  },
);

test("Mark Not Installed raises its event and closes; no report reads as not installed", async () => {
  const w = show(null, [operation()]);
  await w.vm.$nextTick();
  expect(texts("status")).toEqual(["Not installed"]);
  markButton().click();
  expect(w.emitted("mark-not-installed")).toEqual([[]]);
  expect(w.emitted("update:open")).toEqual([[false]]);
  w.unmount();
});
