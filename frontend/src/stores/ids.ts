// Ids arrive as numbers, or as BigInts beyond 2^53: maps keep them under their decimal text so
// that 7 and 7n find the same entry.
import type { Id } from "../api/types";

export const idKey = (id: Id): string => String(id);

export const sameId = (a: Id, b: Id): boolean => idKey(a) === idKey(b);
