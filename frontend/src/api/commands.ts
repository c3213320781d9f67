// The command client: one function per native command the front end sends, with the command's
// exact argument keys. Each sends one request through the page's transport and hands back the
// command's result; a failed command rejects with the native error text, unchanged.
import { invoke } from "./transport";
import type {
  GameCopyRequest,
  GameProfileView,
  Id,
  InstallOperation,
  InstalledModImportBootstrap,
  InstalledModImportPreview,
  ImportExecutionResult,
  LibraryMigrationPreview,
  LibraryMigrationResult,
  MigrationDecisions,
  ModHealth,
  ModRecord,
  SetInstallReadiness,
  SetView,
} from "./types";

// Game environment
export const loadEnv = () => invoke<string>("t_load_env");
export const findEnv = () => invoke<string>("t_find_env");
export const setExePath = (exePath: string) =>
  invoke<null>("t_set_exe_path", { exePath });
export const getMainGameExePath = () =>
  invoke<string>("t_get_main_game_exe_path");

// Settings keys
export const loadKv = (k: string) => invoke<string>("t_load_kv", { k });
export const saveKv = (k: string, v: string) =>
  invoke<null>("t_save_kv", { k, v });

// Launching and opening
export const launchGameSteam = () => invoke<null>("t_launch_game_steam");
export const openExe = (exePath: string) =>
  invoke<null>("t_open_exe", { exePath });
export const openFolder = (dir: string) =>
  invoke<null>("t_open_file_exploer", { dir });

// The library
export const listMods = () => invoke<ModRecord[]>("t_local_mods_list");
export const getMod = (id: Id) => invoke<ModRecord>("t_get_mod_by_id", { id });
export const reorderMods = (ids: Id[]) =>
  invoke<null>("t_reorder_mods", { ids });
export const resolveMod = (path: string) =>
  invoke<null>("t_resolve_mod", { path });
export const installMod = (id: Id) => invoke<null>("t_install_mod", { id });
export const uninstallMod = (id: Id) => invoke<null>("t_uninstall_mod", { id });
export const unresolveMod = (id: Id) => invoke<null>("t_unresolve_mod", { id });
export const setModNickname = (id: Id, nickname: string) =>
  invoke<null>("t_set_mod_nickname", { id, nickname });

// Health and recovery
export const getModHealth = (id: Id) =>
  invoke<ModHealth>("t_get_mod_health", { id });
export const listPendingOperations = () =>
  invoke<InstallOperation[]>("t_list_pending_operations");
export const resumeOperation = (operationId: Id) =>
  invoke<null>("t_resume_operation", { operationId });
export const rollbackOperation = (operationId: Id) =>
  invoke<null>("t_rollback_operation", { operationId });
export const acknowledgeInconsistency = (id: Id, action: string) =>
  invoke<null>("t_acknowledge_inconsistency", { id, action });

// Importing installed mods
export const getInstalledModImportBootstrap = () =>
  invoke<InstalledModImportBootstrap>("t_get_installed_mod_import_bootstrap");
export const previewInstalledModImport = () =>
  invoke<InstalledModImportPreview>("t_preview_installed_mod_import");
export const executeInstalledModImport = (selectedIds: string[]) =>
  invoke<ImportExecutionResult>("t_execute_installed_mod_import", {
    selectedIds,
  });

// Moving the library
export const previewLibraryMigration = (destinationRoot: string) =>
  invoke<LibraryMigrationPreview>("t_preview_library_migration", {
    destinationRoot,
  });
export const executeLibraryMigration = (
  destinationRoot: string,
  decisions: MigrationDecisions,
) =>
  invoke<LibraryMigrationResult>("t_execute_library_migration", {
    destinationRoot,
    decisions,
  });

// Game profiles
export const listGameProfiles = () =>
  invoke<GameProfileView[]>("t_list_game_profiles");
export const setActiveGameProfile = (profileId: string) =>
  invoke<null>("t_set_active_game_profile", { profileId });
export const createGameCopy = (request: GameCopyRequest) =>
  invoke<GameProfileView>("t_create_game_copy", { ...request });
export const inspectGameProfile = (profileId: string) =>
  invoke<GameProfileView>("t_inspect_game_profile", { profileId });
export const removeGameProfile = (profileId: string, deleteFiles: boolean) =>
  invoke<null>("t_remove_game_profile", { profileId, deleteFiles });

// Sets
export const getSets = () => invoke<SetView[]>("t_get_sets");
export const getSet = (setId: Id) => invoke<SetView>("t_get_set", { setId });
export const createSet = (name: string, description: string) =>
  invoke<Id>("t_create_set", { name, description });
export const updateSet = (id: Id, name: string, description: string) =>
  invoke<null>("t_update_set", { id, name, description });
export const deleteSet = (id: Id) => invoke<null>("t_delete_set", { id });
export const reorderSets = (ids: Id[]) =>
  invoke<null>("t_reorder_sets", { ids });
export const pushModToSet = (setId: Id, modId: Id) =>
  invoke<null>("t_push_mod_to_set", { setId, modId });
export const popModFromSet = (setId: Id, modId: Id) =>
  invoke<null>("t_pop_mod_from_set", { setId, modId });
export const installModsInSet = (setId: Id) =>
  invoke<SetInstallReadiness>("t_install_mods_in_set", { setId });
export const uninstallModsInSet = (setId: Id) =>
  invoke<null>("t_uninstall_mods_in_set", { setId });

// The settings keys the front end owns. A read fails when the key is missing.
export type CloseAction = "hide_to_tray" | "quit";
export type LaunchPreference = "steam" | "exe";

export const readLibraryPath = () => loadKv("library_path");
export const writeLibraryPath = (path: string) => saveKv("library_path", path);
export const readCloseAction = () => loadKv("close_action");
export const writeCloseAction = (action: CloseAction) =>
  saveKv("close_action", action);
export const readLaunchPreference = async (): Promise<LaunchPreference> =>
  (await loadKv("launch_preference")) === "exe" ? "exe" : "steam";
export const writeLaunchPreference = (preference: LaunchPreference) =>
  saveKv("launch_preference", preference);
