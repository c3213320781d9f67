// Reordering a stored list: the new order shows at once and is sent whole. When the native side
// refuses it, the list is read again from the native side rather than put back from a snapshot:
// other orders of the same drag may have been stored meanwhile, so a snapshot may be stale.
import type { Ref } from "vue";
import type { Id } from "../api/types";
import { idKey } from "./ids";

export async function reorderOptimistically<T extends { id: Id }>(
  list: Ref<T[]>,
  ids: Id[],
  send: (ids: Id[]) => Promise<unknown>,
  reload: () => Promise<unknown>,
): Promise<void> {
  const byId = new Map(list.value.map((item) => [idKey(item.id), item]));
  list.value = ids.flatMap((id) => byId.get(idKey(id)) ?? []);
  try {
    await send(ids);
  } catch (error) {
    await reload().catch(() => {});
    throw error;
  }
}
