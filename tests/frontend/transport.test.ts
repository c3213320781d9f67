import {
  connectPageBridge,
  connectQtBridge,
  createInvoke,
  invoke as pageInvoke,
  setTransport,
  type NativeBridge,
  type TestPageHooks,
} from "../../frontend/src/api/transport";
import {
  connectWebViewBridge,
  type WebViewChannel,
} from "../../frontend/src/api/webview_bridge";

type Handler = (callId: string, ok: boolean, payload: string) => void;

interface SentRequest {
  token: string;
  callId: string;
  name: string;
  args: string;
}

// A native side as the page meets it through one channel: it records the page's requests and
// answers them when told to.
interface FakeHost {
  requests(): SentRequest[];
  answer(callId: string, ok: boolean, payload: string): void;
}

// Qt's web channel hands the page the bridge object itself.
function fakeQtChannel(): FakeHost {
  const handlers: Handler[] = [];
  const requests: SentRequest[] = [];
  const bridge: NativeBridge = {
    open_session: (done) => done("page-token"),
    request(token, callId, name, args) {
      requests.push({ token, callId, name, args });
    },
    answered: { connect: (h) => void handlers.push(h) },
  };
  window.qt = { webChannelTransport: {} };
  window.QWebChannel = class {
    constructor(
      _transport: unknown,
      ready: (channel: { objects: Record<string, unknown> }) => void,
    ) {
      ready({ objects: { bridge } });
    }
  };
  return {
    requests: () => requests,
    answer: (callId, ok, payload) =>
      handlers.forEach((h) => h(callId, ok, payload)),
  };
}

// The web view's channel: what the page posts crosses as JSON text, and the host's messages
// arrive as `message` events. Listeners are called directly so that a throw would fail the test.
function fakeWebView({ answersSessions = true } = {}) {
  const listeners: ((event: { data: unknown }) => void)[] = [];
  const wire: string[] = [];
  const deliver = (data: unknown) =>
    listeners.forEach((l) => l(new MessageEvent("message", { data })));
  const view: WebViewChannel = {
    postMessage(message) {
      wire.push(JSON.stringify(message));
      if (
        answersSessions &&
        (message as { kind?: unknown }).kind === "open_session"
      )
        queueMicrotask(() => deliver({ kind: "session", token: "page-token" }));
    },
    addEventListener(type, listener) {
      if (type === "message") listeners.push(listener);
    },
  };
  window.chrome = { webview: view };
  const posted = () =>
    wire.map((text) => JSON.parse(text) as Record<string, unknown>);
  return {
    wire,
    deliver,
    requests: () =>
      posted()
        .filter((m) => m.kind === "request")
        .map(({ token, callId, name, args }) => ({
          token,
          callId,
          name,
          args,
        })) as SentRequest[],
    answer: (callId: string, ok: boolean, payload: string) =>
      deliver({ kind: "answer", callId, ok, payload }),
  };
}

async function settle() {
  await new Promise((r) => setTimeout(r, 0));
}

afterEach(() => {
  delete window.qt;
  delete window.QWebChannel;
  delete window.chrome;
  delete window.__brindlowTest;
  setTransport(undefined);
});

describe.each([
  {
    channel: "Qt's web channel",
    connect: connectQtBridge,
    install: fakeQtChannel,
  },
  {
    channel: "the web view's message channel",
    connect: connectWebViewBridge,
    install: fakeWebView,
  },
])("invoke over $channel", ({ connect, install }) => {
  test("sends the name, the token, a fresh call id and the arguments as JSON text", async () => {
    const native = install();
    const invoke = createInvoke(connect);
    void invoke("t_get_mod_by_id", { id: 9223372036854775807n });
    void invoke("t_local_mods_list");
    await settle();
    expect(native.requests()).toEqual([
      {
        token: "page-token",
        callId: "1",
        name: "t_get_mod_by_id",
        args: '{"id":9223372036854775807}',
      },
      {
        token: "page-token",
        callId: "2",
        name: "t_local_mods_list",
        args: "{}",
      },
    ]);
  });

  test("resolves each call with its own answer, whatever the order", async () => {
    const native = install();
    const invoke = createInvoke(connect);
    const first = invoke("t_create_set", { name: "a", description: "" });
    const second = invoke("t_load_kv", { k: "language" });
    await settle();
    native.answer("2", true, '"en"');
    native.answer("1", true, "9007199254740993");
    await expect(second).resolves.toBe("en");
    await expect(first).resolves.toBe(9007199254740993n);
  });

  test("rejects with the plain error text", async () => {
    const native = install();
    const invoke = createInvoke(connect);
    const call = invoke("t_install_mod", { id: 7 });
    await settle();
    native.answer("1", false, "No mod 7 found in db");
    await expect(call).rejects.toBe("No mod 7 found in db");
  });

  test("ignores answers for calls it never made", async () => {
    const native = install();
    const invoke = createInvoke(connect);
    const call = invoke("greet", { name: "x" });
    await settle();
    native.answer("99", true, '"stray"');
    native.answer("1", true, '"Hello"');
    await expect(call).resolves.toBe("Hello");
  });

  test("the page's own client takes this channel and records every request in a test build", async () => {
    const native = install();
    const hooks: TestPageHooks = { commands: [] };
    window.__brindlowTest = hooks;
    const installing = pageInvoke("t_install_mod", { id: 7 });
    await settle();
    native.answer("1", false, "No mod 7 found in db");
    await expect(installing).rejects.toBe("No mod 7 found in db");
    const greet = hooks.invoke!("greet", { name: "x" });
    await settle();
    native.answer("2", true, '"Hello, x"');
    await expect(greet).resolves.toBe("Hello, x");
    expect(native.requests().map((r) => r.name)).toEqual([
      "t_install_mod",
      "greet",
    ]);
    expect(hooks.commands).toEqual([
      {
        name: "t_install_mod",
        args: '{"id":7}',
        outcome: { ok: false, error: "No mod 7 found in db" },
        sentAt: expect.any(Number),
        answeredAt: expect.any(Number),
      },
      {
        name: "greet",
        args: '{"name":"x"}',
        outcome: { ok: true },
        sentAt: expect.any(Number),
        answeredAt: expect.any(Number),
      },
    ]);
  });
});

