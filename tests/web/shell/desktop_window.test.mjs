// The desktop mode under Xvfb: tarrow-studio opens its WebKitGTK window
// 1280 × 800 with the page loaded, a screenshot of the screen is saved under
// build/screenshots/, and closing the window with keep-in-tray off ends the
// program with exit code 0.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import zlib from "node:zlib";
import path from "node:path";
import { after, before, test } from "node:test";
import { control, screenshotDir, secretCookie, startTarrow } from "./harness.mjs";

let xvfb;
let display;
let tarrow;

function startXvfb() {
  return new Promise((resolve, reject) => {
    const child = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", "1440x960x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (d) => {
      out += d;
      const n = out.match(/^(\d+)\n/m);
      if (n) resolve({ child, display: ":" + n[1] });
    });
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error("Xvfb ended with " + code)));
  });
}

// The RGB value of one pixel of an 8-bit RGB or RGBA PNG.
function pixelAt(png, x, y) {
  const width = png.readUInt32BE(16);
  const channels = png[25] === 6 ? 4 : 3;
  const chunks = [];
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    if (png.toString("latin1", at + 4, at + 8) === "IDAT") chunks.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(chunks));
  const stride = width * channels;
  let previous = Buffer.alloc(stride);
  let row;
  for (let line = 0; line <= y; line++) {
    const filter = raw[line * (stride + 1)];
    const src = raw.subarray(line * (stride + 1) + 1, (line + 1) * (stride + 1));
    row = Buffer.alloc(stride);
    for (let i = 0; i < stride; i++) {
      const left = i >= channels ? row[i - channels] : 0;
      const up = previous[i];
      const upLeft = i >= channels ? previous[i - channels] : 0;
      let predictor = 0;
      if (filter === 1) predictor = left;
      else if (filter === 2) predictor = up;
      else if (filter === 3) predictor = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - upLeft;
        const pa = Math.abs(p - left), pb = Math.abs(p - up), pc = Math.abs(p - upLeft);
        predictor = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      }
      row[i] = (src[i] + predictor) & 0xff;
    }
    previous = row;
  }
  return [row[x * channels], row[x * channels + 1], row[x * channels + 2]];
}

async function until(what, check, attempts = 600) {
  for (let i = 0; i < attempts; i++) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("gave up waiting for " + what);
}

before(async () => {
  ({ child: xvfb, display } = await startXvfb());
  tarrow = await startTarrow({
    headless: false,
    env: {
      DISPLAY: display,
      WAYLAND_DISPLAY: "",
      // No GPU and no user namespaces on a test machine.
      WEBKIT_DISABLE_COMPOSITING_MODE: "1",
      WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: "1",
      LIBGL_ALWAYS_SOFTWARE: "1",
      NO_AT_BRIDGE: "1",
    },
  });
});

after(async () => {
  await tarrow?.stop();
  xvfb?.kill("SIGTERM");
});

test("the desktop mode opens its window with the page, and a screenshot is taken", async () => {
  const cookie = await secretCookie(tarrow);
  const state = await until("the page to load in the window", async () => {
    const s = await control(tarrow, cookie, { action: "state" });
    return s.page_loaded ? s : null;
  });
  assert.equal(state.window_exists, true);
  assert.equal(state.window_visible, true);
  assert.equal(state.title, "Tarrow");
  assert.equal(state.width, 1280);
  assert.equal(state.height, 800);

  // The page's script ran inside the window once its status line is filled.
  await new Promise((r) => setTimeout(r, 500));
  mkdirSync(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, "desktop-window.png");
  await control(tarrow, cookie, { action: "screenshot", path: file });
  const png = readFileSync(file);
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(png.readUInt32BE(16), 1440);
  assert.equal(png.readUInt32BE(20), 960);
  // The window's area holds the page's own background, not the bare screen.
  const [r, g, b] = pixelAt(png, 640, 400);
  assert.ok(r + g + b > 0, "the page painted the window (pixel " + [r, g, b] + ")");
});

test("closing the window with keep-in-tray off ends the program with exit code 0", async () => {
  const cookie = await secretCookie(tarrow);
  await control(tarrow, cookie, { action: "close-window" });
  assert.equal(await tarrow.exited, 0);
});
