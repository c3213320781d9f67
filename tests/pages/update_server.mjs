// An update service for the page tests: HTTPS on 127.0.0.1 with a certificate authority and a
// server certificate made with openssl for the test, a minisign key pair made with node's
// Ed25519, and canned answers per path. It serves at most `maxRequests` requests and closes when
// its test ends.
//
//   const updates = await startUpdateServer(t);
//   updates.release("1.2.8", updates.package("/setup.exe", installerBytes));
//   const win = await openWindow(t, { env: updates.env });
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";

// A Windows program's first bytes are enough for the package check.
export const installerBytes = Buffer.concat([
  Buffer.from([0x4d, 0x5a, 0x90, 0x00]),
  Buffer.from("brindlow 1.2.8 installer"),
]);

function makeCertificates(dir) {
  const openssl = (args) =>
    execFileSync("openssl", args, { cwd: dir, stdio: "pipe" });
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"];
  fs.writeFileSync(
    path.join(dir, "server.ext"),
    "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n",
  );
  openssl([
    "req",
    "-x509",
    ...ec,
    "-nodes",
    "-keyout",
    "ca.key",
    "-out",
    "ca.pem",
    "-days",
    "2",
    "-subj",
    "/CN=brindlow test authority",
    "-addext",
    "basicConstraints=critical,CA:TRUE",
    "-addext",
    "keyUsage=critical,keyCertSign",
  ]);
  openssl([
    "req",
    ...ec,
    "-nodes",
    "-keyout",
    "server.key",
    "-out",
    "server.csr",
    "-subj",
    "/CN=127.0.0.1",
  ]);
  openssl([
    "x509",
    "-req",
    "-in",
    "server.csr",
    "-CA",
    "ca.pem",
    "-CAkey",
    "ca.key",
    "-CAcreateserial",
    "-out",
    "server.pem",
    "-days",
    "2",
    "-extfile",
    "server.ext",
  ]);
}

// minisign's key and signature files, each as base64 of its text, as the service carries them.
function makeSigner() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync("ed25519");
  const raw = publicKey.export({ format: "jwk" }).x;
  const keyBytes = Buffer.from(raw, "base64url");
  const keyId = crypto.randomBytes(8);
  const idHex = Buffer.from(keyId).reverse().toString("hex").toUpperCase();
  const b64 = (b) => Buffer.from(b).toString("base64");
  return {
    publicKey: b64(
      `untrusted comment: minisign public key ${idHex}\n` +
        `${b64(Buffer.concat([Buffer.from("Ed"), keyId, keyBytes]))}\n`,
    ),
    sign(content) {
      const digest = crypto.createHash("blake2b512").update(content).digest();
      const signature = crypto.sign(null, digest, privateKey);
      const comment = "timestamp:1700000000\tfile:setup.exe";
      const global = crypto.sign(
        null,
        Buffer.concat([signature, Buffer.from(comment)]),
        privateKey,
      );
      return b64(
        "untrusted comment: signature from minisign secret key\n" +
          `${b64(Buffer.concat([Buffer.from("ED"), keyId, signature]))}\n` +
          `trusted comment: ${comment}\n${b64(global)}\n`,
      );
    },
  };
}

export async function startUpdateServer(t, { maxRequests = 20 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "brindlow-updates-"));
  makeCertificates(dir);
  const signer = makeSigner();
  const routes = new Map();
  const requests = [];
  let left = maxRequests;
  const server = https.createServer(
    {
      key: fs.readFileSync(path.join(dir, "server.key")),
      cert: fs.readFileSync(path.join(dir, "server.pem")),
    },
    (req, res) => {
      requests.push({ method: req.method, url: req.url, headers: req.headers });
      if (left-- <= 0) return res.destroy();
      const route = routes.get(req.url);
      if (!route) {
        res.writeHead(404).end("not here");
        return;
      }
      if (route.stall) return; // the answer never comes
      const answer = () => {
        res.writeHead(route.status, { "Content-Length": route.body.length });
        res.end(route.body);
      };
      if (route.held) route.held.then(answer);
      else answer();
    },
  );
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `https://127.0.0.1:${server.address().port}`;
  const installerLog = path.join(dir, "installers.jsonl");
  t.after(() => {
    server.closeAllConnections();
    server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  const updates = {
    url: (p) => base + p,
    requests: () => requests,
    env: {
      BRINDLOW_TEST_UPDATE_ENDPOINT: `${base}/api/updates/latest`,
      BRINDLOW_TEST_UPDATE_PUBKEY: signer.publicKey,
      BRINDLOW_TEST_UPDATE_CA: path.join(dir, "ca.pem"),
      BRINDLOW_TEST_INSTALLER_LOG: installerLog,
    },
    // Serves `body` at `p` (status 200 unless given); `{ stall: true }` never answers.
    route(p, body, { status = 200, stall = false } = {}) {
      routes.set(p, { status, body: Buffer.from(body), stall });
    },
    // Keeps the answers at `p` back until the returned function is called, so a test can see
    // what the page shows while it waits.
    hold(p) {
      const route = routes.get(p);
      let release;
      route.held = new Promise((resolve) => (release = resolve));
      return () => {
        delete route.held;
        release();
      };
    },
    // Serves a package and returns its platform entry, signed with the test key.
    package(p, bytes = installerBytes) {
      updates.route(p, bytes);
      return { url: base + p, signature: signer.sign(bytes) };
    },
    // The service's answer: a release of `version` with this platform entry.
    release(version, entry, extra = {}) {
      updates.route(
        "/api/updates/latest",
        JSON.stringify({
          version,
          notes: "Faster installs",
          pub_date: "2026-12-01T10:00:00Z",
          platforms: { "windows-x86_64": entry },
          ...extra,
        }),
      );
    },
    noUpdate() {
      updates.route("/api/updates/latest", "", { status: 204 });
    },
    // Every installer the program would have started: { program, arguments, parameters }.
    installers: () =>
      fs.existsSync(installerLog)
        ? fs
            .readFileSync(installerLog, "utf8")
            .split("\n")
            .filter(Boolean)
            .map((l) => JSON.parse(l))
        : [],
  };
  return updates;
}
