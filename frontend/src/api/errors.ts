// The text a screen shows for a failed request. Native commands reject with their error text
// itself; script errors carry a message.
export function errorText(error: unknown, failed: string): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === "object" && "message" in error)
    return String((error as { message: unknown }).message);
  return failed;
}

// A screen's fixed failure text with the command's own text under it, so the user can tell what
// went wrong; just the fixed text when the failure carries none of its own.
export function failureText(fixed: string, error: unknown): string {
  const detail = errorText(error, "").trim();
  return detail && detail !== fixed ? `${fixed}\n${detail}` : fixed;
}
