// Two small servers for the page's browser tests:
// - a plain static server of the built page (the browser preview), and
// - a test shell that speaks the desktop shell's page transport: the launch
//   secret and its cookie, Host and Origin checks, the bridge script inserted
//   before the main bundle, commands answered from a script, and an event stream.
import http from 'node:http';
import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { clock } from './clock.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

export const pagePolicy = [
  "default-src 'self'",
  "connect-src 'self' ipc:",
  "font-src 'self' data:",
  "form-action 'none'",
  "frame-src 'none'",
  "img-src 'self' data: blob:",
  "media-src 'self' blob:",
  "object-src 'none'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
].join('; ');

async function readAsset(root, urlPath) {
  const clean = decodeURIComponent(urlPath.split('?')[0]);
  const rel = clean === '/' ? '/index.html' : clean;
  const full = path.resolve(root, '.' + rel);
  if (!full.startsWith(path.resolve(root) + path.sep)) return null;
  try {
    return { body: await readFile(full), type: contentTypes[path.extname(full)] ?? 'application/octet-stream', rel };
  } catch {
    return null;
  }
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

export async function startStaticServer(root) {
  const requests = [];
  const server = http.createServer(async (req, res) => {
    requests.push(req.url);
    const asset = req.method === 'GET' ? await readAsset(root, req.url) : null;
    if (!asset) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': asset.type, 'Content-Security-Policy': pagePolicy }).end(asset.body);
  });
  const port = await listen(server);
  return { url: `http://127.0.0.1:${port}/`, requests, close: () => new Promise((r) => server.close(r)) };
}

// `commands` maps a command name to a function of its arguments answering
// { ok: value } or { error: value }, possibly after a delay; it may be changed
// while the page runs. { json: text } answers a JSON text made once, as the
// program sends a large answer without the test building it again per call.
export async function startShellServer(root, commands = {}) {
  const secret = randomBytes(32).toString('hex');
  const calls = [];
  const clients = new Set();
  const unheard = [];
  let port = 0;
  const bridge = await readFile(path.join(here, 'bridge.js'));

  const allowed = (req) => {
    const host = req.headers.host;
    if (host !== `127.0.0.1:${port}` && host !== `localhost:${port}`) return false;
    const origin = req.headers.origin;
    if (origin !== undefined && origin !== `http://${host}`) return false;
    const cookies = Object.fromEntries(
      (req.headers.cookie ?? '').split(';').map((c) => c.trim().split('=')).filter((p) => p.length === 2),
    );
    return cookies.tarrow_key === secret;
  };

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    if (req.method === 'GET' && url.pathname === '/' && url.searchParams.has('key')) {
      if (url.searchParams.get('key') !== secret) return res.writeHead(403).end();
      res.writeHead(303, { 'Set-Cookie': `tarrow_key=${secret}; HttpOnly; SameSite=Strict; Path=/`, Location: '/' });
      return res.end();
    }
    if (!allowed(req)) return res.writeHead(403).end();

    if (url.pathname === '/__shell/bridge.js') {
      return res.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8' }).end(bridge);
    }
    if (url.pathname === '/__shell/events' && req.method === 'GET') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store', Connection: 'keep-alive' });
      res.write(': open\n\n');
      clients.add(res);
      req.on('close', () => clients.delete(res));
      for (const line of unheard.splice(0)) res.write(line);
      return;
    }
    if (url.pathname === '/__shell/invoke' && req.method === 'POST') {
      let body = '';
      for await (const chunk of req) body += chunk;
      let cmd;
      let args;
      try {
        ({ cmd, args } = JSON.parse(body));
      } catch {
        return res.writeHead(400).end();
      }
      calls.push({ cmd, args, at: clock.now() });
      const handler = commands[cmd];
      if (!handler) {
        return res.writeHead(422, { 'Content-Type': 'application/json' }).end(JSON.stringify(`command ${cmd} not found`));
      }
      const answer = await handler(args ?? {});
      if ('error' in answer) {
        return res.writeHead(422, { 'Content-Type': 'application/json' }).end(JSON.stringify(answer.error));
      }
      // A binary answer, as the program sends a picture.
      if ('bytes' in answer) return res.writeHead(200, { 'Content-Type': 'application/octet-stream' }).end(answer.bytes);
      if ('json' in answer) return res.writeHead(200, { 'Content-Type': 'application/json' }).end(answer.json);
      return res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(answer.ok ?? null));
    }
    const asset = req.method === 'GET' ? await readAsset(root, req.url) : null;
    if (!asset) return res.writeHead(404).end();
    let content = asset.body;
    // Every page of the harness talks to the shell, as the program's one page does.
    if (asset.rel.endsWith('.html')) {
      const html = content.toString('utf8');
      const at = html.indexOf('<script type="module"');
      content = Buffer.from(html.slice(0, at) + '<script src="/__shell/bridge.js"></script>\n    ' + html.slice(at));
    }
    const headers = { 'Content-Type': asset.type };
    if (asset.rel.endsWith('.html')) headers['Content-Security-Policy'] = pagePolicy;
    res.writeHead(200, headers).end(content);
  });
  port = await listen(server);

  return {
    url: `http://127.0.0.1:${port}/?key=${secret}`,
    origin: `http://127.0.0.1:${port}`,
    commands,
    calls,
    clientCount: () => clients.size,
    // The page opens its event stream at its first listener, so an event
    // sent right after the call that listens can find no stream yet: it
    // waits for the stream rather than being lost.
    emit(event, payload) {
      const line = `data: ${JSON.stringify({ event, payload })}\n\n`;
      if (clients.size === 0) unheard.push(line);
      for (const client of clients) client.write(line);
    },
    close: () =>
      new Promise((resolve) => {
        for (const client of clients) client.end();
        server.closeAllConnections?.();
        server.close(resolve);
      }),
  };
}

// Canned answers for the native commands that the settings panel and the
// reminders call, read from `state` at each call so a test can change them
// while the page runs. A state value of { error: … } makes its read fail; a
// `…Error` field makes the matching set command fail with that text.
export function settingsCommands(state) {
  state.calls ??= [];
  state.notifications ??= [];
  const answer = (value) => (value !== null && typeof value === 'object' && 'error' in value ? value : { ok: value });
  const setter = (field, errorField) => ({ enabled }) => {
    state.calls.push({ field, enabled });
    if (state[errorField]) return { error: state[errorField] };
    state[field] = enabled;
    return { ok: null };
  };
  return {
    get_keep_in_tray: () => answer(state.keepInTray),
    set_keep_in_tray: setter('keepInTray', 'setKeepInTrayError'),
    get_open_with_ableton: () => answer(state.openWithAbleton),
    set_open_with_ableton: setter('openWithAbleton', 'setOpenWithAbletonError'),
    'plugin:app|version': () => answer(state.appVersion ?? '1.1.1'),
    get_bridge_metrics: () => answer(state.metrics ?? { capture_port_conflict: false }),
    get_library_notice: () => answer(state.libraryNotice ?? null),
    'plugin:notification|is_permission_granted': () => answer(state.notificationsGranted ?? true),
    send_desktop_notification: ({ title, body }) => {
      if (state.notificationError) return { error: state.notificationError };
      state.notifications.push({ title, body });
      return { ok: null };
    },
    list_planner_tasks: () => answer(state.plannerTasks ?? []),
    list_organizer_projects: () => answer(state.organizerProjects ?? []),
    check_for_app_update: ({ manual }) =>
      answer(state.update ?? { current_version: '1.1.1', available: false, version: null, notes: null, published_at: null, checked: manual }),
  };
}
