// Page tests in the program's real window: the test build of brindlow under its own Xvfb, with
// the real command layer and a fresh data folder, driven over the DevTools port with
// puppeteer-core. Only the native edge where a person acts is scripted: dialogs answer from a
// queue the test writes, and a fake xdg-open first on PATH records what the program opens.
//
//   import { test } from "node:test";
//   import { openWindow } from "./window.mjs";
//   test("...", async (t) => {
//     const win = await openWindow(t, { world: { mods: [{ name: "Alpha", installed: true }] } });
//     win.dialogs.answer(["/x/a.zip"]);          // the next file picker returns this
//     await win.click({ text: "Add" });
//     assert.deepEqual(win.dialogs.requests()[0].args.filters, [...]);
//   });
//
// Also: win.invoke (the page's own client), win.commands / quiet / waitForCommand (the page's
// command recorder), win.opened (the opener's record), win.trace, win.find / text / reach / click / type /
// drag (real pointer events), win.still (no animation running), win.screenshot, win.restart (the
// program again on the same folders);
// win.world holds the seeded paths and ids.
//
// Each test has its own display, DevTools port, home, data and runtime folders, so test files
// run in parallel. One program start per test: reloading the page is avoided on purpose (a
// second reload in one run has hung the engine's evaluation).
import { spawn } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { seedWorld } from "./world.mjs";

const repo = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "../..",
);
const build = process.env.BRINDLOW_BUILD ?? path.join(repo, "build", "test");

export const paths = {
  program:
    process.env.BRINDLOW_PROGRAM ?? path.join(build, "app/shell/qt/brindlow"),
  released:
    process.env.BRINDLOW_PROGRAM_AS_RELEASED ??
    path.join(build, "app/shell/qt/brindlow_as_released"),
  host:
    process.env.BRINDLOW_TEST_HOST ??
    path.join(build, "tests/host/brindlow_test_host"),
  helper:
    process.env.BRINDLOW_X11_HELPER ??
    path.join(build, "tests/shell/x11_helper"),
  out: process.env.BRINDLOW_PAGE_OUT ?? path.join(build, "tests/pages/out"),
};

const require = createRequire(path.join(repo, "frontend", "package.json"));
const puppeteer = require("puppeteer-core");

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The losing side of a race against an event: its timer does not keep the test's process alive
// once the event has come (a pending two-minute timer held every file that restarted the program
// open for the rest of its two minutes).
const timeLimit = (ms) => new Promise((r) => setTimeout(r, ms).unref());

// A test waits for events, and gives up on one only so that a hung program fails instead of
// hanging the run. BRINDLOW_TEST_TIME_FACTOR (1 by default) stretches every such limit for a
// slower or busier machine; the Qt tests and ctest's time-outs read the same variable.
function readTimeFactor(text = process.env.BRINDLOW_TEST_TIME_FACTOR) {
  if (text === undefined || text === "") return 1;
  const factor = Number(text);
  if (!(factor > 0))
    throw new Error(
      `BRINDLOW_TEST_TIME_FACTOR is "${text}", not a positive number`,
    );
  return factor;
}
export const timeFactor = readTimeFactor();
export const scaled = (ms) => Math.round(ms * timeFactor);

// How long one event may take on a busy machine before it counts as never coming: a page's
// answer, a dialog request, the program's end.
export const eventLimit = 120_000;
// The program's start up to its DevTools port: a sanitizer build of the web engine on a loaded
// machine has needed more than a minute.
export const startLimit = 180_000;

// Waits until `probe` gives a true value and gives it. `ms` can give an event more time than the
// event limit (a large world), never less.
export async function waitFor(probe, what, ms = eventLimit) {
  const limit = scaled(Math.max(ms ?? eventLimit, eventLimit));
  const end = Date.now() + limit;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end)
      throw new Error(
        `timed out after ${limit / 1000} s waiting for ${what}${last ? `: ${last.message ?? last}` : ""}`,
      );
    await sleep(50);
  }
}

