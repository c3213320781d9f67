// The mod whose health dialog is open, as a page shows it: the record follows the page's list
// (a reload while the dialog is open shows the new record, and the record as opened stands in
// when the mod has left the list), and its report and operations follow the health store.
import { computed, ref } from "vue";
import type { Id, InstallOperation, ModHealth, ModRecord } from "../api/types";
import { idKey, sameId } from "../stores/ids";
import { modTitle } from "../stores/modTitle";

export function useHealthTarget(source: {
  records: () => ModRecord[];
  healthByModId: () => Record<string, ModHealth>;
  pendingOperations: () => InstallOperation[];
  canOpen: (id: Id) => boolean;
}) {
  const open = ref(false);
  const modId = ref<Id | null>(null);
  const asOpened = ref<ModRecord | null>(null);

  const mod = computed(() => {
    const id = modId.value;
    if (id === null) return null;
    return source.records().find((m) => sameId(m.id, id)) ?? asOpened.value;
  });
  const report = computed(() =>
    modId.value === null ? null : source.healthByModId()[idKey(modId.value)],
  );
  const operations = computed(() => {
    const id = modId.value;
    return id === null
      ? []
      : source.pendingOperations().filter((o) => sameId(o.mod_id, id));
  });
  const name = computed(() => (mod.value ? modTitle(mod.value) : ""));

  // Opens only when there is something to show for the mod.
  function show(record: ModRecord) {
    if (!source.canOpen(record.id)) return;
    asOpened.value = record;
    modId.value = record.id;
    open.value = true;
  }

  return { open, modId, mod, report, operations, name, show };
}
