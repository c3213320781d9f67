// End-to-end smoke test of the desktop program under Xvfb: the real window, page, bridge and
// command layer, driven over the engine's DevTools port on 127.0.0.1 (opened for this test only).
//   node smoke.mjs --program PATH --helper PATH --frontend DIR --out DIR
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  connectToPage,
  eventLimit,
  freePort,
  scaled,
  startDisplay,
  startLimit,
  startProcess,
} from "../pages/window.mjs";

const options = {};
for (let i = 2; i < process.argv.length; i += 2)
  options[process.argv[i].slice(2)] = process.argv[i + 1];

let passed = 0;
let failed = 0;
const started = Date.now();
function check(name, condition, detail = "") {
  if (condition) passed++;
  else failed++;
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  console.log(
    `${condition ? "ok" : "not ok"} - ${name}${condition || !detail ? "" : `: ${detail}`} [${seconds}s]`,
  );
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Each event gets the window harness's limits (BRINDLOW_TEST_TIME_FACTOR included), which only a
// hung program reaches.
const eventWait = scaled(eventLimit);
const startWait = scaled(startLimit);
async function waitFor(probe, what, ms = eventWait) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch {
      // not ready yet
    }
    if (Date.now() > end)
      throw new Error(`timed out after ${ms / 1000} s waiting for ${what}`);
    await sleep(150);
  }
}

const children = new Set();
function run(command, args, env, label) {
  const record = startProcess(command, args, env);
  record.label = label;
  children.add(record);
  record.exited.then(() => children.delete(record));
  return record;
}

async function exitWithin(record, ms = eventWait) {
  return Promise.race([
    record.exited,
    sleep(ms).then(() => `still running after ${ms / 1000} s`),
  ]);
}

// Wraps the page's QWebChannel so the test can reach the bridge object the page itself uses.
function captureChannel() {
  const wrap = (Original) =>
    function (transport, ready) {
      return new Original(transport, (channel) => {
        window.__smokeChannel = channel;
        if (ready) ready(channel);
      });
    };
  if (typeof window.QWebChannel === "function") {
    window.QWebChannel = wrap(window.QWebChannel);
    return;
  }
  let current;
  Object.defineProperty(window, "QWebChannel", {
    configurable: true,
    get: () => current,
    set: (v) => (current = typeof v === "function" ? wrap(v) : v),
  });
}

