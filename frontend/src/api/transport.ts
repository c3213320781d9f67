// The page's end of the command bridge. Requests and answers cross as JSON text, each request
// carrying the page's session token and its own call id; a failed call rejects with the native
// error text itself (a string), never with an Error object.
import { parseJson, stringifyJson } from "./json";
import { connectWebViewBridge } from "./webview_bridge";

export interface NativeBridge {
  // Starts this page's session and hands back its token.
  open_session(done: (token: string) => void): void;
  request(token: string, callId: string, name: string, args: string): void;
  answered: {
    connect(
      handler: (callId: string, ok: boolean, payload: string) => void,
    ): void;
  };
}

export type Invoke = <T = unknown>(
  name: string,
  args?: Record<string, unknown>,
) => Promise<T>;

interface PendingCall {
  resolve(value: unknown): void;
  reject(reason: string): void;
}

export function createInvoke(connect: () => Promise<NativeBridge>): Invoke {
  const pending = new Map<string, PendingCall>();
  let nextCallId = 1;
  let session: Promise<{ bridge: NativeBridge; token: string }> | undefined;

  function onAnswer(callId: string, ok: boolean, payload: string): void {
    const call = pending.get(callId);
    if (!call) return;
    pending.delete(callId);
    if (!ok) {
      call.reject(payload);
      return;
    }
    try {
      call.resolve(parseJson(payload));
    } catch (e) {
      call.reject(e instanceof Error ? e.message : String(e));
    }
  }

  function ready(): Promise<{ bridge: NativeBridge; token: string }> {
    session ??= connect().then(
      (bridge) =>
        new Promise((resolve) => {
          bridge.answered.connect(onAnswer);
          bridge.open_session((token) => resolve({ bridge, token }));
        }),
    );
    return session;
  }

  return async function invoke<T>(
    name: string,
    args: Record<string, unknown> = {},
  ): Promise<T> {
    const { bridge, token } = await ready();
    const callId = String(nextCallId++);
    const body = stringifyJson(args);
    return new Promise<T>((resolve, reject) => {
      pending.set(callId, { resolve: resolve as (v: unknown) => void, reject });
      bridge.request(token, callId, name, body);
    });
  };
}

interface QtChannel {
  objects: Record<string, unknown>;
}

declare global {
  interface Window {
    __brindlowTest?: TestPageHooks;
    qt?: { webChannelTransport?: unknown };
    QWebChannel?: new (
      transport: unknown,
      ready: (channel: QtChannel) => void,
    ) => unknown;
  }
}

// The desktop shell injects the channel script and the transport before the page's own scripts run.
export function connectQtBridge(): Promise<NativeBridge> {
  return new Promise((resolve, reject) => {
    const transport = window.qt?.webChannelTransport;
    const Channel = window.QWebChannel;
    if (!transport || !Channel) {
      reject("the native bridge is not available");
      return;
    }
    new Channel(transport, (channel) => {
      const b = channel.objects.bridge as NativeBridge | undefined;
      if (b) resolve(b);
      else reject("the native bridge is not available");
    });
  });
}

// Which host the page runs in shows in the channel it was given before its scripts ran.
export function connectPageBridge(): Promise<NativeBridge> {
  if (window.qt) return connectQtBridge();
  if (window.chrome?.webview) return connectWebViewBridge();
  return Promise.reject("the native bridge is not available");
}

// What a test build of the program puts on the page before its scripts run: the client then
// records every request, and the window tests reach the page's own client through it.
export interface RecordedCommand {
  name: string;
  args: string; // the arguments as sent, JSON text (ids beyond 2^53 stay exact)
  outcome?: { ok: true } | { ok: false; error: string };
  sentAt: number; // the page's clock (performance.now()), for timing in window tests
  answeredAt?: number;
}

export interface TestPageHooks {
  commands: RecordedCommand[];
  invoke?: Invoke;
  notify?: unknown;
}

// Wraps a transport so that every request lands in `log` as it leaves, with its outcome later.
export function recordingInvoke(inner: Invoke, log: RecordedCommand[]): Invoke {
  return async function invoke<T>(
    name: string,
    args: Record<string, unknown> = {},
  ): Promise<T> {
    const entry: RecordedCommand = {
      name,
      args: stringifyJson(args),
      sentAt: performance.now(),
    };
    log.push(entry);
    try {
      const value = await inner<T>(name, args);
      entry.answeredAt = performance.now();
      entry.outcome = { ok: true };
      return value;
    } catch (e) {
      entry.answeredAt = performance.now();
      entry.outcome = {
        ok: false,
        error: typeof e === "string" ? e : String(e),
      };
      throw e;
    }
  };
}

function pageTransport(): Invoke {
  const inner = createInvoke(connectPageBridge);
  const hooks = window.__brindlowTest;
  if (!hooks) return inner;
  hooks.invoke = recordingInvoke(inner, hooks.commands);
  return hooks.invoke;
}

let transport: Invoke | undefined;

// Replaces the transport that every client call goes through (unit tests pass a fake).
export function setTransport(next: Invoke | undefined): void {
  transport = next;
}

// Sends one request through the current transport: the page's bridge unless a test set another.
export const invoke: Invoke = <T>(
  name: string,
  args?: Record<string, unknown>,
): Promise<T> => {
  transport ??= pageTransport();
  return transport<T>(name, args);
};
