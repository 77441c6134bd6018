// The share tests' own pieces, beside what harness.mjs gives every file:
// - `startShareService()`: tarrow-share-server on a port of its own, with its
//   control routes (scripted answers, held answers, the phone opening its
//   pairing link, what the service holds). Point a program at it with
//   `startProgram({ env: { TARROW_SHARE_URL: service.url } })`.
// - `startRelayShell(program, root)`: the test shell serving a page of the
//   component harness whose every command and event is the real program's,
//   for a view that no screen of the program shows yet.
// - `mixFile(dir, name, seconds)`: a short stereo WAV a listening copy can be
//   made of.
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { atExpiry, startShellServer } from './harness.mjs';

export * from './harness.mjs';

export const shareServerBin = process.env.TARROW_SHARE_SERVER_BIN;
export const shareSkip = !shareServerBin ? 'TARROW_SHARE_SERVER_BIN is not set' : false;

function ask({ port, method = 'GET', path: p, headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: p, headers, agent: false }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (data += d));
      res.on('end', () => resolve({ status: res.statusCode, body: data }));
    });
    req.setTimeout(60_000, () => req.destroy(new Error(`${method} ${p} on port ${port} got no answer in 60 s`)));
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

export async function startShareService() {
  const child = spawn(shareServerBin, ['--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  const kill = () => child.exitCode === null && child.signalCode === null && child.kill('SIGKILL');
  process.once('exit', kill);
  const forget = atExpiry(kill);
  let printed = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`tarrow-share-server said nothing in 90 s: ${printed}`)), 90_000);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (d) => {
      printed += d;
      const m = printed.match(/^share service listening on (\S+)$/m);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`tarrow-share-server ended with ${code}: ${printed}`));
    });
  });
  const port = Number(new URL(url).port);
  const control = async (method, p, body) => {
    const res = await ask({
      port,
      method,
      path: p,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (res.status !== 200) throw new Error(`${method} ${p} answered ${res.status} ${res.body}`);
    return res.body ? JSON.parse(res.body) : null;
  };
  return {
    url,
    // Answers given in place of the service's own: {method, path, status, body, times, hold}.
    script: (answers) => control('POST', '/_control/script', answers),
    release: () => control('POST', '/_control/release'),
    state: () => control('GET', '/_control/state'),
    requests: () => control('GET', '/_control/requests'),
    // What a phone does when it opens the pairing link of its code.
    openPairing: async (code) => {
      const res = await ask({ port, path: `/pair/${encodeURIComponent(code)}` });
      if (res.status !== 200) throw new Error(`the pairing link of ${code} answered ${res.status} ${res.body}`);
    },
    // The page a share link shows, or null once it is gone.
    sharePage: async (shareUrl) => {
      const res = await ask({ port, path: new URL(shareUrl).pathname });
      return res.status === 200 ? res.body : null;
    },
    async close() {
      forget();
      process.off('exit', kill);
      if (child.exitCode !== null || child.signalCode !== null) return;
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await ended;
    },
  };
}

// Every command the page calls goes to the program as the program's own page
// would send it, and every event the program sends reaches the page.
export async function startRelayShell(program, root) {
  const forward = async (cmd, args) => {
    const res = await ask({
      port: program.port,
      method: 'POST',
      path: '/__shell/invoke',
      headers: { Cookie: program.cookie, 'Content-Type': 'application/json', Origin: program.origin },
      body: JSON.stringify({ cmd, args }),
    });
    if (res.status === 200) return { ok: JSON.parse(res.body) };
    if (res.status === 422) return { error: JSON.parse(res.body) };
    throw new Error(`${cmd} answered ${res.status} ${res.body}`);
  };
  const commands = new Proxy({}, { get: (_, cmd) => (typeof cmd === 'string' ? (args) => forward(cmd, args) : undefined) });
  const shell = await startShellServer(root, commands);

  const events = http.get({
    host: '127.0.0.1',
    port: program.port,
    path: '/__shell/events',
    headers: { Cookie: program.cookie, Accept: 'text/event-stream' },
  });
  events.on('response', (res) => {
    res.setEncoding('utf8');
    let pending = '';
    res.on('data', (chunk) => {
      pending += chunk;
      let end;
      while ((end = pending.indexOf('\n\n')) >= 0) {
        const block = pending.slice(0, end);
        pending = pending.slice(end + 2);
        const data = block
          .split('\n')
          .filter((l) => l.startsWith('data: '))
          .map((l) => l.slice(6))
          .join('\n');
        if (!data) continue;
        const { event, payload } = JSON.parse(data);
        shell.emit(event, payload);
      }
    });
  });
  events.on('error', () => {});
  return {
    ...shell,
    async close() {
      events.destroy();
      await shell.close();
    },
  };
}

export function mixFile(dir, name, seconds = 1, frequency = 440) {
  const rate = 44_100;
  const frames = Math.round(rate * seconds);
  const data = Buffer.alloc(frames * 4);
  for (let i = 0; i < frames; i++) {
    const v = Math.round(Math.sin((2 * Math.PI * frequency * i) / rate) * 0.3 * 32767);
    data.writeInt16LE(v, i * 4);
    data.writeInt16LE(v, i * 4 + 2);
  }
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(2, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 4, 28);
  head.writeUInt16LE(4, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  const file = path.join(dir, name);
  writeFileSync(file, Buffer.concat([head, data]));
  return file;
}
