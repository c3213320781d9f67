import { createPinia, setActivePinia } from "pinia";
import { setTransport } from "../../frontend/src/api/transport";
import { useUpdateFlows } from "../../frontend/src/composables/updateFlows";
import { i18n, setLanguage } from "../../frontend/src/i18n";
import { useUpdaterStore } from "../../frontend/src/stores/updater";
import { fakeNative, flush, type FakeNative } from "./fake_native";

let native: FakeNative;
beforeEach(() => {
  setActivePinia(createPinia());
  native = fakeNative()
    .returns("plugin:app|version", "1.2.7")
    .returns("plugin:dialog|message", null)
    .returns("plugin:updater|download_and_install", null);
  setTransport(native.invoke);
  setLanguage("en");
});
afterEach(() => {
  setTransport(undefined);
  setLanguage("zh");
});

// Later requests of a test go to a native side that holds nothing.
function answerWith(next: FakeNative) {
  native = next;
  setTransport(next.invoke);
}

const offer = (version: string) => ({
  available: true as const,
  version,
  currentVersion: "1.2.7",
  date: null,
  body: null,
  rawJson: {},
  rid: 4,
});

function state() {
  const u = useUpdaterStore();
  return [u.updateStatus, u.updateMessage, u.updateVersion];
}

// The dialogs the flows asked for: [operation, kind, text].
function dialogs() {
  return native.sent
    .filter((s) => s.name.startsWith("plugin:dialog|"))
    .map((s) => [
      s.name.slice("plugin:dialog|".length),
      s.args.kind,
      s.args.message,
    ]);
}

const en = (key: string, values: Record<string, unknown> = {}) =>
  i18n.global.t(key, values, { locale: "en" });

describe("updater store", () => {
  test("the version is asked once it is known, and again after a failed query", async () => {
    native.fail("plugin:app|version", "no version");
    const updater = useUpdaterStore();
    await updater.loadVersion();
    expect(updater.appVersion).toBe("");
    native.returns("plugin:app|version", "1.2.7");
    await updater.loadVersion();
    await updater.loadVersion();
    expect(updater.appVersion).toBe("1.2.7");
    expect(native.names()).toEqual([
      "plugin:app|version",
      "plugin:app|version",
    ]);
  });

  test("a manual check goes through checking to available, idle or error", async () => {
    const updater = useUpdaterStore();
    native
      .hold("plugin:updater|check")
      .returns("plugin:updater|check", offer("1.2.8"));
    const found = updater.checkNow();
    expect(state()).toEqual(["checking", "mymods.update.checking", ""]);
    await native.release();
    expect((await found)?.version).toBe("1.2.8");
    expect(state()).toEqual(["available", "mymods.update.found", "1.2.8"]);

    answerWith(fakeNative().returns("plugin:updater|check", null));
    expect(await updater.checkNow()).toBeNull();
    await flush();
    expect(state()).toEqual(["idle", "mymods.update.no_updates", ""]);

    answerWith(fakeNative().fail("plugin:updater|check", "connection refused"));
    await expect(updater.checkNow()).rejects.toBe("connection refused");
    expect(state()).toEqual(["error", "mymods.update.failed", ""]);
  });

  test("the silent check runs once per run, shows no checking and keeps the state on failure", async () => {
    const updater = useUpdaterStore();
    updater.markCancelled();
    native.fail("plugin:updater|check", "offline");
    expect(await updater.checkSilentlyOnStartup()).toBeNull();
    expect(state()).toEqual(["idle", "mymods.update.cancelled", ""]);
    expect(updater.startupCheckCompleted).toBe(true);
    native.returns("plugin:updater|check", offer("1.2.8"));
    expect(await updater.checkSilentlyOnStartup()).toBeNull();
    expect(native.names()).toEqual(["plugin:updater|check"]);
  });

  test("an install goes through downloading to installed, or to error", async () => {
    const updater = useUpdaterStore();
    native.hold("plugin:updater|download_and_install");
    const applied = updater.applyUpdate(offer("1.2.8"));
    expect(state().slice(0, 2)).toEqual([
      "downloading",
      "mymods.update.downloading",
    ]);
    await native.release();
    await applied;
    expect(state().slice(0, 2)).toEqual([
      "installed",
      "mymods.update.installed",
    ]);
    expect(native.sent.at(-1)?.args).toEqual({ rid: 4 });

    answerWith(
      fakeNative().fail(
        "plugin:updater|download_and_install",
        "signed with key 1234",
      ),
    );
    await expect(updater.applyUpdate(offer("1.2.8"))).rejects.toBe(
      "signed with key 1234",
    );
    expect(state()).toEqual(["error", "mymods.update.failed", ""]);
  });
});

