// The share panel's states in the test shell, where the commands' answers
// and the progress events are the test's own: a copy that cannot share, a
// share created but never published, progress of this release and of
// another, and a cancel while the copies are made.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { clock, harnessDir, launch, startShellServer } from './harness.mjs';

const projectId = 'release-night-drive';
const status = { value: { configured: true, link: null } };
const phones = { value: [{ id: 'ph-1', label: 'Pixel', createdAt: 1, lastSeenAt: null }] };
let prepare = null;
const commands = {
  share_status: () => status.value,
  phone_list: () => ({ ok: phones.value }),
  phone_connect: ({ label }) => ({ ok: { id: 'ph-2', code: `K7Q4${label === null ? '' : 'X'}`, pairUrl: 'https://share.example/pair/K7Q4', qrSvg: '<svg xmlns="http://www.w3.org/2000/svg" width="240" height="240"><rect width="240" height="240" fill="#ffffff"/></svg>' } }),
  share_prepare: () =>
    new Promise((resolve) => {
      prepare = resolve;
    }),
  share_cancel: () => {
    prepare?.({ error: { status: 0, code: 'cancelled', message: 'Sharing was cancelled.', currentVersion: null, retryAfterSeconds: null } });
    return { ok: null };
  },
};

let server;
let browser;
let page;

const panel = () => page.getByRole('region', { name: 'Share link' });
const mixes = encodeURIComponent(['/mixes/a.wav', '/mixes/b.wav', '/mixes/c.wav', '/mixes/d.wav', '/mixes/e.wav'].join('|'));
const open = async () => {
  await page.goto(`${server.origin}/share.html?mixes=${mixes}`);
  await page.locator('.share-harness').waitFor();
  await page.getByLabel('Artist').fill('Ada Sky');
};

before(async () => {
  server = await startShellServer(harnessDir(), commands);
  browser = await launch();
  page = await browser.page();
  await page.goto(server.url);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('a copy that cannot share, or whose status cannot be read, shows no panel', async () => {
  for (const answer of [{ ok: { configured: false, link: null } }, { error: { status: 0, code: 'local', message: 'Failed to read the share link: disk I/O error' } }]) {
    status.value = answer;
    const before = server.calls.length;
    await open();
    while (!server.calls.slice(before).some((c) => c.cmd === 'share_status')) await new Promise((r) => setTimeout(r, 20));
    // Shows that nothing comes once the answer is in.
    await page.waitForTimeout(300);
    assert.equal(await panel().count(), 0, JSON.stringify(answer));
  }
});

test('a share created but never published offers "Share link", and a phone never opened keeps the prompt', async () => {
  status.value = {
    ok: { configured: true, link: { projectId, shareId: 's1', url: 'https://share.example/s/s1', version: null, publishedAtMs: null, fingerprint: null } },
  };
  await open();
  await panel().getByRole('button', { name: 'Share link', exact: true }).waitFor();
  assert.equal(await panel().getByRole('textbox', { name: 'Link address' }).count(), 0);
  await panel().getByRole('button', { name: 'Connect phone' }).waitFor();
});

test('progress of this release is shown, another release\'s is not, and a cancel ends without an error', async () => {
  status.value = { ok: { configured: true, link: null } };
  await open();
  await panel().getByRole('button', { name: 'Share link', exact: true }).click();
  const progress = panel().getByRole('status');
  await progress.waitFor();
  assert.equal(await progress.innerText(), 'Starting...');
  // The page listens once it is on screen; wait until its stream is open.
  while (server.clientCount() === 0) await new Promise((r) => setTimeout(r, 20));
  server.emit('share-progress', { projectId, stage: 'preparing', done: 1, total: 5 });
  await panel().getByText('Preparing 2 of 5...').waitFor();
  server.emit('share-progress', { projectId: 'another-release', stage: 'uploading', done: 4, total: 5 });
  server.emit('share-progress', { projectId, stage: 'preparing', done: 1, total: 5 });
  await panel().getByText('Preparing 2 of 5...').waitFor();
  assert.equal(await progress.innerText(), 'Preparing 2 of 5...');
  await browser.shot(page, 'share-preparing');
  const call = server.calls.findLast((c) => c.cmd === 'share_prepare');
  assert.deepEqual(call.args, {
    projectId,
    cover: null,
    files: ['a', 'b', 'c', 'd', 'e'].map((n, i) => ({ sourcePath: `/mixes/${n}.wav`, outputName: `0${i + 1} ${n}.wav` })),
  });

  await panel().getByRole('button', { name: 'Cancel' }).click();
  await panel().getByRole('button', { name: 'Share link', exact: true }).waitFor();
  assert.equal(await panel().getByRole('alert').count(), 0);
  assert.equal(await progress.count(), 0);
});

test('the pairing dialog waits for its own phone: another phone checking in does not end the wait', async () => {
  status.value = { ok: { configured: true, link: null } };
  phones.value = [{ id: 'ph-1', label: 'Pixel', createdAt: 1, lastSeenAt: null }];
  await open();
  await panel().getByRole('button', { name: 'Connect phone' }).click();
  const dialog = page.getByRole('dialog', { name: 'Connect your phone' });
  await dialog.getByRole('img', { name: 'Code that connects your phone' }).waitFor();
  assert.equal(await dialog.locator('.connect-phone__typed').innerText(), 'K7Q4', 'the page asks with no label');
  const listed = () => server.calls.filter((c) => c.cmd === 'phone_list').length;

  // Another phone opens Tarrow: it is listed, and the code still waits.
  phones.value = [{ id: 'ph-1', label: null, createdAt: 1, lastSeenAt: clock.now() }, { id: 'ph-2', label: null, createdAt: 2, lastSeenAt: null }];
  const list = dialog.getByRole('list', { name: 'Connected phones' });
  await list.waitFor();
  assert.equal(await list.getByRole('listitem').count(), 1, 'a phone never opened is not listed');
  assert.match(await list.innerText(), /^Phone\s+last opened/);
  assert.ok(await dialog.locator('.connect-phone__typed').isVisible());
  const whileWaiting = listed();
  while (listed() === whileWaiting) await new Promise((r) => setTimeout(r, 50));

  // Its own phone opens Tarrow: connected, and the list is asked no more.
  phones.value = [...phones.value.slice(0, 1), { id: 'ph-2', label: 'Kitchen iPad', createdAt: 2, lastSeenAt: clock.now() }];
  await dialog.getByText('Connected. You can close this.').waitFor();
  assert.equal(await list.getByRole('listitem').count(), 2);
  await browser.shot(page, 'share-phone-dialog-connected');
  const settled = listed();
  // Shows that no poll comes after the wait ended (one more refresh may).
  await page.waitForTimeout(3_500);
  assert.ok(listed() <= settled + 1, `${listed() - settled} more lists after connecting`);
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.waitFor({ state: 'detached' });
});
