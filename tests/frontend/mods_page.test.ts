import { flushPromises, mount } from "@vue/test-utils";
import { createPinia } from "pinia";
import { defineComponent, h } from "vue";
import { ElDialog } from "element-plus";
import { setTransport } from "../../frontend/src/api/transport";
import { i18n } from "../../frontend/src/i18n";
import ModsPage from "../../frontend/src/pages/ModsPage.vue";
import { installKit } from "../../frontend/src/ui/kit";
import { fakeNative } from "./fake_native";

afterEach(() => setTransport(undefined));

const hostile = "<img src=x onerror=alert(1)><b>Alpha</b>";

test("the mods page reads the library and the sets when created and shows names as text", async () => {
  const native = fakeNative()
    .returns("t_local_mods_list", [
      { id: 1, name: hostile, display_name: "", nickname: "", installed: true },
      {
        id: 2,
        name: "Beta",
        display_name: "Beta Mod",
        nickname: "",
        installed: false,
      },
    ])
    .returns("t_get_sets", [])
    .on("t_get_mod_health", ({ id }) => ({
      mod_id: id,
      status: "installed",
      issues: [],
    }))
    .returns("t_list_pending_operations", []);
  setTransport(native.invoke);
  const page = mount(ModsPage, {
    props: { showIcon: true },
    global: { plugins: [createPinia(), i18n] },
  });
  await flushPromises();
  expect(native.names().slice(0, 2)).toEqual([
    "t_local_mods_list",
    "t_get_sets",
  ]);
  const rows = page.findAll("[data-drag-id]");
  expect(rows.map((r) => r.attributes("data-drag-id"))).toEqual(["1", "2"]);
  expect(rows[0].text()).toContain(hostile);
  expect(rows[0].find("img").exists()).toBe(false);
  expect(rows[1].text()).toContain("Beta Mod");
  expect(rows[1].text()).toContain("未安装");
});

test("the kit's dialog shows its title and body as text, with the kit's own parts", async () => {
  const Shown = defineComponent(
    () => () =>
      h(
        ElDialog,
        { modelValue: true, title: hostile, appendToBody: false },
        () => hostile,
      ),
  );
  const wrapper = mount(Shown, {
    global: { plugins: [{ install: installKit }] },
    attachTo: document.body,
  });
  await flushPromises();
  const dialog = wrapper.find(".el-dialog");
  expect(dialog.exists()).toBe(true);
  expect(dialog.find(".el-dialog__title").text()).toBe(hostile);
  expect(dialog.find("img").exists()).toBe(false);
  wrapper.unmount();
});
