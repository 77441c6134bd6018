// A release's share panel against the real tarrow-studio pointed at the share
// service of this machine: publish with progress, cancel, copy the link, an
// out-of-date link and its update, a refused commit, turning the link off,
// and the phone prompt with its pairing dialog. The panel sits on a page of
// the component harness whose calls and events are all the program's.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  clock,
  eventually,
  harnessDir,
  holdTimers,
  launch,
  mixFile,
  programSkip,
  releaseTimers,
  shareSkip,
  startProgram,
  startRelayShell,
  startShareService,
} from './share.mjs';

const skip = programSkip || shareSkip;

let service;
let program;
let shell;
let browser;
let page;
let work;

const panel = () => page.getByRole('region', { name: 'Share link' });
const button = (name) => panel().getByRole('button', { name, exact: true });

before(async () => {
  if (skip) return;
  work = mkdtempSync(path.join(os.tmpdir(), 'tarrow-share-page-'));
  const mixes = [mixFile(work, 'Low Lights.wav', 1, 440), mixFile(work, 'Second.wav', 1, 330)];
  const alternate = mixFile(work, 'Low Lights B.wav', 1, 550);
  service = await startShareService();
  program = await startProgram({ env: { TARROW_SHARE_URL: service.url } });
  // The release the panel shares, as the Organizer keeps it in the library.
  const at = clock.now();
  await program.invoke('save_organizer_project', {
    project: { id: 'release-night-drive', name: 'Night Drive', created_at_ms: at, updated_at_ms: at, tracks: [] },
  });
  shell = await startRelayShell(program, harnessDir());
  browser = await launch();
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: shell.origin });
  page = await browser.page();
  await page.goto(shell.url);
  await page.goto(`${shell.origin}/share.html?mixes=${encodeURIComponent(mixes.join('|'))}&alternate=${encodeURIComponent(alternate)}`);
  await panel().waitFor();
});

after(async () => {
  await browser?.close();
  await shell?.close();
  await program?.remove();
  await service?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('a release without an artist cannot be shared yet and says why', { skip }, async () => {
  assert.ok(await panel().getByText("Uploads these mixes to Tarrow's servers so anyone with the link can listen in a browser.", { exact: false }).isVisible());
  assert.ok(await button('Share link').isDisabled());
  assert.ok(await panel().getByText('Add an artist before sharing.').isVisible());
  await browser.shot(page, 'share-not-ready');
  await page.getByLabel('Artist').fill('Ada Sky');
  await panel().getByText('Add an artist before sharing.').waitFor({ state: 'detached' });
  assert.ok(await button('Share link').isEnabled());
});

test('publishing shows its progress and can be cancelled without an error', { skip }, async () => {
  // The first upload is held, so the run waits in the middle of its uploads.
  await service.script([{ method: 'PUT', path: '/upload/*', hold: true, times: 1 }]);
  await button('Share link').click();
  const progress = panel().getByRole('status');
  await panel().getByText(/^Uploading 1 of 3\.\.\.$/).waitFor();
  assert.ok(await button('Cancel').isVisible());
  await browser.shot(page, 'share-uploading');
  await button('Cancel').click();
  await button('Share link').waitFor();
  assert.equal(await progress.count(), 0);
  assert.equal(await panel().getByRole('alert').count(), 0, 'a cancelled share shows no error');
  await service.release();
});

test('a published link is shown, copied, and its page holds the service addresses', { skip }, async () => {
  await button('Share link').click();
  const address = panel().getByRole('textbox', { name: 'Link address' });
  await address.waitFor();
  await panel().getByText('Up to date').waitFor();
  const url = await address.inputValue();
  assert.ok(url.startsWith(service.url), url);
  await browser.shot(page, 'share-published');

  // "Copied" goes back to "Copy link" after two seconds: the page's timers
  // are held while the test looks for it.
  await holdTimers(page);
  await button('Copy link').click();
  await button('Copied').waitFor();
  await releaseTimers(page);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), url);

  const html = await service.sharePage(url);
  assert.ok(html.includes('<h1>Night Drive</h1>') && html.includes('<p>Ada Sky</p>'), html);
  const sources = [...html.matchAll(/src="([^"]+)"/g)].map((m) => m[1]);
  assert.equal(sources.length, 3, 'two final mixes and the alternate');
  assert.ok(sources.every((s) => s.startsWith(`${service.url}/m/stream/`) && !s.includes('0'.repeat(64))), sources.join(' '));
  const state = await service.state();
  const shares = Object.values(state.shares);
  assert.equal(shares.length, 1);
  assert.equal(shares[0].version, 1);
});

