// Records as they cross the command bridge, in their JSON forms: database records and engine
// reports with snake_case keys, profile, import and migration records with camelCase keys. Ids are
// signed 64-bit on the native side: a number, or a BigInt beyond 2^53 (see json.ts). Records are
// never passed through JSON.stringify (a BigInt throws there); copies are made with structuredClone.

export type Id = number | bigint;

export interface ModRecord {
  id: Id;
  name: string;
  display_name: string;
  description: string;
  author: string;
  version: string;
  local_path: string;
  installed_path: string;
  installed: boolean;
  nickname: string;
}

export type InstallStatus =
  | "not_installed"
  | "installing"
  | "installed"
  | "uninstalling"
  | "failed"
  | "inconsistent";

export interface HealthIssue {
  issue_type: string;
  mod_id: Id;
  operation_id: Id | null;
  summary: string;
  details: string;
  recommended_actions: string[];
  detected_at: string;
}

export interface ModHealth {
  mod_id: Id;
  status: InstallStatus | string;
  issues: HealthIssue[];
}

export interface InstallOperation {
  operation_id: Id;
  mod_id: Id;
  kind: string;
  status: string;
  stage: string;
  message: string | null;
  created_at: string;
  updated_at: string;
}

export interface SetView {
  id: Id;
  name: string;
  description: string;
  mods: ModRecord[];
}

export interface BlockedMod {
  mod_id: Id;
  mod_name: string;
  issues: HealthIssue[];
}

export interface SetInstallReadiness {
  ready_mod_ids: Id[];
  blocked: BlockedMod[];
}

export interface GameProfileView {
  profileId: string;
  kind: "main" | "copy" | string;
  name: string;
  gamePath: string;
  exePath: string;
  modsPath: string;
  status: string;
  active: boolean;
}

export interface ImportCandidate {
  previewId: string;
  sourceDir: string;
  installedDir: string;
  directoryName: string;
  name: string;
  displayName: string;
  version: string;
  author: string;
  description: string;
  classification: string;
  reason: string;
}

export interface InstalledModImportPreview {
  modsRoot: string;
  candidates: ImportCandidate[];
  importableCount: number;
  duplicateCount: number;
  invalidCount: number;
  unsupportedCount: number;
}

export interface InstalledModImportBootstrap {
  shouldPrompt: boolean;
  databaseModCount: number;
  preview: InstalledModImportPreview | null;
  previewScanError: string | null;
}

export interface ImportResultItem {
  previewId: string;
  name: string;
  version: string;
  status: string;
  message: string;
}

export interface ImportExecutionResult {
  importedCount: number;
  skippedDuplicateCount: number;
  failedCount: number;
  results: ImportResultItem[];
}

export interface MigrationMove {
  modId: Id;
  sourceDir: string;
  destinationDir: string;
}

export interface LibraryMigrationPreview {
  currentRoot: string;
  destinationRoot: string;
  candidates: MigrationMove[];
  conflicts: MigrationMove[];
  excludedModIds: Id[];
  hasTempDir: boolean;
}

export interface LibraryMigrationResult {
  newLibraryRoot: string;
  movedModIds: Id[];
  skippedModIds: Id[];
  [key: string]: unknown;
}

// Mod id (as decimal text) to "skip" or "overwrite".
export type MigrationDecisions = Record<string, "skip" | "overwrite">;

export interface GameCopyRequest {
  source: string;
  destRoot: string;
  name: string;
  includeMods: boolean;
}
