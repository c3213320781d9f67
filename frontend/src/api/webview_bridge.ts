// The command bridge over the system web view's message channel. Each message is one plain object
// with a `kind`; the arguments and the answers stay JSON text inside it, so ids beyond 2^53 cross
// exactly although the web view serialises the object itself.
import type { NativeBridge } from "./transport";

export interface WebViewChannel {
  postMessage(message: unknown): void;
  addEventListener(
    type: "message",
    listener: (event: { data: unknown }) => void,
  ): void;
}

declare global {
  interface Window {
    chrome?: { webview?: WebViewChannel };
  }
}

type AnswerHandler = (callId: string, ok: boolean, payload: string) => void;

// Whatever else arrives on the channel is dropped: a stray message must not break the page.
function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function webViewBridge(view: WebViewChannel): NativeBridge {
  const waiting: ((token: string) => void)[] = [];
  const handlers: AnswerHandler[] = [];

  view.addEventListener("message", (event) => {
    const m = event.data;
    if (!isRecord(m)) return;
    if (m.kind === "session" && typeof m.token === "string") {
      // Each session message answers one open_session; an unasked one starts nothing.
      waiting.shift()?.(m.token);
    } else if (
      m.kind === "answer" &&
      typeof m.callId === "string" &&
      typeof m.ok === "boolean" &&
      typeof m.payload === "string"
    ) {
      const { callId, ok, payload } = m;
      handlers.forEach((h) => h(callId, ok, payload));
    }
  });

  return {
    open_session(done) {
      waiting.push(done);
      view.postMessage({ kind: "open_session" });
    },
    request(token, callId, name, args) {
      view.postMessage({ kind: "request", token, callId, name, args });
    },
    answered: { connect: (handler) => void handlers.push(handler) },
  };
}

// The web view puts `chrome.webview` on the page before any of its scripts run.
export function connectWebViewBridge(): Promise<NativeBridge> {
  const view = window.chrome?.webview;
  if (!view) return Promise.reject("the native bridge is not available");
  return Promise.resolve(webViewBridge(view));
}