test('a changed release shows "Update link", and a refused commit shows the service\'s words', { skip }, async () => {
  await page.getByLabel('Shared by (optional)').fill('Ada');
  assert.ok(await panel().getByText('Up to date').isVisible(), 'the sender label is not part of the link');
  await page.getByLabel('First title').fill('Low Lights (extended)');
  await button('Update link').waitFor();

  await page.getByLabel('Artist').fill('');
  await panel().getByText('Add an artist before updating this link.').waitFor();
  await eventually(async () => assert.ok(await button('Update link').isDisabled()));
  await browser.shot(page, 'share-out-of-date');
  await page.getByLabel('Artist').fill('Ada Sky');

  const [shareId] = Object.keys((await service.state()).shares);
  await service.script([
    { method: 'POST', path: `/shares/${shareId}/commit`, status: 503, body: 'unavailable', contentType: 'text/plain', times: 1 },
  ]);
  await button('Update link').click();
  const alert = panel().getByRole('alert');
  await alert.waitFor();
  assert.equal(await alert.innerText(), "Tarrow's share service is having trouble (HTTP 503). Try again in a few minutes.");
  await browser.shot(page, 'share-refused');

  await button('Update link').click();
  await panel().getByText('Up to date').waitFor();
  assert.equal(await alert.count(), 0);
  const shares = Object.values((await service.state()).shares);
  assert.equal(shares[0].version, 2);
});

test('turning the link off asks first, and a refusal keeps the link', { skip }, async () => {
  await button('Stop sharing').click();
  await panel().getByText('Turn this link off for everyone?').waitFor();
  await browser.shot(page, 'share-stop-confirm');
  await button('Keep it').click();
  await panel().getByText('Turn this link off for everyone?').waitFor({ state: 'detached' });

  await service.script([
    { method: 'DELETE', path: '/shares/*', status: 500, body: 'down', contentType: 'text/plain', times: 1 },
  ]);
  await button('Stop sharing').click();
  await panel().locator('.share-link__danger').click();
  const alert = panel().getByRole('alert');
  await alert.waitFor();
  assert.equal(await alert.innerText(), "Tarrow's share service is having trouble (HTTP 500). Try again in a few minutes.");
  assert.ok(await panel().getByRole('textbox', { name: 'Link address' }).isVisible());

  const url = await panel().getByRole('textbox', { name: 'Link address' }).inputValue();
  await button('Stop sharing').click();
  await panel().locator('.share-link__danger').click();
  await button('Share link').waitFor();
  assert.equal(await alert.count(), 0);
  assert.equal(await service.sharePage(url), null, 'the link no longer opens');
  assert.equal((await program.invoke('share_status', { projectId: 'release-night-drive' })).link, null);
});

test('the phone prompt pairs a phone with its code and goes once the phone has opened Tarrow', { skip }, async () => {
  const prompt = panel().locator('.share-link__phone');
  await prompt.getByText('Keep your links, and the ones friends send you, on your phone.').waitFor();
  await prompt.getByRole('button', { name: 'Connect phone' }).click();
  const dialog = page.getByRole('dialog', { name: 'Connect your phone' });
  await dialog.waitFor();
  assert.ok(await dialog.getByRole('button', { name: 'Close' }).evaluate((el) => el === document.activeElement));
  const qr = dialog.getByRole('img', { name: 'Code that connects your phone' });
  await qr.waitFor();
  const src = await qr.getAttribute('src');
  assert.ok(src.startsWith('data:image/svg+xml;charset=utf-8,'), src.slice(0, 60));
  assert.match(decodeURIComponent(src.slice(src.indexOf(',') + 1)), /<svg [^>]*width="\d+"/);
  const code = await dialog.locator('.connect-phone__typed').innerText();
  // The code is typed at the phone app of the service in use, wherever that is.
  const host = new URL(service.url).host.replace(/[.]/g, '\\.');
  assert.match(await dialog.locator('.connect-phone__state').first().innerText(), new RegExp(`^Or type ${code} at ${host}\\. It works once and expires in 15 minutes\\.$`));
  await browser.shot(page, 'share-phone-code');

  await service.openPairing(code);
  await dialog.getByText('Connected. You can close this.').waitFor();
  // The code has been used: neither the picture nor the typed code stays.
  assert.equal(await qr.count(), 0);
  assert.equal(await dialog.locator('.connect-phone__typed').count(), 0);
  const phones = dialog.getByRole('list', { name: 'Connected phones' });
  assert.match(await phones.innerText(), /^Phone\s+last opened (\d{1,2} \w+|\w+ \d{1,2})\s+Disconnect$/);
  await browser.shot(page, 'share-phone-connected');
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.waitFor({ state: 'detached' });
  await prompt.waitFor({ state: 'detached' });
});

test('a pairing the service refuses shows its words in the dialog', { skip }, async () => {
  // The phone list answers no seen phone, so the prompt comes back.
  const [phone] = Object.keys((await service.state()).phones);
  await program.invoke('phone_disconnect', { id: phone });
  // The prompt asks on its own only when shown or when the dialog closes:
  // reopen the harness page to show it afresh.
  await page.reload();
  const prompt = panel().locator('.share-link__phone');
  await prompt.waitFor();
  await service.script([{ method: 'POST', path: '/phones', status: 429, body: { error: 'rate_limited', message: 'Too many codes. Wait a minute, then try again.' } }]);
  await prompt.getByRole('button', { name: 'Connect phone' }).click();
  const dialog = page.getByRole('dialog', { name: 'Connect your phone' });
  const alert = dialog.getByRole('alert');
  await alert.waitFor();
  assert.equal(await alert.innerText(), 'Too many codes. Wait a minute, then try again.');
  assert.equal(await dialog.getByText('Making a code…').count(), 0);
  await browser.shot(page, 'share-phone-refused');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
});
