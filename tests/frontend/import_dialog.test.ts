import { mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { setTransport } from "../../frontend/src/api/transport";
import type {
  ImportCandidate,
  InstalledModImportPreview,
} from "../../frontend/src/api/types";
import InstalledModImportDialog from "../../frontend/src/components/InstalledModImportDialog.vue";
import { i18n } from "../../frontend/src/i18n";
import {
  confirmInstalledModImport,
  requestInstalledModImport,
} from "../../frontend/src/shell/importFlows";
import { useInstalledModImportStore } from "../../frontend/src/stores/installedModImport";
import { installKit } from "../../frontend/src/ui/kit";
import { fakeNative, flush, type FakeNative } from "./fake_native";

const candidate = (
  previewId: string,
  classification: string,
  reason = `${previewId} reason`,
): ImportCandidate => ({
  previewId,
  sourceDir: `/game/Mods/${previewId}`,
  installedDir: `/game/Mods/${previewId}`,
  directoryName: previewId,
  name: previewId,
  displayName: `<b>${previewId}</b>`,
  version: "1.0",
  author: "",
  description: "",
  classification,
  reason,
});

const preview = (
  candidates: ImportCandidate[],
  counts: Partial<InstalledModImportPreview> = {},
): InstalledModImportPreview => ({
  modsRoot: "/game/Mods",
  candidates,
  importableCount: 0,
  duplicateCount: 0,
  invalidCount: 0,
  unsupportedCount: 0,
  ...counts,
});

let dialog: VueWrapper | undefined;
afterEach(() => {
  dialog?.unmount();
  dialog = undefined;
  i18n.global.locale.value = "zh";
  document.body.innerHTML = "";
  setTransport(undefined);
});

function show(props: {
  preview: InstalledModImportPreview | null;
  selectedIds?: string[];
  loading?: boolean;
}) {
  i18n.global.locale.value = "en";
  dialog = mount(InstalledModImportDialog, {
    props: { open: true, selectedIds: [], loading: false, ...props },
    global: { plugins: [i18n, { install: installKit }] },
    attachTo: document.body,
  });
  return dialog;
}

const entry = (id: string) => dialog!.get(`[data-candidate="${id}"]`);
const confirmButton = () =>
  document.querySelector<HTMLButtonElement>("[data-testid=import-confirm]")!;

test("counts, the folder and each candidate with its class and reason; only importable ones can be ticked", async () => {
  show({
    preview: preview(
      [
        candidate("a", "importable"),
        candidate("b", "duplicate_in_library", "Already in the library"),
        candidate("c", "invalid_mod_structure"),
        candidate("d", "unsupported_layout"),
      ],
      {
        importableCount: 1,
        duplicateCount: 1,
        invalidCount: 1,
        unsupportedCount: 1,
      },
    ),
    selectedIds: ["a"],
  });
  await flush();
  expect(dialog!.findAll("[data-count]").map((b) => b.text())).toEqual([
    "Importable 1",
    "Duplicate 1",
    "Invalid 1",
    "Unsupported 1",
  ]);
  expect(dialog!.get("[data-field=mods-root]").text()).toBe("/game/Mods");
  expect(entry("a").get("[data-field=name]").text()).toBe("<b>a</b>");
  expect(entry("a").find("b").exists()).toBe(false);
  expect(entry("b").get("[data-field=reason]").text()).toBe(
    "Already in the library",
  );
  expect(entry("b").get("[data-field=source]").text()).toBe("/game/Mods/b");
  expect(
    ["a", "b", "c", "d"].map((id) =>
      entry(id).get("[data-field=classification]").text(),
    ),
  ).toEqual(["Importable", "Duplicate", "Invalid", "Unsupported"]);
  const box = (id: string) =>
    entry(id).get("input").element as HTMLInputElement;
  expect([box("a").checked, box("a").disabled]).toEqual([true, false]);
  expect(["b", "c", "d"].map((id) => box(id).disabled)).toEqual([
    true,
    true,
    true,
  ]);
  expect(entry("b").classes()).toContain("opacity-50");
  expect(entry("a").classes().includes("opacity-50")).toBe(false);
  await entry("a").get("input").trigger("change");
  await entry("b").get("input").trigger("change");
  expect(dialog!.emitted("toggle-candidate")).toEqual([["a"]]);
  expect(confirmButton().disabled).toBe(false);
});

test("Confirm import is disabled with all duplicates, with nothing ticked, and while loading", async () => {
  show({ preview: preview([candidate("b", "duplicate_in_library")]) });
  await flush();
  expect(confirmButton().disabled).toBe(true);
  await dialog!.setProps({
    preview: preview([candidate("a", "importable")]),
    selectedIds: [],
  });
  expect(confirmButton().disabled).toBe(true);
  await dialog!.setProps({ selectedIds: ["a"], loading: true });
  expect(confirmButton().disabled).toBe(true);
  await dialog!.setProps({ loading: false });
  expect(confirmButton().disabled).toBe(false);
});

test("without a preview it says so; every closing ends as not now", async () => {
  show({ preview: null });
  await flush();
  expect(dialog!.get("[data-testid=no-preview]").text()).toBe(
    "No installed mod preview is available yet.",
  );
  document
    .querySelector<HTMLButtonElement>("[data-testid=import-not-now]")!
    .click();
  await flush();
  expect(dialog!.emitted("update:open")).toEqual([[false]]);
  // The host closes it; the dialog reports the closing once it has gone.
  await dialog!.setProps({ open: false });
  await flush();
  expect(dialog!.emitted("not-now")).toHaveLength(1);
});

describe("the shell's flows", () => {
  let fake: FakeNative;
  beforeEach(() => {
    setActivePinia(createPinia());
    i18n.global.locale.value = "en";
    fake = fakeNative()
      .returns("plugin:dialog|message", null)
      .returns("t_local_mods_list", [])
      .returns("t_list_pending_operations", []);
    setTransport(fake.invoke);
  });
  const messages = () =>
    fake.sent
      .filter((s) => s.name === "plugin:dialog|message")
      .map((s) => s.args);

  test("a preview without candidates says so with the three counts and opens nothing", async () => {
    fake.returns(
      "t_preview_installed_mod_import",
      preview([], { duplicateCount: 2, invalidCount: 1, unsupportedCount: 0 }),
    );
    await requestInstalledModImport();
    expect(messages()).toEqual([
      {
        message:
          "No importable installed mod candidates were found in /game/Mods. Duplicate: 2, Invalid: 1, Unsupported: 0.",
        title: "Import installed mods",
        kind: "info",
      },
    ]);
    expect(useInstalledModImportStore().isOpen).toBe(false);
  });

  test("a failed scan shows the fixed text with the command's text", async () => {
    fake.fail("t_preview_installed_mod_import", "Mods folder is not readable");
    await requestInstalledModImport();
    expect(messages()).toEqual([
      {
        message:
          "Failed to scan the current Mods directory for installed mods.\nMods folder is not readable",
        title: "Import installed mods",
        kind: "error",
      },
    ]);
  });

  test("a failed import shows the command's text and keeps the dialog open with its selection", async () => {
    fake
      .returns(
        "t_preview_installed_mod_import",
        preview([candidate("a", "importable")]),
      )
      .fail("t_execute_installed_mod_import", "preview a is stale");
    await requestInstalledModImport();
    const store = useInstalledModImportStore();
    expect(store.isOpen).toBe(true);
    await confirmInstalledModImport();
    expect(messages()).toEqual([
      {
        message: "preview a is stale",
        title: "Import installed mods",
        kind: "error",
      },
    ]);
    expect(store.isOpen).toBe(true);
    expect(store.selectedIds).toEqual(["a"]);
    expect(store.isLoading).toBe(false);
  });

  test("an import closes the dialog, reads the library and notifies: imported and failed parts as a warning, nothing as a success", async () => {
    fake
      .returns(
        "t_preview_installed_mod_import",
        preview([candidate("a", "importable"), candidate("b", "importable")]),
      )
      .returns("t_execute_installed_mod_import", {
        importedCount: 2,
        skippedDuplicateCount: 0,
        failedCount: 1,
        results: [],
      });
    await requestInstalledModImport();
    await confirmInstalledModImport();
    const store = useInstalledModImportStore();
    expect(store.isOpen).toBe(false);
    expect(
      fake.sent.find((s) => s.name === "t_execute_installed_mod_import")?.args,
    ).toEqual({ selectedIds: ["a", "b"] });
    expect(fake.names()).toContain("t_local_mods_list");
    fake.returns("t_execute_installed_mod_import", {
      importedCount: 0,
      skippedDuplicateCount: 0,
      failedCount: 0,
      results: [],
    });
    await confirmInstalledModImport();
    await flush();
    const shown = [...document.querySelectorAll(".el-notification")].map(
      (n) => [
        n.querySelector(".el-notification__title")?.textContent,
        n.querySelector(".el-notification__content")?.textContent?.trim(),
        n.querySelector(".el-notification__icon")?.className,
      ],
    );
    expect(shown.map(([title, text]) => [title, text])).toEqual([
      ["Import installed mods", "Imported: 2, Failed: 1"],
      ["Import installed mods", "Nothing was imported"],
    ]);
    expect(shown[0][2]).toContain("warning");
    expect(shown[1][2]).toContain("success");
  });
});
