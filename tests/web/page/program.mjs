// The real program for the page's browser tests: `tarrow-studio --headless`
// in fresh folders with the first-run setup done, on ports of its own choosing,
// with its clock at the tests' clock; telemetry from the replay client, the
// library read with tarrow-command, and the shell's test control for window
// events. Tests skip when the programs are not given.
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { clock } from './clock.mjs';
import { atExpiry } from './limit.mjs';

export const studioBin = process.env.TARROW_STUDIO_BIN;
export const replayBin = process.env.TARROW_REPLAY_BIN;
export const commandBin = process.env.TARROW_COMMAND_BIN;
export const programSkip =
  !studioBin || !replayBin || !commandBin ? 'TARROW_STUDIO_BIN, TARROW_REPLAY_BIN and TARROW_COMMAND_BIN are not set' : false;

// A request that gets no answer fails with where it went instead of hanging.
// A command that reads a large library can take a minute on a loaded machine.
const requestLimitMs = 90_000;

function request({ port, method = 'GET', path: p, headers = {}, body }) {
  return new Promise((resolve, reject) => {
    // A fresh connection each time: a kept-alive one that the program closes
    // after its idle time can be reused at that moment and reset.
    const req = http.request({ host: '127.0.0.1', port, method, path: p, headers, agent: false }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (data += d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.setTimeout(requestLimitMs, () => req.destroy(new Error(`${method} ${p} on port ${port} got no answer in ${requestLimitMs / 1000} s`)));
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// A fresh start takes well under a second, but on a machine at load 50 with
// its disk busy, creating a new library has been seen to take over 30 s.
const startLimitMs = 90_000;
const pageLine = /^Tarrow Studio page: (\S+)$/m;
const captureLine = /^Tarrow Studio TCP listener running on 127\.0\.0\.1:(\d+)$/m;

// Starts the program on ports it picks itself (0: any free port) and reads
// the page's address and the capture port from what it prints, so programs
// started side by side never share a port. Its wall clock starts at the
// tests' clock, in the tests' time zone. `onboarded: false` leaves the data
// folder empty, as a new producer's is, so the page opens the first-run setup.
// `libraryRoot` is the User Library an onboarded producer installed into
// (none remembered by default). `library` puts that file in place of the
// library before the start (a damaged one, say); the program then may start
// without its capture listener. `prepare(data, root)` may put anything else
// in the data folder or the run's own folder first (a log beside the
// library, a folder in its place). `port` serves the page there (a run after
// one that stopped, say).
export async function startProgram({ env = {}, onboarded = true, libraryRoot = null, library = null, prepare = null, port: pagePort = 0 } = {}) {
  const root = mkdtempSync(path.join(os.tmpdir(), 'tarrow-page-program-'));
  const data = path.join(root, 'data');
  const runtime = path.join(root, 'run');
  mkdirSync(data, { recursive: true });
  mkdirSync(runtime, { mode: 0o700 });
  // A producer who finished the first-run setup: the page goes to its frame.
  if (onboarded)
    writeFileSync(
      path.join(data, 'install-target.json'),
      `{\n  "library_root": ${JSON.stringify(libraryRoot)},\n  "onboarding_complete": true\n}`,
    );
  if (library !== null) writeFileSync(path.join(data, 'tarrow-studio.sqlite'), library);
  if (prepare) prepare(data, root);
  const child = spawn(studioBin, ['--headless', '--port', String(pagePort)], {
    env: {
      ...process.env,
      TARROW_DATA_DIR: data,
      TARROW_LOG_DIR: path.join(root, 'logs'),
      XDG_RUNTIME_DIR: runtime,
      TARROW_CAPTURE_PORT: '0',
      TARROW_DISABLE_SERUM_OBSERVER: '1',
      TARROW_TEST_HOOKS: '1',
      TARROW_TEST_CLOCK_SHIFT_MS: String(clock.shift),
      TZ: clock.timeZone,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const replays = new Set();
  const killAll = () => {
    for (const replay of replays) replay.kill('SIGKILL');
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  };
  // Whatever ends this file, no program of it outlives it.
  process.once('exit', killAll);
  let output = '';
  let printed = '';
  const forget = atExpiry(() => {
    process.stderr.write(`tarrow-studio (data folder ${data}) printed:\n${output.split('\n').slice(-40).join('\n')}\n`);
    killAll();
  });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => (output += d));
  child.stdout.setEncoding('utf8');
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`tarrow-studio printed no page address in ${startLimitMs / 1000} s:\n${output}`)), startLimitMs);
    let found = false;
    child.stdout.on('data', (d) => {
      output += d;
      // Searched only until the page's address is found: the program prints a
      // line per captured edit, and searching all it printed on every piece
      // would read its output ever more slowly as a test goes on.
      if (found) return;
      printed += d;
      const m = printed.match(pageLine);
      if (m) {
        found = true;
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`tarrow-studio ended with ${code}:\n${output}`));
    });
  });
  // The listener says where it listens before the page host starts.
  const listening = printed.match(captureLine);
  if (!listening && library === null && prepare === null) throw new Error(`tarrow-studio did not say where its capture listener listens:\n${output}`);
  const capturePort = listening ? Number(listening[1]) : null;
  const launch = new URL(url);
  const port = Number(launch.port);
  const answer = await request({ port, path: launch.pathname + launch.search });
  const cookie = answer.headers['set-cookie'][0].split(';')[0];

  return {
    url,
    origin: launch.origin,
    port,
    capturePort,
    data,
    // The launch's cookie, for a test that talks to the program's page host itself.
    cookie,
    // Plays telemetry lines (objects, or "#sleep N" directives) and resolves when they are sent.
    telemetry(lines, { pace } = {}) {
      const args = ['--port', String(capturePort), ...(pace ? ['--pace', String(pace)] : []), '-'];
      const replay = spawn(replayBin, args, { stdio: ['pipe', 'ignore', 'pipe'] });
      replays.add(replay);
      let err = '';
      replay.stderr.on('data', (d) => (err += d));
      const done = new Promise((resolve, reject) =>
        replay.once('exit', (code, signal) => {
          replays.delete(replay);
          if (code === 0 || signal) resolve();
          else reject(new Error(`tarrow-replay ended with ${code}: ${err}`));
        }),
      );
      replay.stdin.end(lines.map((l) => (typeof l === 'string' ? l : JSON.stringify(l))).join('\n') + '\n');
      return { done, stop: () => replay.kill('SIGTERM') };
    },
    // One page command answered by the running program, as the page calls it.
    async invoke(cmd, args = {}) {
      const res = await request({
        port,
        method: 'POST',
        path: '/__shell/invoke',
        headers: { Cookie: cookie, 'Content-Type': 'application/json', Origin: launch.origin },
        body: JSON.stringify({ cmd, args }),
      });
      if (res.status !== 200) throw new Error(`${cmd} answered ${res.status} ${res.body}`);
      return JSON.parse(res.body);
    },
    // One page command run against the library by tarrow-command. It opens
    // the library itself, so it is used once the program has stopped.
    command(name, args = {}) {
      return new Promise((resolve, reject) => {
        execFile(commandBin, ['--data', data, name, JSON.stringify(args)], (error, stdout, stderr) => {
          if (error) reject(new Error(`tarrow-command ${name}: ${stderr || error.message}`));
          else resolve(JSON.parse(stdout));
        });
      });
    },
    async control(body) {
      const res = await request({
        port,
        method: 'POST',
        path: '/__shell/test',
        headers: { Cookie: cookie, 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
      if (res.status !== 200) throw new Error(`test control ${JSON.stringify(body)} answered ${res.status} ${res.body}`);
      return JSON.parse(res.body);
    },
    output: () => output,
    // The program's data folder (its library, settings and organize journals).
    dataDir: data,
    // Ends the program (storing what it was sent) and keeps its folders.
    async stop() {
      for (const replay of replays) replay.kill('SIGTERM');
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
    async remove() {
      await this.stop();
      forget();
      process.off('exit', killAll);
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// Telemetry as the tests send it. The source is not "control_surface": the
// listener holds a control surface to its first connection for 15 s, and the
// tests speak over several connections at once.
export const source = 'ableton';

export function heartbeat(setPath) {
  return { protocol: 'tarrow.protocol.v1', source, event_type: 'heartbeat', project_path: setPath, payload: { bridge_version: '1.5.0' } };
}

export function edit(setPath, value = 0.5) {
  return {
    protocol: 'tarrow.protocol.v1',
    source,
    event_type: 'parameter_changed',
    project_path: setPath,
    track: '1-Bass',
    device: 'Operator',
    param: 'Filter Freq',
    value,
    previous_value: value - 0.1,
    payload: { track_id: '101', device_id: '201', value_percent: value * 100 },
  };
}

// Heartbeats once a second for `seconds`, keeping Live connected with `setPath` open.
export function liveFor(seconds, setPath) {
  return Array.from({ length: seconds }, () => heartbeat(setPath));
}
