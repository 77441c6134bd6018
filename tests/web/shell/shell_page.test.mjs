// Headless Chromium against `tarrow-studio --headless`: the page loads with
// the desktop-shell marker, commands round-trip, events arrive, and nothing
// without the secret or from another origin gets through.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import http from "node:http";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { chromium } from "playwright-core";
import { chromiumArgs, control, replayBinary, request, secretCookie, startTarrow } from "./harness.mjs";

let tarrow;
let context;
let page;
let profile;

before(async () => {
  tarrow = await startTarrow();
  profile = mkdtempSync(path.join(os.tmpdir(), "tarrow-chromium-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: chromiumArgs,
  });
  page = context.pages()[0] ?? (await context.newPage());
});

after(async () => {
  await context?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
  await tarrow?.stop();
});

test("the page loads from the shell with its marker and the launch secret stays out of the address", async () => {
  const response = await page.goto(tarrow.url);
  assert.equal(response.status(), 200);
  assert.equal(new URL(page.url()).search, "");
  assert.equal(await page.title(), "Tarrow Studio");
  assert.equal(await page.evaluate(() => typeof globalThis.__TARROW_SHELL__?.invoke), "function");
  const csp = response.headers()["content-security-policy"];
  assert.match(csp, /script-src 'self'/);
  assert.match(csp, /style-src 'self' 'unsafe-inline'(;|$)/);
});

test("get_keep_in_tray round-trips, and a change is stored", async () => {
  assert.equal(await page.evaluate(() => __TARROW_SHELL__.invoke("get_keep_in_tray")), false);
  assert.equal(await page.evaluate(() => __TARROW_SHELL__.invoke("set_keep_in_tray", { enabled: true })), true);
  assert.equal(await page.evaluate(() => __TARROW_SHELL__.invoke("get_keep_in_tray")), true);
  const rejected = await page.evaluate(() => __TARROW_SHELL__.invoke("set_keep_in_tray", {}).catch((e) => e));
  assert.match(rejected, /^invalid args `enabled` for command `set_keep_in_tray`/);
  const unknown = await page.evaluate(() => __TARROW_SHELL__.invoke("not_a_command_at_all").catch((e) => e));
  assert.equal(unknown, "command not_a_command_at_all not found");
  const refused = await page.evaluate(() => __TARROW_SHELL__.invoke("plugin:window|set_title", { title: "x" }).catch((e) => e));
  assert.equal(refused, "Command plugin:window|set_title not allowed by ACL");
  assert.equal(await page.evaluate(() => __TARROW_SHELL__.invoke("plugin:app|version")), "1.1.1");
});

test("a tarrow-capture-activity event reaches a listener, and a stopped listener hears nothing more", async () => {
  await page.evaluate(async () => {
    globalThis.__received = [];
    globalThis.__stop = await __TARROW_SHELL__.listen("tarrow-capture-activity", (e) => globalThis.__received.push(e));
  });
  // Stands in for the persistence worker, which emits after storing a batch.
  const cookie = await secretCookie(tarrow);
  const activity = { saved_at_ms: 1700000000123, session_id: "session-1700000000000", title: "Filter cutoff changed" };
  await control(tarrow, cookie, { action: "emit", event: "tarrow-events", payload: [] });
  await control(tarrow, cookie, { action: "emit", event: "tarrow-capture-activity", payload: activity });
  await page.waitForFunction(() => globalThis.__received.length === 1);
  assert.deepEqual(await page.evaluate(() => globalThis.__received), [{ event: "tarrow-capture-activity", payload: activity }]);

  await page.evaluate(() => globalThis.__stop());
  await page.evaluate(async () => {
    globalThis.__visibility = [];
    await __TARROW_SHELL__.listen("tarrow://window-visibility", (e) => globalThis.__visibility.push(e.payload));
  });
  await control(tarrow, cookie, { action: "emit", event: "tarrow-capture-activity", payload: activity });
  await control(tarrow, cookie, { action: "emit", event: "tarrow://window-visibility", payload: false });
  await page.waitForFunction(() => globalThis.__visibility.length === 1);
  assert.equal(await page.evaluate(() => globalThis.__received.length), 1);
});

