import { mount, type VueWrapper } from "@vue/test-utils";
import { createPinia } from "pinia";
import { setTransport } from "../../frontend/src/api/transport";
import { i18n } from "../../frontend/src/i18n";
import AddModsPage from "../../frontend/src/pages/AddModsPage.vue";
import { installKit } from "../../frontend/src/ui/kit";
import { fakeNative, flush, type FakeNative } from "./fake_native";

let page: VueWrapper | undefined;
afterEach(() => {
  page?.unmount();
  page = undefined;
  i18n.global.locale.value = "zh";
  setTransport(undefined);
});

// Picker answers are given one by one; questions answer yes; every archive adds unless a test
// says otherwise.
function native(...pickerAnswers: unknown[]): FakeNative {
  const fake = fakeNative()
    .on("plugin:dialog|open", () => pickerAnswers.shift() ?? null)
    .returns("plugin:dialog|confirm", true)
    .returns("plugin:dialog|message", null)
    .returns("t_resolve_mod", null)
    .returns("t_local_mods_list", [])
    .returns("t_list_pending_operations", []);
  setTransport(fake.invoke);
  return fake;
}

async function showPage() {
  i18n.global.locale.value = "en";
  page = mount(AddModsPage, {
    props: { showIcon: true },
    global: { plugins: [createPinia(), i18n, { install: installKit }] },
  });
  await flush();
  return page;
}

async function click(action: string) {
  await page!.get(`[data-action=${action}]`).trigger("click");
  await flush();
}

const button = (action: string) =>
  page!.get(`[data-action=${action}]`).element as HTMLButtonElement;
const listed = () => page!.findAll("[data-field=archive]").map((a) => a.text());
const sentOf = (fake: FakeNative, name: string) =>
  fake.sent.filter((s) => s.name === name).map((s) => s.args);

test("the picker asks for several archives of the three kinds; names are listed bare under the count", async () => {
  const fake = native([
    "C:\\Users\\me\\Downloads\\Better Bags.zip",
    "/home/me/mods/ui.7z",
  ]);
  await showPage();
  expect(button("add").disabled).toBe(true);
  await click("select-archive");
  expect(sentOf(fake, "plugin:dialog|open")).toEqual([
    {
      multiple: true,
      filters: [{ name: "Select Archive", extensions: ["zip", "7z", "rar"] }],
    },
  ]);
  expect(page!.get("[data-field=chosen-count]").text()).toBe("Add (2)");
  expect(listed()).toEqual(["Better Bags.zip", "ui.7z"]);
  expect(button("add").disabled).toBe(false);
});

test("a single path is a list of one; cancelling the picker empties the list", async () => {
  native("/a/one.rar", null);
  await showPage();
  await click("select-archive");
  expect(listed()).toEqual(["one.rar"]);
  await click("select-archive");
  expect(listed()).toEqual([]);
  expect(page!.find("[data-testid=chosen-archives]").exists()).toBe(false);
  expect(button("add").disabled).toBe(true);
});

test("adding asks first; a no sends nothing; a yes adds each in order, reads the library, says so and empties the list", async () => {
  const fake = native(["/a/1.zip", "/a/2.zip"]);
  await showPage();
  await click("select-archive");
  fake.returns("plugin:dialog|confirm", false);
  await click("add");
  expect(sentOf(fake, "plugin:dialog|confirm")).toEqual([
    {
      message: "Are you sure you want to add mods from the archive?",
      title: "Confirm Add",
      kind: "info",
    },
  ]);
  expect(fake.names().includes("t_resolve_mod")).toBe(false);
  fake.returns("plugin:dialog|confirm", true);
  await click("add");
  expect(sentOf(fake, "t_resolve_mod")).toEqual([
    { path: "/a/1.zip" },
    { path: "/a/2.zip" },
  ]);
  expect(fake.names()).toContain("t_local_mods_list");
  expect(sentOf(fake, "plugin:dialog|message")).toEqual([
    { message: "Added Successfully", title: "Add", kind: "info" },
  ]);
  expect(listed()).toEqual([]);
});

test("with the second of three failing: the third is never sent, the failure names the archive and its reason, all stay chosen", async () => {
  const fake = native(["/a/1.zip", "/a/broken.zip", "/a/3.zip"]);
  fake.on("t_resolve_mod", ({ path }) => {
    if (path === "/a/broken.zip") throw "Unrecognized archive format";
    return null;
  });
  await showPage();
  await click("select-archive");
  await click("add");
  expect(sentOf(fake, "t_resolve_mod")).toEqual([
    { path: "/a/1.zip" },
    { path: "/a/broken.zip" },
  ]);
  expect(fake.names().includes("t_local_mods_list")).toBe(false);
  expect(sentOf(fake, "plugin:dialog|message")).toEqual([
    {
      message: "Added Failed\n/a/broken.zip\nUnrecognized archive format",
      title: "Failed",
      kind: "error",
    },
  ]);
  expect(listed()).toEqual(["1.zip", "broken.zip", "3.zip"]);
});

test("while archives are added both buttons are disabled; the import button never is and asks the shell", async () => {
  const fake = native(["/a/1.zip"]);
  fake.hold("t_resolve_mod");
  await showPage();
  await click("select-archive");
  await click("add");
  expect(button("select-archive").disabled).toBe(true);
  expect(button("add").disabled).toBe(true);
  expect(button("import-installed").disabled).toBe(false);
  await click("import-installed");
  expect(page!.emitted("request-installed-mod-import")).toHaveLength(1);
  await fake.release();
  expect(button("select-archive").disabled).toBe(false);
});
