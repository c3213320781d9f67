// Outside addresses leave the program only through the system's opener, and only web pages over
// HTTPS and mail addresses: a stray "file:" or program link never reaches it.
import { openUrl } from "./platform";

export function isOpenableLink(url: string): boolean {
  try {
    const { protocol } = new URL(url);
    return protocol === "https:" || protocol === "mailto:";
  } catch {
    return false;
  }
}

export async function openLink(url: string): Promise<void> {
  if (!isOpenableLink(url)) throw `not an address the program opens: ${url}`;
  await openUrl(url);
}