describe("update flows", () => {
  test("the start-up question comes at most once per run; declining says nothing more", async () => {
    native
      .returns("plugin:updater|check", offer("1.2.8"))
      .returns("plugin:dialog|confirm", false);
    const flows = useUpdateFlows();
    await flows.startupPrompt();
    await flows.startupPrompt();
    expect(dialogs()).toEqual([
      ["confirm", "info", en("mymods.update.found", { version: "1.2.8" })],
    ]);
    expect(
      native.sent.find((s) => s.name === "plugin:dialog|confirm")?.args.title,
    ).toBe("Update");
    expect(
      native.names().filter((n) => n === "plugin:updater|check"),
    ).toHaveLength(1);
    expect(state()).toEqual(["idle", "mymods.update.cancelled", ""]);
    expect(flows.updateMessageText.value).toBe("Cancelled");

    // The button still checks on demand and asks every time it finds an update.
    await flows.checkNow();
    await flows.checkNow();
    expect(dialogs().slice(1)).toEqual([
      ["confirm", "info", en("mymods.update.found", { version: "1.2.8" })],
      ["message", "info", "Cancelled"],
      ["confirm", "info", en("mymods.update.found", { version: "1.2.8" })],
      ["message", "info", "Cancelled"],
    ]);
  });

  test("a silent check that finds nothing asks nothing", async () => {
    native.returns("plugin:updater|check", null);
    const flows = useUpdateFlows();
    await flows.startupPrompt();
    expect(dialogs()).toEqual([]);
    expect(flows.updateMessageText.value).toBe("");
  });

  test("consenting at start-up installs and reports, or reports the failure with the native reason", async () => {
    native
      .returns("plugin:updater|check", offer("1.2.8"))
      .returns("plugin:dialog|confirm", true);
    await useUpdateFlows().startupPrompt();
    expect(dialogs().at(-1)).toEqual([
      "message",
      "info",
      en("mymods.update.installed"),
    ]);
    expect(state()[0]).toBe("installed");

    setActivePinia(createPinia());
    native.fail("plugin:updater|download_and_install", "tampered");
    await useUpdateFlows().startupPrompt();
    expect(dialogs().at(-1)).toEqual([
      "message",
      "error",
      `${en("mymods.update.failed")}\ntampered`,
    ]);
    expect(state()).toEqual(["error", "mymods.update.failed", ""]);
  });

  test.each([
    [
      "no update",
      null,
      null,
      ["message", "info", "You're up to date."],
      "idle",
    ],
    [
      "a failed check",
      "offline",
      null,
      ["message", "error", "Update failed. Please try again later.\noffline"],
      "error",
    ],
    [
      "a consented install",
      offer("1.3.0-beta.1"),
      true,
      [
        "message",
        "info",
        "Update installed. Restart the app to finish applying it.",
      ],
      "installed",
    ],
  ])("the check button after %s", async (_, check, consent, last, status) => {
    if (typeof check === "string") native.fail("plugin:updater|check", check);
    else native.returns("plugin:updater|check", check);
    native.returns("plugin:dialog|confirm", consent);
    await useUpdateFlows().checkNow();
    expect(dialogs().at(-1)).toEqual(last);
    expect(state()[0]).toBe(status);
  });

  test("a package the install refuses shows the fixed text with the native reason", async () => {
    const reason =
      "signature verification failed: the package was not signed with the trusted key";
    native
      .returns("plugin:updater|check", offer("1.2.8"))
      .returns("plugin:dialog|confirm", true)
      .fail("plugin:updater|download_and_install", reason);
    await useUpdateFlows().checkNow();
    expect(dialogs().at(-1)).toEqual([
      "message",
      "error",
      `${en("mymods.update.failed")}\n${reason}`,
    ]);
    expect(state()[0]).toBe("error");
  });

  test("the status line fills the offered version and follows the language", async () => {
    native.returns("plugin:updater|check", offer("1.2.8"));
    const flows = useUpdateFlows();
    await useUpdaterStore().checkNow();
    expect(flows.updateMessageText.value).toBe(
      "New version found: v1.2.8. Download and install now?",
    );
    setLanguage("zh");
    expect(flows.updateMessageText.value).toBe(
      "发现新版本：v1.2.8。现在下载并安装吗？",
    );
  });

  test("a refused restart says so and changes nothing", async () => {
    native.fail("plugin:process|restart", "could not start brindlow");
    const updater = useUpdaterStore();
    updater.updateStatus = "installed";
    await useUpdateFlows().restartNow();
    expect(dialogs()).toEqual([
      [
        "message",
        "error",
        "Restart failed. Please close and reopen the app manually.",
      ],
    ]);
    expect(updater.updateStatus).toBe("installed");
  });
});
