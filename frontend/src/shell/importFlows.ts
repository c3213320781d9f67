// The two flows the shell runs around the dialog of installed mods: the preview the add page asks
// for, and the import the dialog confirms.
import { errorText, failureText } from "../api/errors";
import { message } from "../api/platform";
import type {
  ImportExecutionResult,
  InstalledModImportPreview,
} from "../api/types";
import { i18n } from "../i18n";
import { useInstalledModImportStore } from "../stores/installedModImport";
import { ElNotification } from "../ui/kit";

const t = i18n.global.t;
const title = () => t("mymods.dialog.import_installed_mods_title");

function noCandidatesText(preview: InstalledModImportPreview): string {
  const details = [
    `${t("mymods.dialog.classification_duplicate")}: ${preview.duplicateCount}`,
    `${t("mymods.dialog.classification_invalid")}: ${preview.invalidCount}`,
    `${t("mymods.dialog.classification_unsupported")}: ${preview.unsupportedCount}`,
  ].join(", ");
  return t("mymods.dialog.import_installed_mods_no_candidates", {
    modsRoot: preview.modsRoot,
    details,
  });
}

export function importResultText(result: ImportExecutionResult): string {
  const parts = [
    ["mymods.dialog.import_result_imported", result.importedCount],
    [
      "mymods.dialog.import_result_duplicates_skipped",
      result.skippedDuplicateCount,
    ],
    ["mymods.dialog.import_result_failed", result.failedCount],
  ] as const;
  const shown = parts
    .filter(([, count]) => count > 0)
    .map(([key, count]) => t(key, { count }));
  return shown.length
    ? shown.join(", ")
    : t("mymods.dialog.import_result_nothing");
}

export async function requestInstalledModImport() {
  const store = useInstalledModImportStore();
  let preview: InstalledModImportPreview;
  try {
    preview = await store.loadPreview();
  } catch (e) {
    console.error(e);
    await message(
      failureText(t("mymods.dialog.import_installed_mods_scan_failed"), e),
      { title: title(), kind: "error" },
    );
    return;
  }
  if (preview.candidates.length === 0)
    await message(noCandidatesText(preview), { title: title(), kind: "info" });
}

export async function confirmInstalledModImport() {
  const store = useInstalledModImportStore();
  let result: ImportExecutionResult;
  try {
    result = await store.execute();
  } catch (e) {
    // The dialog stays open with its selection; the user learns why nothing was imported.
    console.error(e);
    await message(errorText(e, t("mymods.dialog.failed")), {
      title: title(),
      kind: "error",
    });
    return;
  }
  ElNotification({
    title: title(),
    message: importResultText(result),
    type: result.failedCount > 0 ? "warning" : "success",
    duration: 4000,
  });
}