async function launch(env) {
  const port = await freePort();
  const program = run(
    options.program,
    [],
    { ...env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` },
    "brindlow",
  );
  program.port = port;
  const { browser, page } = await connectToPage(port);
  await page.evaluateOnNewDocument(captureChannel);
  // Engine 102 reports no lifecycle events puppeteer waits for; reload and poll instead.
  const session = await page.createCDPSession();
  await session.send("Page.reload", { ignoreCache: true });
  await session.detach();
  await waitFor(
    () => page.evaluate(() => !!window.__smokeChannel),
    "the web channel",
  );
  return { program, browser, page };
}

// One request through the bridge, as the page's command client sends it.
function bridgeCall(page, name, args = {}, token = undefined) {
  return page.evaluate(
    (name, argsText, token, limit) =>
      new Promise((resolve) => {
        const bridge = window.__smokeChannel.objects.bridge;
        const callId = `smoke-${Math.random()}`;
        const timer = setTimeout(
          () => resolve({ timeout: `no answer within ${limit / 1000} s` }),
          limit,
        );
        const handler = (id, ok, payload) => {
          if (id !== callId) return;
          clearTimeout(timer);
          bridge.answered.disconnect(handler);
          resolve({ ok, payload });
        };
        bridge.answered.connect(handler);
        bridge.request(token ?? bridge.token, callId, name, argsText);
      }),
    name,
    typeof args === "string" ? args : JSON.stringify(args),
    token,
    eventWait,
  );
}

const visibility = (page) => page.evaluate(() => document.visibilityState);
const closeWindow = (env) =>
  run(options.helper, ["close", "brindlow"], env, "close").exited;

async function main() {
  fs.mkdirSync(options.out, { recursive: true });
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "brindlow-smoke-"));
  const runtime = path.join(root, "runtime");
  fs.mkdirSync(runtime, { mode: 0o700 });
  const { display, stop: stopDisplay } = await startDisplay();
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: path.join(root, "home"),
    XDG_CONFIG_HOME: path.join(root, "home", ".config"),
    XDG_DATA_HOME: path.join(root, "home", ".local", "share"),
    XDG_CACHE_HOME: path.join(root, "home", ".cache"),
    XDG_RUNTIME_DIR: runtime,
    QT_QPA_PLATFORM: "xcb",
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  if (process.getuid && process.getuid() === 0)
    env.QTWEBENGINE_DISABLE_SANDBOX = "1";
  fs.mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });

  try {
    // Without a tray host: the page, the bridge and its refusals, then a close that quits.
    {
      const { program, browser, page } = await launch(env);
      const list = await waitFor(
        () => page.$('[data-page="mods"]'),
        "the mods page",
      ).catch((e) => String(e));
      check(
        "the page shows the mods page",
        typeof list !== "string",
        String(list),
      );
      const greeting = await bridgeCall(page, "greet", { name: "brindlow" });
      check(
        "the command layer answers the greeting",
        greeting.ok && greeting.payload.startsWith('"Hello, brindlow!'),
        JSON.stringify(greeting),
      );
      const footer = await waitFor(
        () =>
          page.$eval("footer", (e) =>
            e.textContent.includes("1.2.7") ? e.textContent.trim() : "",
          ),
        "the version",
      ).catch((e) => String(e));
      check(
        "the footer shows the version from the app facility",
        footer === "brindlow v1.2.7",
        footer,
      );

      const colours = await page.evaluate(() => ({
        root: getComputedStyle(document.documentElement).backgroundColor,
        text: getComputedStyle(document.documentElement).color,
        primary: getComputedStyle(document.querySelector(".btn-primary"))
          .backgroundColor,
      }));
      check(
        "the dim theme paints the page background",
        colours.root === "rgb(42, 48, 60)",
        colours.root,
      );
      check(
        "the dim theme paints the text",
        colours.text === "rgb(178, 204, 214)",
        colours.text,
      );
      check(
        "the dim theme paints the primary button",
        colours.primary === "rgb(159, 232, 141)",
        colours.primary,
      );
      const size = await page.evaluate(() => [
        window.innerWidth,
        window.innerHeight,
      ]);
      check(
        "the window opens at 840 by 1024",
        size[0] === 840 && size[1] === 1024,
        String(size),
      );
      await page.screenshot({ path: path.join(options.out, "window.png") });

      const saved = await bridgeCall(page, "t_save_kv", {
        k: "language",
        v: "en",
      });
      const loaded = await bridgeCall(page, "t_load_kv", { k: "language" });
      check(
        "a command saves and reads a setting through the core",
        saved.ok && loaded.ok && loaded.payload === '"en"',
        JSON.stringify([saved, loaded]),
      );
      const profiles = await bridgeCall(page, "t_list_game_profiles");
      check(
        "a command answers the core's records as JSON",
        profiles.ok && profiles.payload.startsWith("["),
        JSON.stringify(profiles),
      );
      const version = await bridgeCall(page, "plugin:app|version");
      check(
        "the granted version query answers 1.2.7",
        version.ok && version.payload === '"1.2.7"',
        JSON.stringify(version),
      );
      const execute = await bridgeCall(page, "plugin:shell|execute", {
        program: "explorer",
        args: [],
      });
      check(
        "running a program is refused",
        !execute.ok && execute.payload === "plugin:shell|execute not allowed",
        JSON.stringify(execute),
      );
      const fileUrl = await bridgeCall(page, "plugin:opener|open_url", {
        url: "file:///etc/passwd",
      });
      check(
        "opening a file: URL is refused",
        !fileUrl.ok && fileUrl.payload.includes("outside the scope"),
        JSON.stringify(fileUrl),
      );
      const setTitle = await bridgeCall(page, "plugin:window|set_title", {
        value: "x",
      });
      const title = await bridgeCall(page, "plugin:window|title");
      check(
        "changing the window is refused, asking its title is not",
        !setTitle.ok && title.ok && title.payload === '"brindlow"',
        JSON.stringify([setTitle, title]),
      );
      const unknown = await bridgeCall(page, "T_load_kv", { k: "language" });
      check(
        "a name that is no command is refused by name",
        !unknown.ok && unknown.payload === "Command T_load_kv not found",
        JSON.stringify(unknown),
      );
      const stale = await bridgeCall(
        page,
        "greet",
        { name: "x" },
        "not-this-page",
      );
      check(
        "a request without the page token is refused",
        !stale.ok && stale.payload.includes("session"),
        JSON.stringify(stale),
      );

      await page.evaluate(() => {
        window.location.href = "http://example.invalid/";
      });
      await sleep(1000);
      check(
        "navigation away from the app is refused",
        page.url().startsWith("brindlow://app/"),
        page.url(),
      );
      const inline = await page.evaluate(() => {
        const script = document.createElement("script");
        script.textContent = "window.__inlineRan = true";
        document.head.appendChild(script);
        return window.__inlineRan === true;
      });
      check(
        "the content security policy keeps inline script from running",
        !inline,
      );

      const pagesBefore = (await browser.pages()).length;
      await page.evaluate(() => {
        for (const href of ["file:///etc/passwd", "http://example.invalid/"]) {
          const link = document.createElement("a");
          link.href = href;
          link.target = "_blank";
          document.body.appendChild(link);
          link.click();
          link.remove();
        }
      });
      await sleep(1000);
      const pagesAfter = (await browser.pages()).length;
      check(
        "links that open a new window never open one in the app",
        pagesAfter === pagesBefore && page.url().startsWith("brindlow://app/"),
        `${pagesBefore} -> ${pagesAfter}`,
      );

      browser.disconnect();
      await closeWindow(env);
      const code = await exitWithin(program);
      check(
        "without a tray host, closing the window quits with 0",
        code === 0,
        `${code}`,
      );
      check(
        "the missing tray is logged",
        program.err.includes("no system tray is available"),
        program.err.slice(-500),
      );
    }

    // With a tray host: close hides, a second start brings the window back and ends with 0.
    const tray = run(options.helper, ["tray-host"], env, "tray host");
    await waitFor(() => tray.out.includes("ready"), "the tray host");
    {
      const { program, browser, page } = await launch(env);
      await waitFor(() => page.$('[data-page="mods"]'), "the mods page");
      await closeWindow(env);
      const hidden = await waitFor(
        async () => (await visibility(page)) === "hidden",
        "the window hidden",
      ).catch((e) => String(e));
      check(
        "with a tray and no close setting, closing hides the window",
        hidden === true && program.code === undefined,
        `${hidden}, program ended with ${program.code}`,
      );

      const second = run(options.program, [], env, "second start");
      const secondCode = await exitWithin(second);
      check(
        "a second start hands over and ends with 0",
        secondCode === 0,
        `${secondCode} ${second.err.slice(-300)}`,
      );
      const shown = await waitFor(
        async () => (await visibility(page)) === "visible",
        "the window shown again",
      ).catch((e) => String(e));
      check(
        "the second start brings the first window back",
        shown === true,
        String(shown),
      );

      const quitSaved = await bridgeCall(page, "t_save_kv", {
        k: "close_action",
        v: "quit",
      });
      check("close_action is saved", quitSaved.ok, JSON.stringify(quitSaved));

      // A restart lets go of the guard and starts the new program before this one ends, so
      // the new one becomes the running instance. It inherits the DevTools address, which the
      // old program still holds while it starts: it is watched through X and a second start.
      const restart = bridgeCall(page, "plugin:process|restart").catch(
        () => ({}),
      );
      const oldCode = await exitWithin(program);
      await restart;
      check(
        "a restart ends the running program with 0",
        oldCode === 0,
        `${oldCode}`,
      );
      browser.disconnect();
      const shownAgain = await run(
        options.helper,
        ["wait", "brindlow", String(startWait)],
        env,
        "wait",
      ).exited;
      const third = run(options.program, [], env, "third start");
      const thirdCode = await exitWithin(third);
      check(
        "the restarted program comes up as the running instance",
        shownAgain === 0 && thirdCode === 0,
        `${shownAgain} ${thirdCode} ${third.err.slice(-300)}`,
      );
      await closeWindow(env);
      const gone = await run(
        options.helper,
        ["gone", "brindlow", String(eventWait)],
        env,
        "gone",
      ).exited;
      check("with close_action quit, closing ends the program", gone === 0);
    }
  } finally {
    for (const record of [...children].reverse()) record.child.kill("SIGKILL");
    stopDisplay();
    // The engine's helper processes of a killed program may still be writing their caches there.
    fs.rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

main()
  .catch((e) => {
    failed++;
    console.log(`not ok - ${e.stack || e}`);
  })
  .finally(() => {
    for (const record of children)
      if (record.err)
        console.log(
          `--- ${record.label} stderr ---\n${record.err.slice(-2000)}`,
        );
    console.log(`${passed} passed, ${failed} failed`);
    process.exit(failed === 0 ? 0 : 1);
  });
