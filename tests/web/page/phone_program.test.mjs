// The settings' phone section inside the real tarrow-studio, pointed at the
// share service of this machine: a code made on request, the phone opening
// its link, a new code, disconnecting (refused, then done), and a withdrawn
// share token.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, launch, programSkip, shareSkip, startProgram, startShareService } from './share.mjs';

const skip = programSkip || shareSkip;

let service;
let program;
let browser;
let page;

const section = () => page.locator('.connect-phone--settings');
const qr = () => section().getByRole('img', { name: 'Code that connects your phone' });
const typed = () => section().locator('.connect-phone__typed');
const phones = () => section().getByRole('list', { name: 'Connected phones' });

before(async () => {
  if (skip) return;
  service = await startShareService();
  program = await startProgram({ env: { TARROW_SHARE_URL: service.url } });
  browser = await launch();
  page = await browser.page();
  await page.goto(program.url);
  await page.locator('.tarrow-surface-stage').waitFor();
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await page.getByRole('tab', { name: 'Phone', exact: true }).click();
  await page.getByRole('heading', { name: 'Tarrow on your phone' }).waitFor();
});

after(async () => {
  await browser?.close();
  await program?.remove();
  await service?.close();
});

test('before any code the section shows the steps and asks the service nothing', { skip }, async () => {
  await section().getByText('Put it on your home screen').waitFor();
  for (const step of ['In Safari, tap the Share button (the square with an arrow).', 'Tap Add to Home screen, then Install.']) {
    assert.ok(await section().getByText(step).isVisible(), step);
  }
  assert.equal(await qr().count(), 0);
  assert.equal(await phones().count(), 0);
  // No share token yet: listing the phones is answered without a request.
  assert.deepEqual(await service.requests(), []);
  await browser.shot(page, 'phone-settings-start');
});

test('a code is made, the phone opens its link, and the section says it is connected', { skip }, async () => {
  await section().getByRole('button', { name: 'Connect a phone' }).click();
  await qr().waitFor();
  const code = await typed().innerText();
  assert.match(code, /^\S+$/);
  await browser.shot(page, 'phone-settings-code');
  const sent = await service.requests();
  assert.deepEqual(
    sent.map((r) => `${r.method} ${r.path}`).filter((r) => !r.startsWith('GET /phones')),
    ['POST /tokens', 'POST /phones'],
  );
  assert.equal(sent.find((r) => r.method === 'POST' && r.path === '/phones').body, '{"label":null}');

  await service.openPairing(code);
  await section().getByText('Connected. You can close this.').waitFor();
  assert.equal(await typed().count(), 0);
  // the phones listed again once it has opened its link
  await eventually(async () => assert.match(await phones().innerText(), /^Phone\s+last opened (\d{1,2} \w+|\w+ \d{1,2})\s+Disconnect$/));
  await browser.shot(page, 'phone-settings-connected');
});

test('a new code starts afresh and keeps listing the connected phone', { skip }, async () => {
  const first = Object.values((await service.state()).phones).map((p) => p.code);
  await section().getByRole('button', { name: 'Make a new code' }).click();
  await qr().waitFor();
  const code = await typed().innerText();
  assert.ok(!first.includes(code), `${code} is new`);
  await phones().waitFor();
  assert.equal(await phones().getByRole('listitem').count(), 1, 'the new phone has not opened Tarrow yet');
});

test('a refused disconnect shows why and keeps the phone; the next one removes it', { skip }, async () => {
  await service.script([{ method: 'DELETE', path: '/phones/*', status: 500, body: 'down', contentType: 'text/plain' }]);
  await phones().getByRole('button', { name: 'Disconnect' }).click();
  const alert = section().getByRole('alert');
  await alert.waitFor();
  assert.equal(await alert.innerText(), "Tarrow's share service is having trouble (HTTP 500). Try again in a few minutes.");
  assert.equal(await phones().getByRole('listitem').count(), 1);
  await browser.shot(page, 'phone-settings-refused');

  await phones().getByRole('button', { name: 'Disconnect' }).click();
  await phones().waitFor({ state: 'detached' });
  const seen = Object.values((await service.state()).phones).filter((p) => p.lastSeenAt !== null);
  assert.deepEqual(seen, []);
});

test('a withdrawn share token shows the service\'s words, and the next code works again', { skip }, async () => {
  // The panels list the phones beside asking for a code (the waiting one
  // every 3 s). Those lists are answered by the script before the token is
  // withdrawn, so it is the code's request that meets the withdrawn token,
  // whichever reaches the service first.
  await service.script([{ method: 'GET', path: '/phones', times: 50, body: { phones: [] } }]);
  const { tokens } = await service.state();
  await fetch(`${service.url}/_control/tokens/${tokens[0]}/revoke`, { method: 'POST' });
  await section().getByRole('button', { name: 'Make a new code' }).click();
  const alert = section().getByRole('alert');
  await alert.waitFor();
  assert.equal(await alert.innerText(), 'This share token was withdrawn.');
  assert.equal(await qr().count(), 0);
  assert.equal(await section().getByText('Making a code…').count(), 0);

  // The withdrawn token was forgotten: the next press gets a new one.
  await section().getByRole('button', { name: 'Make a new code' }).click();
  await qr().waitFor();
  assert.equal(await alert.count(), 0);
  assert.equal((await service.state()).tokens.length, 2);
});
