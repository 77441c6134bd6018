// Starts tarrow-studio the way a person would, in its own temporary data,
// log and runtime folders, and talks to it over its page host.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

export const binary = process.env.TARROW_STUDIO_BIN;
export const screenshotDir = process.env.TARROW_SCREENSHOT_DIR;
export const replayBinary = process.env.TARROW_REPLAY_BIN;

// Resolves with the first line of `stream` that starts with `prefix`.
function lineStartingWith(stream, prefix, child) {
  return new Promise((resolve, reject) => {
    let buffer = "";
    const onData = (chunk) => {
      buffer += chunk;
      for (const line of buffer.split("\n")) {
        if (line.startsWith(prefix)) {
          stream.off("data", onData);
          resolve(line.slice(prefix.length).trim());
          return;
        }
      }
    };
    stream.on("data", onData);
    child.once("exit", (code) => reject(new Error("tarrow-studio ended early with " + code + ":\n" + buffer)));
  });
}

export async function startTarrow({ headless = true, env = {} } = {}) {
  if (!binary) throw new Error("TARROW_STUDIO_BIN is not set");
  const root = mkdtempSync(path.join(os.tmpdir(), "tarrow-shell-test-"));
  const runtime = path.join(root, "run");
  mkdirSync(runtime, { mode: 0o700 });
  // Port 0: the program binds free ports itself and prints them, so two
  // programs started side by side never share one.
  const args = headless ? ["--headless", "--port", "0"] : ["--port", "0"];
  const child = spawn(binary, args, {
    env: {
      ...process.env,
      TARROW_DATA_DIR: path.join(root, "data"),
      TARROW_LOG_DIR: path.join(root, "logs"),
      XDG_RUNTIME_DIR: runtime,
      TARROW_CAPTURE_PORT: "0",
      TARROW_TEST_HOOKS: "1",
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  child.stdout.setEncoding("utf8");
  child.stderr.setEncoding("utf8");
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const exited = new Promise((resolve) => child.once("exit", (code) => resolve(code)));
  const url = await lineStartingWith(child.stdout, "Tarrow Studio page: ", child);
  const port = Number(new URL(url).port);
  // The capture listener says where it listens before the page host starts.
  const listening = output.match(/^Tarrow Studio TCP listener running on 127\.0\.0\.1:(\d+)$/m);
  if (!listening) throw new Error("tarrow-studio did not say where its capture listener listens:\n" + output);
  const capturePort = Number(listening[1]);
  return {
    child,
    url,
    port,
    capturePort,
    root,
    exited,
    output: () => output,
    async stop() {
      if (child.exitCode === null) child.kill("SIGTERM");
      await exited;
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// One raw HTTP request, with any headers (Host included).
export function request({ port, method = "GET", path: p = "/", headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port, method, path: p, headers }, (res) => {
      let data = "";
      res.setEncoding("utf8");
      res.on("data", (d) => (data += d));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on("error", reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// The secret cookie, as the launch address hands it to a browser.
export async function secretCookie(tarrow) {
  const launch = new URL(tarrow.url);
  const res = await request({ port: tarrow.port, path: launch.pathname + launch.search });
  if (res.status !== 303) throw new Error("the launch address answered " + res.status);
  return res.headers["set-cookie"][0].split(";")[0];
}

export async function control(tarrow, cookie, body) {
  const res = await request({
    port: tarrow.port,
    method: "POST",
    path: "/__shell/test",
    headers: { Cookie: cookie, "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  if (res.status !== 200) throw new Error("test control " + JSON.stringify(body) + " answered " + res.status + " " + res.body);
  return JSON.parse(res.body);
}

export const chromiumArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];