test("a parameter change sent by the replay client reaches the page as capture activity", async () => {
  await page.evaluate(async () => {
    globalThis.__activity = [];
    globalThis.__stopActivity = await __TARROW_SHELL__.listen("tarrow-capture-activity", (e) =>
      globalThis.__activity.push(e.payload),
    );
  });
  const lines = [
    JSON.stringify({ protocol: "tarrow.protocol.v1", source: "ableton", event_type: "heartbeat", payload: { bridge_version: "1.0.0" } }),
    JSON.stringify({
      protocol: "tarrow.protocol.v1",
      source: "ableton",
      event_type: "parameter_changed",
      title: "Filter cutoff changed",
      track_name: "Bass",
      device_name: "Operator",
      parameter_name: "Filter Freq",
      previous_parameter_value: 0.25,
      parameter_value: 0.5,
    }),
  ].join("\n") + "\n";
  await new Promise((resolve, reject) => {
    const replay = spawn(replayBinary, ["--port", String(tarrow.capturePort), "-"], { stdio: ["pipe", "ignore", "pipe"] });
    let err = "";
    replay.stderr.on("data", (d) => (err += d));
    replay.once("exit", (code) => (code === 0 ? resolve() : reject(new Error("tarrow-replay ended with " + code + ": " + err))));
    replay.stdin.end(lines);
  });
  await page.waitForFunction(() => globalThis.__activity.length >= 1, null, { timeout: 60000 });
  const [activity] = await page.evaluate(() => globalThis.__activity);
  assert.equal(activity.title, "Filter cutoff changed");
  assert.match(activity.session_id, /^session-\d+$/);
  assert.equal(typeof activity.saved_at_ms, "number");
  await page.evaluate(() => globalThis.__stopActivity());
});

test("a notification click brings the window forward, then opens the Planner, in that order", async () => {
  await page.evaluate(async () => {
    globalThis.__order = [];
    for (const name of ["tarrow://window-visibility", "tarrow://open-planner"])
      await __TARROW_SHELL__.listen(name, (e) => globalThis.__order.push([e.event, e.payload]));
  });
  assert.equal(await page.evaluate(() => __TARROW_SHELL__.invoke("send_desktop_notification", { title: "Today", body: "Plan" })), null);
  const cookie = await secretCookie(tarrow);
  await control(tarrow, cookie, { action: "notification-response", index: 0, kind: "activated" });
  await page.waitForFunction(() => globalThis.__order.length === 2);
  assert.deepEqual(await page.evaluate(() => globalThis.__order), [
    ["tarrow://window-visibility", true],
    ["tarrow://open-planner", null],
  ]);
});

test("requests without the secret, from a foreign origin or for a foreign host are refused", async () => {
  const cookie = await secretCookie(tarrow);
  const invoke = JSON.stringify({ cmd: "get_keep_in_tray" });
  const json = { "Content-Type": "application/json" };
  const cases = [
    { what: "no secret", headers: { ...json } },
    { what: "wrong secret", headers: { ...json, Cookie: "tarrow_key=" + "0".repeat(64) } },
    { what: "foreign origin", headers: { ...json, Cookie: cookie, Origin: "http://evil.example" } },
    { what: "same host, other port", headers: { ...json, Cookie: cookie, Origin: "http://127.0.0.1:1" } },
    { what: "foreign host", headers: { ...json, Cookie: cookie, Host: "evil.example:" + tarrow.port } },
  ];
  for (const c of cases) {
    for (const [method, p] of [["POST", "/__shell/invoke"], ["GET", "/"], ["GET", "/__shell/events"], ["GET", "/__shell/bridge.js"]]) {
      const res = await request({ port: tarrow.port, method, path: p, headers: c.headers, body: method === "POST" ? invoke : undefined });
      assert.equal(res.status, 403, c.what + " " + method + " " + p);
      assert.equal(res.body, "", c.what);
    }
  }
  const good = await request({ port: tarrow.port, method: "POST", path: "/__shell/invoke", headers: { ...json, Cookie: cookie }, body: invoke });
  assert.equal(good.status, 200);
});

test("a page of another local site cannot call a command, though the browser sends it the cookie", async () => {
  assert.equal(await page.evaluate(() => __TARROW_SHELL__.invoke("get_keep_in_tray")), true);
  const target = "http://127.0.0.1:" + tarrow.port;
  const body = JSON.stringify({ cmd: "set_keep_in_tray", args: { enabled: false } });
  const evil = http.createServer((req, res) => {
    res.setHeader("Content-Type", "text/html");
    res.end(`<!doctype html><body>
      <form id="f" method="POST" action="${target}/__shell/invoke" enctype="text/plain">
        <input name='${body.slice(0, -1)}' value='}'>
      </form>
      <script>
        fetch("${target}/__shell/invoke", { method: "POST", mode: "no-cors", credentials: "include",
          headers: { "Content-Type": "text/plain" }, body: ${JSON.stringify(body)} }).finally(() => {
          document.title = "sent";
        });
      </script></body>`);
  });
  await new Promise((resolve) => evil.listen(0, "127.0.0.1", resolve));
  const evilPort = evil.address().port;
  try {
    const other = await context.newPage();
    await other.goto("http://127.0.0.1:" + evilPort + "/");
    await other.waitForFunction(() => document.title === "sent");
    await Promise.all([other.waitForNavigation().catch(() => {}), other.evaluate(() => document.getElementById("f").submit())]);
    await other.close();
  } finally {
    evil.close();
  }
  assert.equal(await page.evaluate(() => __TARROW_SHELL__.invoke("get_keep_in_tray")), true);
});