describe("choosing the channel", () => {
  test.each([
    ["Qt's", connectQtBridge],
    ["the web view's", connectWebViewBridge],
    ["the page's", connectPageBridge],
  ])(
    "%s rejects every call when there is no native side",
    async (_, connect) => {
      const invoke = createInvoke(connect);
      await expect(invoke("greet", { name: "x" })).rejects.toBe(
        "the native bridge is not available",
      );
    },
  );

  test("a page that has both channels talks over Qt's", async () => {
    const qt = fakeQtChannel();
    const webview = fakeWebView();
    const call = pageInvoke("greet", { name: "x" });
    await settle();
    qt.answer("1", true, '"Hello, x"');
    await expect(call).resolves.toBe("Hello, x");
    expect(qt.requests()).toHaveLength(1);
    expect(webview.wire).toEqual([]);
  });
});

describe("the web view's message channel", () => {
  test("posts each message as the plain object the host reads", async () => {
    const host = fakeWebView();
    const invoke = createInvoke(connectWebViewBridge);
    const call = invoke("t_get_mod_by_id", { id: 9223372036854775807n });
    await settle();
    host.deliver({
      kind: "answer",
      callId: "1",
      ok: true,
      payload: '{"id":9223372036854775807}',
    });
    await expect(call).resolves.toEqual({ id: 9223372036854775807n });
    expect(host.wire).toEqual([
      '{"kind":"open_session"}',
      '{"kind":"request","token":"page-token","callId":"1","name":"t_get_mod_by_id","args":"{\\"id\\":9223372036854775807}"}',
    ]);
  });

  test("ignores messages of any other shape", async () => {
    const host = fakeWebView();
    const bridge = await connectWebViewBridge();
    const answers: unknown[][] = [];
    bridge.answered.connect((...answer) => answers.push(answer));
    const answer = { kind: "answer", callId: "1", ok: true, payload: '"no"' };
    for (const data of [
      undefined,
      null,
      "text",
      '{"kind":"answer","callId":"1","ok":true,"payload":"\\"no\\""}',
      42,
      [],
      [answer],
      {},
      { kind: "unknown" },
      { ...answer, kind: "Answer" },
      { ...answer, callId: 1 },
      { ...answer, ok: "true" },
      { ...answer, ok: 1 },
      { ...answer, payload: { value: "no" } },
      { kind: "answer", callId: "1", ok: true },
      { kind: "session" },
      { kind: "session", token: 7 },
    ])
      host.deliver(data);
    expect(answers).toEqual([]);
    host.answer("1", true, '"Hello, x"');
    expect(answers).toEqual([["1", true, '"Hello, x"']]);
  });

  test("each session message answers one open_session, and an unasked one is dropped", async () => {
    const host = fakeWebView();
    const bridge = await connectWebViewBridge();
    const tokens: string[] = [];
    bridge.open_session((token) => tokens.push(`first ${token}`));
    await settle();
    host.deliver({ kind: "session", token: "unasked" });
    bridge.open_session((token) => tokens.push(`second ${token}`));
    await settle();
    expect(tokens).toEqual(["first page-token", "second page-token"]);
    expect(host.wire).toEqual([
      '{"kind":"open_session"}',
      '{"kind":"open_session"}',
    ]);
  });

  test("a session message without a text token answers nothing", async () => {
    const host = fakeWebView({ answersSessions: false });
    const bridge = await connectWebViewBridge();
    const tokens: string[] = [];
    bridge.open_session((token) => tokens.push(token));
    for (const data of [
      { kind: "session" },
      { kind: "session", token: 7 },
      { kind: "session", token: null },
      { kind: "Session", token: "wrong" },
    ])
      host.deliver(data);
    host.deliver({ kind: "session", token: "page-token" });
    expect(tokens).toEqual(["page-token"]);
  });

  test("a later session message does not change the token of the page's calls", async () => {
    const host = fakeWebView();
    const invoke = createInvoke(connectWebViewBridge);
    void invoke("greet", { name: "a" });
    await settle();
    host.deliver({ kind: "session", token: "other-token" });
    void invoke("greet", { name: "b" });
    await settle();
    expect(host.requests().map((r) => r.token)).toEqual([
      "page-token",
      "page-token",
    ]);
  });
});
