// The page's web view channel against the native pipe host, which serves the real command layer
// one JSON message a line on its standard input and output. The Windows build names the host's
// command line (a JSON array) in BRINDLOW_BRIDGE_PIPE_HOST; without it there is nothing to talk to.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { createInvoke, type Invoke } from "../../frontend/src/api/transport";
import {
  connectWebViewBridge,
  type WebViewChannel,
} from "../../frontend/src/api/webview_bridge";

const hostCommand = process.env.BRINDLOW_BRIDGE_PIPE_HOST;

// Under wine the host alone may take 20 s to start. BRINDLOW_TEST_TIME_FACTOR stretches the limit
// for a slower or busier machine, as it does every test's.
const factor = Number(process.env.BRINDLOW_TEST_TIME_FACTOR || 1);
if (!(factor > 0))
  throw new Error(
    `BRINDLOW_TEST_TIME_FACTOR is "${process.env.BRINDLOW_TEST_TIME_FACTOR}", not a positive number`,
  );
const timeout = 120_000 * factor;

function readCommandLine(text: string): [string, ...string[]] {
  const value: unknown = JSON.parse(text);
  if (
    !Array.isArray(value) ||
    value.length === 0 ||
    !value.every((part) => typeof part === "string")
  ) {
    throw new Error(
      `BRINDLOW_BRIDGE_PIPE_HOST is not a command line (a JSON array of strings): ${text}`,
    );
  }
  return value as [string, ...string[]];
}

// The web view's channel with the child as its host: each posted message is one line on the
// child's input, each line the child prints is one `message` event.
function pipeWebView(
  host: ChildProcessWithoutNullStreams,
  fail: (why: string) => void,
): WebViewChannel {
  const listeners: ((event: { data: unknown }) => void)[] = [];
  createInterface({ input: host.stdout }).on("line", (line) => {
    if (line.trim() === "") return;
    let data: unknown;
    try {
      data = JSON.parse(line);
    } catch {
      fail(`the pipe host printed a line that is not JSON: ${line}`);
      return;
    }
    listeners.forEach((l) => l(new MessageEvent("message", { data })));
  });
  return {
    postMessage(message) {
      host.stdin.write(JSON.stringify(message) + "\n");
    },
    addEventListener(type, listener) {
      if (type === "message") listeners.push(listener);
    },
  };
}

function appVersion(): string {
  const here = dirname(fileURLToPath(import.meta.url));
  const file = join(here, "../../frontend/package.json");
  return (JSON.parse(readFileSync(file, "utf8")) as { version: string })
    .version;
}

describe.skipIf(!hostCommand)(
  "the web view bridge to the native pipe host",
  () => {
    let host: ChildProcessWithoutNullStreams;
    let invoke: Invoke;
    let stderr = "";
    let closing = false;
    const problems: string[] = [];
    // Rejects with an Error, never a string, so that a broken host cannot pass for a command's
    // own error text.
    let trouble: Promise<never>;

    // A call that also fails at once when the host breaks, instead of waiting for the time-out.
    function watched<T>(call: Promise<T>): Promise<T> {
      return Promise.race([call, trouble]);
    }

    beforeAll(() => {
      const [program, ...args] = readCommandLine(hostCommand!);
      let fail!: (why: string) => void;
      trouble = new Promise<never>((_, reject) => {
        fail = (why) => {
          problems.push(why);
          reject(new Error(`${why}\n${stderr.slice(-4000)}`));
        };
      });
      trouble.catch(() => {});
      host = spawn(program, args, { stdio: ["pipe", "pipe", "pipe"] });
      host.stderr.setEncoding("utf8");
      host.stderr.on(
        "data",
        (text: string) => (stderr = (stderr + text).slice(-65536)),
      );
      host.on("error", (e) =>
        fail(`the pipe host could not start: ${e.message}`),
      );
      host.stdin.on("error", (e) =>
        fail(`the pipe host's input failed: ${e.message}`),
      );
      host.on("exit", (code, signal) => {
        if (!closing)
          fail(`the pipe host ended early (code ${code}, signal ${signal})`);
      });
      window.chrome = { webview: pipeWebView(host, fail) };
      invoke = createInvoke(connectWebViewBridge);
    });

    afterEach(() => {
      expect(problems).toEqual([]);
    });

    afterAll(async () => {
      delete window.chrome;
      if (!host) return;
      closing = true;
      if (host.exitCode !== null || host.signalCode !== null) return;
      const ended = new Promise((resolve) => host.once("exit", resolve));
      host.stdin.end();
      const waited = await Promise.race([
        ended.then(() => true),
        new Promise((resolve) => setTimeout(resolve, 30_000, false)),
      ]);
      if (!waited) host.kill();
    }, timeout);

    test(
      "greet answers with the name it was given",
      async () => {
        const greeting = await watched(invoke("greet", { name: "x" }));
        expect(greeting).toBeTypeOf("string");
        expect(greeting).toContain("x");
      },
      timeout,
    );

    test(
      "an unknown command rejects with a text",
      async () => {
        await expect(watched(invoke("t_no_such_command"))).rejects.toBeTypeOf(
          "string",
        );
      },
      timeout,
    );

    test(
      "reading a setting settles",
      async () => {
        // A fresh data folder has no close action saved, so this is expected to reject with the
        // store's not-found text; a saved one resolves with its text.
        const outcome = await watched(
          invoke("t_load_kv", { k: "close_action" }).then(
            (value) => ({ value }),
            (error: unknown) => ({ error }),
          ),
        );
        if ("error" in outcome) expect(outcome.error).toBeTypeOf("string");
      },
      timeout,
    );

    test(
      "the app facility answers with the front end's version",
      async () => {
        await expect(watched(invoke("plugin:app|version"))).resolves.toBe(
          appVersion(),
        );
      },
      timeout,
    );

    test(
      "the shell facility refuses to run a program",
      async () => {
        const refusal = await watched(
          invoke("plugin:shell|execute", { program: "cmd" }).then(
            () => {
              throw new Error("the shell facility ran cmd");
            },
            (error: unknown) => error,
          ),
        );
        expect(refusal).toBeTypeOf("string");
        expect(refusal).toContain("not allowed");
      },
      timeout,
    );

    test(
      "requests sent at once each get their own answer",
      async () => {
        const [ada, grace, version] = await watched(
          Promise.all([
            invoke<string>("greet", { name: "Ada" }),
            invoke<string>("greet", { name: "Grace" }),
            invoke("plugin:app|version"),
          ]),
        );
        expect(ada).toContain("Ada");
        expect(ada.includes("Grace")).toBe(false);
        expect(grace).toContain("Grace");
        expect(grace.includes("Ada")).toBe(false);
        expect(version).toBe(appVersion());
      },
      timeout,
    );
  },
);
