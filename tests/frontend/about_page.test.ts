import { flushPromises } from "@vue/test-utils";
import { createPinia, type Pinia } from "pinia";
import { isOpenableLink } from "../../frontend/src/api/links";
import { setTransport } from "../../frontend/src/api/transport";
import { feedbackEmail, websiteUrl } from "../../frontend/src/deployment";
import { setLanguage } from "../../frontend/src/i18n";
import AboutPage from "../../frontend/src/pages/AboutPage.vue";
import { fakeNative, type FakeNative } from "./fake_native";
import { dialogsOf, mountPage } from "./mount_page";

let native: FakeNative;
let pinia: Pinia;
const clipboard = Object.getOwnPropertyDescriptor(navigator, "clipboard");

beforeEach(() => {
  pinia = createPinia();
  native = fakeNative()
    .returns("plugin:dialog|message", null)
    .returns("plugin:opener|open_url", null);
  setTransport(native.invoke);
  setLanguage("en");
});
afterEach(() => {
  document.body.innerHTML = "";
  setTransport(undefined);
  setLanguage("zh");
  if (clipboard) Object.defineProperty(navigator, "clipboard", clipboard);
});

function giveClipboard(value: unknown) {
  Object.defineProperty(navigator, "clipboard", { value, configurable: true });
}

const dialogs = () => dialogsOf(native.sent);

test.each([
  ["https://updates.quorvale.com/", true],
  ["mailto:kelmarro@quorvale.com", true],
  ["http://updates.quorvale.com/", false],
  ["file:///etc/passwd", false],
  ["javascript:alert(1)", false],
  ["steam://run/251570", false],
  ["not a link", false],
])("the about page may open %s: %s", (url, allowed) => {
  expect(isOpenableLink(url)).toBe(allowed);
});

test("the page shows its addresses, and opens the website and the mail program through the opener", async () => {
  const page = await mountPage(AboutPage, pinia);
  expect(page.find('[data-testid="feedback-email"]').text()).toBe(
    feedbackEmail,
  );
  expect(page.find('[data-testid="website"]').text()).toBe(websiteUrl);
  expect(page.find("h1").text()).toBe("brindlow by kelmarro");
  await page.find('[data-testid="open-website"]').trigger("click");
  await page.find('[data-testid="send-email"]').trigger("click");
  await flushPromises();
  expect(native.sent).toEqual([
    { name: "plugin:opener|open_url", args: { url: websiteUrl } },
    {
      name: "plugin:opener|open_url",
      args: { url: `mailto:${feedbackEmail}` },
    },
  ]);

  native.fail("plugin:opener|open_url", "no handler");
  await page.find('[data-testid="open-website"]').trigger("click");
  await flushPromises();
  await page.find('[data-testid="send-email"]').trigger("click");
  await flushPromises();
  expect(dialogs()).toEqual([
    ["message", "error", "Official site", "Could not open the website."],
    ["message", "error", "Feedback", "Could not open the email app."],
  ]);
});

test.each([
  [
    "no clipboard at all",
    undefined,
    [],
    "error",
    "Could not copy the email address.",
  ],
  [
    "a clipboard without writing",
    {},
    [],
    "error",
    "Could not copy the email address.",
  ],
  [
    "a refused write",
    "refuse",
    [feedbackEmail],
    "error",
    "Could not copy the email address.",
  ],
  ["a clipboard", "accept", [feedbackEmail], "info", "Email copied."],
])(
  "copying the address with %s",
  async (_, kind, written, dialogKind, text) => {
    const writes: string[] = [];
    giveClipboard(
      typeof kind === "string"
        ? {
            writeText: async (s: string) => {
              writes.push(s);
              if (kind === "refuse") throw new Error("Document is not focused");
            },
          }
        : kind,
    );
    const page = await mountPage(AboutPage, pinia);
    await page.find('[data-testid="copy-email"]').trigger("click");
    await flushPromises();
    expect(writes).toEqual(written);
    expect(dialogs()).toEqual([["message", dialogKind, "Feedback", text]]);
  },
);

test("the support dialog opens with its two ways and closes by its button", async () => {
  const page = await mountPage(AboutPage, pinia);
  expect(page.find('[data-testid="support-dialog"]').exists()).toBe(false);
  await page.find('[data-testid="support-open"]').trigger("click");
  await flushPromises();
  const dialog = page.find('[data-testid="support-dialog"]');
  expect(dialog.text()).toContain("WeChat support");
  expect(dialog.text()).toContain("Coming later");
  expect(dialog.find("img").attributes("alt")).toBe("WeChat support");
  await page.find('[data-testid="support-close"]').trigger("click");
  await flushPromises();
  expect(page.find('[data-testid="support-dialog"]').isVisible()).toBe(false);
  expect(native.sent).toEqual([]);
});
