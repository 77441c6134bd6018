// The real program for the page's browser tests: `tarrow-studio --headless`
// in fresh folders with the first-run setup done, telemetry from the replay
// client, the library read with tarrow-command, and the shell's test control
// for window events. Tests skip when the programs are not given.
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const studioBin = process.env.TARROW_STUDIO_BIN;
export const replayBin = process.env.TARROW_REPLAY_BIN;
export const commandBin = process.env.TARROW_COMMAND_BIN;
export const programSkip =
  !studioBin || !replayBin || !commandBin ? 'TARROW_STUDIO_BIN, TARROW_REPLAY_BIN and TARROW_COMMAND_BIN are not set' : false;

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function request({ port, method = 'GET', path: p, headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: p, headers }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (data += d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

export async function startProgram() {
  const root = mkdtempSync(path.join(os.tmpdir(), 'tarrow-page-program-'));
  const data = path.join(root, 'data');
  const runtime = path.join(root, 'run');
  mkdirSync(data, { recursive: true });
  mkdirSync(runtime, { mode: 0o700 });
  // A producer who finished the first-run setup: the page goes to its frame.
  writeFileSync(path.join(data, 'install-target.json'), '{\n  "library_root": null,\n  "onboarding_complete": true\n}');
  const port = await freePort();
  const capturePort = await freePort();
  const child = spawn(studioBin, ['--headless', '--port', String(port)], {
    env: {
      ...process.env,
      TARROW_DATA_DIR: data,
      TARROW_LOG_DIR: path.join(root, 'logs'),
      XDG_RUNTIME_DIR: runtime,
      TARROW_CAPTURE_PORT: String(capturePort),
      TARROW_DISABLE_SERUM_OBSERVER: '1',
      TARROW_TEST_HOOKS: '1',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => (output += d));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const url = await new Promise((resolve, reject) => {
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (d) => {
      output += d;
      const m = output.match(/Tarrow Studio page: (\S+)/);
      if (m) resolve(m[1]);
    });
    child.once('exit', (code) => reject(new Error(`tarrow-studio ended with ${code}:\n${output}`)));
  });
  const launch = new URL(url);
  const answer = await request({ port, path: launch.pathname + launch.search });
  const cookie = answer.headers['set-cookie'][0].split(';')[0];
  const replays = new Set();

  return {
    url,
    origin: launch.origin,
    data,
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
    // Ends the program (storing what it was sent) and keeps its folders.
    async stop() {
      for (const replay of replays) replay.kill('SIGTERM');
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
    },
    async remove() {
      await this.stop();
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