export function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A started process with its output kept; `exited` resolves with the code (or the signal).
export function startProcess(command, args, env) {
  const child = spawn(command, args, {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  const record = { child, out: "", err: "", code: undefined };
  child.stdout.on("data", (d) => (record.out += d));
  child.stderr.on("data", (d) => (record.err += d));
  record.exited = new Promise((resolve) =>
    child.on("exit", (code, signal) => resolve((record.code = code ?? signal))),
  );
  return record;
}

export async function stopProcess(record, ms = 5000) {
  if (!record || record.code !== undefined) return;
  record.child.kill("SIGTERM");
  const ended = await Promise.race([
    record.exited.then(() => true),
    timeLimit(ms),
  ]);
  if (!ended) {
    record.child.kill("SIGKILL");
    await record.exited;
  }
}

// The program under a second name for its file, for `openWindow`'s `program`; removing that name
// once the program runs makes its restart fail to start, as a deleted or moved program would.
export function programUnderSecondName(t, label) {
  const second = `${paths.program}-${label}-${process.pid}`;
  fs.rmSync(second, { force: true });
  try {
    fs.linkSync(paths.program, second);
  } catch {
    fs.copyFileSync(paths.program, second);
    fs.chmodSync(second, 0o755);
  }
  t.after(() => fs.rmSync(second, { force: true }));
  return second;
}

// An X server of the test's own.
export async function startDisplay() {
  const child = spawn(
    "Xvfb",
    ["-displayfd", "3", "-screen", "0", "1280x1100x24", "-nolisten", "tcp"],
    { stdio: ["ignore", "ignore", "pipe", "pipe"] },
  );
  let text = "";
  const display = await new Promise((resolve, reject) => {
    child.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    child.on("exit", () => reject(new Error("Xvfb ended at start")));
  });
  return { display, stop: () => child.kill("SIGKILL") };
}

// Puppeteer's own limit on one DevTools call, its default, scaled like the others.
const puppeteerProtocolLimit = 180_000;

// Waits for the program's DevTools port and connects to the window's app page.
export async function connectToPage(port) {
  const browserURL = `http://127.0.0.1:${port}`;
  await waitFor(
    async () =>
      (
        await fetch(`${browserURL}/json/version`, {
          // One probe only: a refused or stuck one is simply tried again.
          signal: AbortSignal.timeout(scaled(30_000)),
        })
      ).ok,
    "the DevTools port",
    startLimit,
  );
  const browser = await puppeteer.connect({
    browserURL,
    defaultViewport: null,
    protocolTimeout: scaled(puppeteerProtocolLimit),
  });
  const page = await waitFor(
    async () =>
      (await browser.pages()).find((p) =>
        p.url().startsWith("brindlow://app/"),
      ),
    "the app page",
  );
  return { browser, page };
}

// Fresh folders and the environment of one program run.
export function makeSandbox(display) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "brindlow-page-"));
  const dirs = {
    root,
    home: path.join(root, "home"),
    config: path.join(root, "home", ".config"),
    runtime: path.join(root, "runtime"),
    dialogs: path.join(root, "dialogs"),
    bin: path.join(root, "bin"),
    opened: path.join(root, "opened.log"),
  };
  for (const d of [dirs.config, dirs.dialogs, dirs.bin])
    fs.mkdirSync(d, { recursive: true });
  fs.mkdirSync(dirs.runtime, { mode: 0o700 });
  const opener = path.join(dirs.bin, "xdg-open");
  fs.writeFileSync(
    opener,
    `#!/bin/sh\n[ -e "${root}/opener-fails" ] && exit 4\nprintf '%s\\n' "$1" >> "${dirs.opened}"\n`,
    { mode: 0o755 },
  );
  const env = {
    ...process.env,
    DISPLAY: display,
    PATH: `${dirs.bin}:${process.env.PATH}`,
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: path.join(dirs.home, ".local", "share"),
    XDG_CACHE_HOME: path.join(dirs.home, ".cache"),
    XDG_RUNTIME_DIR: dirs.runtime,
    QT_QPA_PLATFORM: "xcb",
    BRINDLOW_TEST_DIALOGS: dirs.dialogs,
    ASAN_OPTIONS: "detect_leaks=0:new_delete_type_mismatch=0",
  };
  if (!display) delete env.DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  delete env.QTWEBENGINE_REMOTE_DEBUGGING;
  if (process.getuid?.() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = "1";
  return { dirs, env };
}

