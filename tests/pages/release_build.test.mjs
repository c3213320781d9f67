// The program as released opens no DevTools port, whatever its environment and command line
// ask for; the test build, asked the same way, does.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { test } from "node:test";
import {
  freePort,
  makeSandbox,
  paths,
  scaled,
  sleep,
  startDisplay,
  startLimit,
  startProcess,
  stopProcess,
  waitFor,
} from "./window.mjs";

// The TCP sockets that the process listens on, from its open files and the kernel's tables.
function listeningSockets(pid) {
  const inodes = new Set();
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(
        fs.readlinkSync(`/proc/${pid}/fd/${fd}`),
      );
      if (m) inodes.add(m[1]);
    } catch {
      // closed meanwhile
    }
  }
  const listening = [];
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    for (const line of fs.readFileSync(table, "utf8").split("\n").slice(1)) {
      const cols = line.trim().split(/\s+/);
      if (cols[3] === "0A" && inodes.has(cols[9])) listening.push(cols[1]);
    }
  }
  return listening;
}

const accepts = (port) =>
  fetch(`http://127.0.0.1:${port}/json/version`, {
    signal: AbortSignal.timeout(1000),
  }).then(
    (r) => r.ok,
    () => false,
  );

async function run(t, program, env, args) {
  const display = await startDisplay();
  const sandbox = makeSandbox(display.display);
  const record = startProcess(program, args, { ...sandbox.env, ...env });
  t.after(async () => {
    await stopProcess(record);
    display.stop();
    fs.rmSync(sandbox.dirs.root, { recursive: true, force: true });
  });
  execFileSync(paths.helper, ["wait", "brindlow", String(scaled(startLimit))], {
    env: sandbox.env,
  });
  return record;
}

test("asked through the engine's flags, the test build opens the port", async (t) => {
  const port = await freePort();
  await run(
    t,
    paths.program,
    { QTWEBENGINE_CHROMIUM_FLAGS: `--remote-debugging-port=${port}` },
    [],
  );
  assert.ok(await waitFor(() => accepts(port), "the DevTools port"));
});

test("the program as released opens no port, whatever asks for one", async (t) => {
  const [variable, flag, argument] = [
    await freePort(),
    await freePort(),
    await freePort(),
  ];
  const record = await run(
    t,
    paths.released,
    {
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${variable}`,
      QTWEBENGINE_CHROMIUM_FLAGS: `--disable-gpu --remote-debugging-port=${flag}`,
    },
    [
      `--remote-debugging-port=${argument}`,
      "--webEngineArgs",
      `--remote-debugging-port=${argument}`,
    ],
  );
  // Longer than the test build above needed to open its port once the window was shown.
  await sleep(3000);
  assert.equal(record.code, undefined, record.err);
  for (const port of [variable, flag, argument])
    assert.equal(await accepts(port), false, `port ${port}`);
  assert.deepEqual(listeningSockets(record.child.pid), []);
});

test("the program as released carries no dialog script and no page recorder", () => {
  // Texts are stored as bytes or, for Qt's string literals, as UTF-16.
  const has = (file, text) => {
    const bytes = fs.readFileSync(file);
    return (
      bytes.includes(Buffer.from(text)) ||
      bytes.includes(Buffer.from(text, "utf16le"))
    );
  };
  for (const text of ["BRINDLOW_TEST_DIALOGS", "answers.jsonl"]) {
    assert.equal(has(paths.program, text), true, `the test build has ${text}`);
    assert.equal(
      has(paths.released, text),
      false,
      `the released program has ${text}`,
    );
  }
});
