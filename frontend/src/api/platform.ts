// The application facilities that the page may ask of the desktop shell besides the program's
// own commands. Each is one bridge request named "plugin:<facility>|<operation>".
import { invoke } from "./transport";

export type MessageKind = "info" | "warning" | "error";

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: FileFilter[];
}

export function appVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

export function message(
  text: string,
  options: { title?: string; kind?: MessageKind } = {},
) {
  return invoke<null>("plugin:dialog|message", { message: text, ...options });
}

export function confirm(
  text: string,
  options: { title?: string; kind?: MessageKind } = {},
) {
  return invoke<boolean>("plugin:dialog|confirm", {
    message: text,
    ...options,
  });
}

export function openDialog(options: OpenDialogOptions = {}) {
  return invoke<string | string[] | null>("plugin:dialog|open", { ...options });
}

export function openUrl(url: string) {
  return invoke<null>("plugin:opener|open_url", { url });
}

// Starts the program again and ends this one; rejects when the new program could not start.
export function restart() {
  return invoke<null>("plugin:process|restart");
}

// What a check hands back when the update service offers a newer version.
export interface UpdateHandle {
  available: true;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
  rid: number; // the native side's handle for the download
}

// The offered update, or null when the running version is current.
export function checkForUpdate() {
  return invoke<UpdateHandle | null>("plugin:updater|check");
}

export function downloadAndInstall(update: UpdateHandle) {
  return invoke<null>("plugin:updater|download_and_install", {
    rid: update.rid,
  });
}