function readLines(file) {
  try {
    return fs.readFileSync(file, "utf8").split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

// "Add", { text: "Add" }, { testId: "mod-card-3" } or any CSS selector.
function selectorOf(target) {
  if (typeof target === "string") return target;
  if (target.testId) return `[data-testid="${target.testId}"]`;
  if (target.text) return `::-p-text(${target.text})`;
  throw new Error(`not a target: ${JSON.stringify(target)}`);
}

// An element the test already holds, as puppeteer gives it.
const isElement = (target) => typeof target?.evaluate === "function";

function fileName(text) {
  return text.replace(/[^A-Za-z0-9_.-]+/g, "-").slice(0, 80);
}

// Opens the window for one test; everything it started is stopped when the test ends.
// options: { world, answers: [dialog answers queued before start], program, env,
//            tray: true for a system tray on the display (the program looks for one at start) }
export async function openWindow(t, options = {}) {
  const started = Date.now();
  // The display starts while the world is seeded; the seeding needs none.
  const starting = startDisplay();
  const { dirs, env } = makeSandbox(undefined);
  Object.assign(env, options.env ?? {});
  let display;
  let program;
  let browser;
  let tray;
  const name = fileName(t.name ?? "page");
  t.after(async () => {
    if (win.page) {
      fs.mkdirSync(paths.out, { recursive: true });
      await win.page
        .screenshot({ path: path.join(paths.out, `${name}.png`) })
        .catch(() => {});
    }
    browser?.disconnect();
    await stopProcess(program);
    tray?.child.kill("SIGKILL");
    (display ?? (await starting.catch(() => null)))?.stop();
    // Every run of the program, a restarted test's earlier ones first.
    const runs = [...(win.previousRuns ?? []), program].filter(Boolean);
    if (runs.length)
      fs.writeFileSync(
        path.join(paths.out, `${name}.log`),
        runs
          .map((r) => `--- stdout\n${r.out}\n--- stderr\n${r.err}\n`)
          .join(""),
      );
    // The engine's helper processes of a killed program may still be writing their caches there.
    fs.rmSync(dirs.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  });

  const win = {
    dirs,
    env,
    world: await seedWorld(options.world ?? {}, {
      root: dirs.root,
      env,
      hostProgram: paths.host,
    }),

    dialogs: {
      // Queues the answer of the next dialog without one: a path, a list of paths, null for
      // Cancel, true or false for a question.
      answer(value) {
        fs.appendFileSync(
          path.join(dirs.dialogs, "answers.jsonl"),
          `${JSON.stringify({ value })}\n`,
        );
      },
      fail(error) {
        fs.appendFileSync(
          path.join(dirs.dialogs, "answers.jsonl"),
          `${JSON.stringify({ error })}\n`,
        );
      },
      // Every dialog the page asked for: { seq, operation, args }.
      requests: () =>
        readLines(path.join(dirs.dialogs, "requests.jsonl")).map((l) =>
          JSON.parse(l),
        ),
      // A dialog that never came names the page's last commands: whether the one that should
      // have led to it was sent, and whether it was answered.
      async waitFor(count, ms) {
        try {
          return await waitFor(
            () => win.dialogs.requests().length >= count,
            `${count} dialog requests`,
            ms,
          );
        } catch (e) {
          const sent = await win.commands().catch(() => []);
          const last = sent
            .slice(-6)
            .map(
              (c) =>
                `${c.name} ${c.outcome ? (c.outcome.ok ? "answered" : `failed: ${c.outcome.error}`) : "unanswered"}`,
            );
          e.message += ` (${win.dialogs.requests().length} came; the page's last commands: ${last.join("; ") || "none"})`;
          throw e;
        }
      },
    },

    // What the program handed to the opener (URLs, folders, executables), in order.
    opened: () => readLines(dirs.opened),
    // Makes every later open fail, as when the system has no handler.
    failOpener: () =>
      fs.writeFileSync(path.join(dirs.root, "opener-fails"), ""),

    // The program's standard output and error so far.
    trace: () => ({ out: program.out, err: program.err }),

    // The commands the page sent through its client, in order: { name, args, outcome }.
    async commands() {
      const log = await win.page.evaluate(() => window.__brindlowTest.commands);
      return log.map((c) => ({ ...c, args: JSON.parse(c.args) }));
    },
    async commandNames() {
      return (await win.commands()).map((c) => c.name);
    },
    // Waits until the page has settled and gives its commands: every command sent has its
    // answer, no animation that ends is running (a dialog sends what it closed for once it has
    // closed), and twice in a row the page's event loop ran until idle without sending anything,
    // so what the answers set going has run.
    async quiet(ms = eventLimit) {
      let seen = -1;
      return waitFor(
        async () => {
          const count = await win.page.evaluate(async () => {
            const log = window.__brindlowTest.commands;
            const busy = () =>
              log.some((c) => !c.outcome) ||
              document
                .getAnimations()
                .some(
                  (a) =>
                    a.playState === "running" &&
                    a.effect?.getComputedTiming().endTime !== Infinity,
                );
            if (busy()) return -1;
            const before = log.length;
            await new Promise((r) => setTimeout(r, 0));
            // A hidden window gets no idle time: the time-out only lets the probe come back.
            await new Promise((r) => requestIdleCallback(r, { timeout: 1000 }));
            return busy() || log.length !== before ? -1 : before;
          });
          const settled = count >= 0 && count === seen;
          seen = count;
          return settled && (await win.commands());
        },
        "the page to settle",
        ms,
      );
    },
    waitForCommand: (name, ms) =>
      waitFor(
        async () => (await win.commandNames()).includes(name),
        `the command ${name}`,
        ms,
      ),

    // One request through the page's own client: { ok, value } or { ok: false, error }.
    invoke(name, args = {}) {
      return win.page.evaluate(
        (name, args) =>
          window.__brindlowTest.invoke(name, args).then(
            (value) => ({ ok: true, value }),
            (error) => ({
              ok: false,
              error: typeof error === "string" ? error : String(error),
            }),
          ),
        name,
        args,
      );
    },

    // Waits until no transition or animation runs, such as a kit dialog's opening zoom, so a
    // click lands where the element will stay.
    still: (ms) =>
      waitFor(
        () => win.page.evaluate(() => document.getAnimations().length === 0),
        "the page to stop moving",
        ms,
      ),

    find: (target, ms) =>
      waitFor(
        () => win.page.$(selectorOf(target)),
        `${JSON.stringify(target)}`,
        ms,
      ),
    async text(target) {
      const element = await win.find(target);
      return element.evaluate((e) => e.textContent.trim());
    },
    // Waits until `target` (a selector, a target or an element) is within reach of a person's
    // pointer and gives the element: nothing covers its centre (a kit dialog fading out keeps its
    // overlay over the page and takes the press), nothing animates it or what holds it, and it
    // stands still (one fading in is still moving). A click too early is lost, and the test would
    // wait for what never comes.
    async reach(target, ms) {
      let last;
      return waitFor(
        async () => {
          const element = isElement(target) ? target : await win.find(target);
          const spot = await element.evaluate((e) => {
            e.scrollIntoView({ block: "nearest", inline: "nearest" });
            // A dialog still sliding in (the kit's moves 20 px): two readings can agree while a
            // loaded machine draws no frame between them, and the press then lands above it.
            for (let n = e; n; n = n.parentElement)
              if (n.getAnimations().some((a) => a.playState === "running"))
                return null;
            const box = e.getBoundingClientRect();
            const x = box.x + box.width / 2;
            const y = box.y + box.height / 2;
            // A disabled button lets the pointer through: the click is meant to land beneath.
            if (getComputedStyle(e).pointerEvents === "none")
              return `${x},${y}`;
            const top = document.elementFromPoint(x, y);
            return top && e.contains(top) ? `${x},${y}` : null;
          });
          const steady = spot !== null && spot === last;
          last = spot;
          return steady && element;
        },
        `${isElement(target) ? "the element" : JSON.stringify(target)} within reach`,
        ms,
      );
    },
    // Clicks `target` once it is within reach; `count: 2` is a double click.
    async click(target, { count = 1, ms } = {}) {
      const element = await win.reach(target, ms);
      await element.click({ count });
    },
    async type(target, text) {
      const element = await win.find(target);
      await element.type(text);
    },
    async center(target) {
      const element = await win.find(target);
      const box = await element.boundingBox();
      return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    },
    // Presses on `from`, moves through `path` (points, or targets whose centres are used) in
    // small steps with real pointer events, and releases. `pause` ms between points lets the
    // page's throttled evaluation run.
    async drag(from, points, { steps = 5, pause = 120 } = {}) {
      const mouse = win.page.mouse;
      const start = await win.center(from);
      await mouse.move(start.x, start.y);
      await mouse.down();
      for (const point of points) {
        const to = point.x !== undefined ? point : await win.center(point);
        await mouse.move(to.x, to.y, { steps });
        await sleep(pause);
      }
      await mouse.up();
    },
    screenshot: (label) => {
      fs.mkdirSync(paths.out, { recursive: true });
      return win.page.screenshot({
        path: path.join(paths.out, `${name}-${fileName(label)}.png`),
      });
    },
    seconds: () => (Date.now() - started) / 1000,
  };

  for (const value of options.answers ?? []) win.dialogs.answer(value);
  display = await starting;
  env.DISPLAY = display.display;
  if (options.tray) {
    tray = startProcess(paths.helper, ["tray-host"], env);
    await waitFor(() => tray.out.includes("ready"), "the tray host");
  }

  async function launch() {
    const port = await freePort();
    env.QTWEBENGINE_REMOTE_DEBUGGING = `127.0.0.1:${port}`;
    program = startProcess(options.program ?? paths.program, [], env);
    win.program = program;
    // A program that ends at its start fails the test at once, not at the port's limit.
    const started = program;
    const endedEarly = started.exited.then((code) => {
      throw new Error(
        `the program ended (${code}) before its page could be reached: ${started.err.slice(-2000)}`,
      );
    });
    const connecting = connectToPage(port);
    for (const p of [endedEarly, connecting]) p.catch(() => {});
    ({ browser, page: win.page } = await Promise.race([
      connecting,
      endedEarly,
    ]));
    win.browser = browser;
    // The client sets its recorder up with the page's first request.
    await waitFor(
      () =>
        win.page.evaluate(
          () => typeof window.__brindlowTest?.invoke === "function",
        ),
      "the page's command client",
    );
  }
  // Ends the program as the system does at log-out (it quits cleanly on SIGTERM, so the page's
  // storage is written) and starts it again on the same folders; the page and its command record
  // are new. The dialog queue starts afresh: earlier requests and unused answers are dropped.
  win.restart = async () => {
    browser.disconnect();
    const ended = program;
    ended.child.kill("SIGTERM");
    const done = await Promise.race([
      ended.exited.then(() => true),
      timeLimit(scaled(eventLimit)).then(() => false),
    ]);
    if (!done)
      throw new Error(
        `timed out after ${scaled(eventLimit) / 1000} s waiting for the program to end on SIGTERM`,
      );
    win.previousRuns = [...(win.previousRuns ?? []), ended];
    for (const file of ["requests.jsonl", "answers.jsonl"])
      fs.rmSync(path.join(dirs.dialogs, file), { force: true });
    await launch();
  };
  await launch();
  return win;
}
