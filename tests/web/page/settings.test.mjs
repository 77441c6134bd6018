// The settings panel inside the test shell: its reads on every opening, the
// tabs, the two native switches with their failures, the reminders, the
// version facts and their verdict, and the update row.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { clock, distDir, eventually, launch, settingsCommands, startShellServer, until } from './harness.mjs';

const live = { connected: false, bridgeVersion: null };
const install = { value: { installed_dir: '/home/nova/Music/Ableton/User Library/Remote Scripts/Tarrow', script_version: '1.5.0', installed_script_version: '1.5.0' } };
const native = { keepInTray: true, openWithAbleton: false };
const commands = {
  is_onboarding_complete: () => ({ ok: true }),
  get_connection_status: () => ({
    ok: {
      connected: live.connected,
      last_heartbeat_ms: live.connected ? clock.now() : null,
      last_message: live.connected ? 'heartbeat' : null,
      bridge_version: live.bridgeVersion,
      open_als_path: null,
    },
  }),
  list_saved_sessions: () => ({ ok: [] }),
  list_projects: () => ({ ok: [] }),
  detect_bridge_install_targets: () => ('error' in install.value ? install.value : { ok: install.value }),
  organize_folder_summaries: () => ({ ok: [] }),
  phone_list: () => ({ ok: [] }),
  phone_connect: () => ({ ok: { id: 'ph-1', code: 'P100001', pairUrl: 'https://share.example/pair/P100001', qrSvg: '<svg xmlns="http://www.w3.org/2000/svg" width="240" height="240"><rect width="240" height="240" fill="#ffffff"/></svg>' } }),
  ...settingsCommands(native),
};

let server;
let browser;
let page;

const panel = () => page.getByRole('dialog', { name: 'Settings' });
const tab = (name) => page.getByRole('tab', { name, exact: true });
const tabNames = () => page.getByRole('tab').allInnerTexts();
const callsOf = (cmd) => server.calls.filter((c) => c.cmd === cmd);
const verdict = () => page.locator('.settings-versions__verdict');
const row = (term) => page.locator('.settings-versions__row', { has: page.locator('dt', { hasText: term }) });

async function open() {
  await page.keyboard.press('Control+Comma');
  await panel().waitFor();
}

async function close() {
  await page.keyboard.press('Escape');
  await panel().waitFor({ state: 'detached' });
}

async function reopen() {
  await close();
  await open();
}

before(async () => {
  server = await startShellServer(distDir(), commands);
  browser = await launch();
  page = await browser.page();
  await page.goto(server.url);
  await page.locator('.tarrow-surface-stage').waitFor();
  // The frame asks once for the install targets when it enters; let that call
  // land before the panel's own reads are counted.
  while (!server.calls.some((c) => c.cmd === 'detect_bridge_install_targets')) await new Promise((r) => setTimeout(r, 20));
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('each opening reads the five facts, starts on Appearance and puts the focus on Close', async () => {
  const before = server.calls.length;
  await open();
  await tab('Opening and closing').waitFor();
  await eventually(() => {
    const read = server.calls.slice(before).map((c) => c.cmd);
    for (const cmd of ['get_open_with_ableton', 'get_keep_in_tray', 'detect_bridge_install_targets', 'get_bridge_metrics', 'plugin:app|version']) {
      assert.equal(read.filter((c) => c === cmd).length, 1, cmd);
    }
  });
  assert.deepEqual(await tabNames(), ['Appearance', 'Language', 'Achievements', 'Opening and closing', 'Reminders', 'Phone', "What's running", 'Shortcuts', 'Tour of Tarrow']);
  assert.equal(await tab('Appearance').getAttribute('aria-selected'), 'true');
  await eventually(async () => assert.equal(await page.getByRole('button', { name: 'Close settings' }).evaluate((el) => el === document.activeElement), true));
  assert.equal(await page.getByRole('button', { name: 'Close settings' }).getAttribute('title'), 'Close settings · Esc');
  assert.equal(await page.locator('.tarrow-app').getAttribute('aria-hidden'), 'true');
  // only the current section is drawn
  assert.equal(await page.getByRole('tabpanel').count(), 1);
  assert.equal(await page.getByRole('tabpanel').getAttribute('id'), 'settings-appearance');

  await tab('Shortcuts').click();
  await reopen();
  assert.equal(await tab('Appearance').getAttribute('aria-selected'), 'true');
  // The panel asks again once it is drawn; wait for that ask to land.
  while (callsOf('get_keep_in_tray').length < 2) await new Promise((r) => setTimeout(r, 20));
  assert.equal(callsOf('get_keep_in_tray').length, 2);
});

test('the tab list moves with Up, Down, Home and End, wrapping, and ignores Left and Right', async () => {
  await tab('Appearance').focus();
  const selected = (name) => eventually(async () => assert.equal(await tab(name).getAttribute('aria-selected'), 'true'));
  await page.keyboard.press('ArrowUp');
  await selected('Tour of Tarrow');
  await eventually(async () => assert.equal(await tab('Tour of Tarrow').evaluate((el) => el === document.activeElement), true));
  await page.getByRole('heading', { name: 'Tour of Tarrow', level: 2 }).waitFor();
  await page.keyboard.press('ArrowUp');
  await selected('Shortcuts');
  await page.getByRole('heading', { name: 'Shortcuts', level: 2 }).waitFor();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await selected('Appearance');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await tab('Appearance').getAttribute('aria-selected'), 'true');
  await page.keyboard.press('End');
  await selected('Tour of Tarrow');
  assert.deepEqual(await page.getByRole('tab').evaluateAll((els) => els.map((e) => e.tabIndex)), [-1, -1, -1, -1, -1, -1, -1, -1, 0]);
  await page.keyboard.press('ArrowUp');
  await page.getByRole('heading', { name: 'Shortcuts', level: 2 }).waitFor();
  const shortcuts = await page.locator('.settings-shortcuts li').evaluateAll((els) =>
    els.map((li) => `${li.firstElementChild.textContent}=${li.querySelector('[role="group"]').getAttribute('aria-label')}`),
  );
  assert.deepEqual(shortcuts, [
    'Projects=Alt 1', 'Changelog=Alt 2', 'Report=Alt 3', 'Most Used=Alt 4', 'Organizer=Alt 5',
    'Planner=Alt 6', 'Notes=Alt 7', 'Key & BPM=Alt 8', 'Calculator=Alt 9', 'Settings=Ctrl ,',
  ]);
  await page.keyboard.press('Home');
  await selected('Appearance');
});

test('the native switches call their commands and go back to their value when the command fails', async () => {
  await tab('Opening and closing').click();
  const tray = page.getByRole('switch', { name: 'Keep running in the tray when closed' });
  const ableton = page.getByRole('switch', { name: 'Open Tarrow when Ableton starts' });
  const settled = (control, expected) => until(async () => (await control.isChecked()) === expected, { what: `the switch to show ${expected}` });
  // Each switch turns at once; its command reaches the shell a moment later.
  const nextCall = async (cmd, act) => {
    const seen = callsOf(cmd).length;
    await act();
    await until(() => callsOf(cmd).length > seen, { what: cmd });
    return callsOf(cmd).at(-1).args;
  };
  // as the panel read them
  await settled(tray, true);
  await settled(ableton, false);

  assert.deepEqual(await nextCall('set_open_with_ableton', () => ableton.check()), { enabled: true });
  assert.equal(native.openWithAbleton, true);

  native.setKeepInTrayError = '[TRAY_SETTING/PERMISSION_DENIED] Saving the tray setting: Permission denied (os error 13)';
  assert.deepEqual(await nextCall('set_keep_in_tray', () => tray.click()), { enabled: false });
  await settled(tray, true);
  assert.equal(native.keepInTray, true);
  // the native error text is not shown
  assert.equal(await page.getByText('Permission denied').count(), 0);
  await browser.shot(page, 'settings-opening-and-closing');

  native.setKeepInTrayError = undefined;
  native.setOpenWithAbletonError = 'The launch setting could not be saved.';
  assert.deepEqual(await nextCall('set_open_with_ableton', () => ableton.click()), { enabled: false });
  await settled(ableton, true);
  assert.equal(native.openWithAbleton, true);
  native.setOpenWithAbletonError = undefined;
  assert.deepEqual(await nextCall('set_open_with_ableton', () => ableton.uncheck()), { enabled: false });
  await until(() => native.openWithAbleton === false, { what: 'the launch setting to be stored' });
});

test('the reminder note follows keep-in-tray, and a failed read leaves only the other switch', async () => {
  await tab('Opening and closing').click();
  await page.getByRole('switch', { name: 'Keep running in the tray when closed' }).uncheck();
  await tab('Reminders').click();
  const note = page.getByText('To stop all reminders, quit Tarrow from the tray.');
  await page.getByRole('heading', { name: 'Reminders', level: 2 }).waitFor();
  await eventually(async () => assert.equal(await note.count(), 0));
  await tab('Opening and closing').click();
  await page.getByRole('switch', { name: 'Keep running in the tray when closed' }).check();
  await tab('Reminders').click();
  await note.waitFor();

  native.keepInTray = { error: 'The tray setting could not be read.' };
  await reopen();
  await tab('Opening and closing').click();
  await page.getByRole('switch', { name: 'Keep running in the tray when closed' }).waitFor({ state: 'detached' });
  await page.getByRole('switch', { name: 'Open Tarrow when Ableton starts' }).waitFor();
  await tab('Reminders').click();
  await note.waitFor();

  native.openWithAbleton = 'yes';
  await reopen();
  await page.waitForFunction(() => ![...document.querySelectorAll('[role="tab"]')].some((t) => t.textContent === 'Opening and closing'));
  assert.deepEqual(await tabNames(), ['Appearance', 'Language', 'Achievements', 'Reminders', 'Phone', "What's running", 'Shortcuts', 'Tour of Tarrow']);
  native.keepInTray = true;
  native.openWithAbleton = false;
  await reopen();
  await tab('Opening and closing').waitFor();
});

test('the daily reminder turns on with the notification permission and sends a test', async () => {
  await tab('Reminders').click();
  const daily = page.getByRole('switch', { name: 'Enable daily studio plan reminder' });
  const time = page.getByLabel('Reminder time');
  const send = page.getByRole('button', { name: 'Send test' });
  await eventually(async () => {
    assert.equal(await time.isDisabled(), true);
    assert.equal(await send.isDisabled(), true);
    assert.match(await page.locator('.settings-row', { has: time }).getAttribute('class'), /is-disabled/);
  });

  // the switch follows the page root's answer, which waits for the permission
  await daily.click();
  await page.getByText('Daily studio plan is on.').waitFor();
  assert.equal(await daily.isChecked(), true);
  assert.equal(await time.isDisabled(), false);
  await eventually(async () => assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('tarrow-studio.daily-plan-reminder'))), { enabled: true, time: '09:00' }));

  await time.fill('08:30');
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('tarrow-studio.daily-plan-reminder')).time === '08:30');
  await eventually(async () => assert.equal(await page.getByText('Daily studio plan is on.').count(), 0));

  await send.click();
  await page.getByText('Test notification sent.').waitFor();
  assert.deepEqual(native.notifications.at(-1), { title: 'Your studio plan is clear', body: 'No scheduled tasks or releases for today.' });

  native.notificationError = 'Notifications are off for Tarrow.';
  await send.click();
  await page.getByText("The desktop's notifications are unavailable or were not allowed.").waitFor();
  native.notificationError = undefined;

  await daily.click();
  await page.getByText('Daily studio plan is off.').waitFor();
  assert.equal(await daily.isChecked(), false);
  await browser.shot(page, 'settings-reminders');
});

test('without the notification permission the reminders stay off and say why', async () => {
  // the webview has decided: notifications are denied for the page
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('Browser.setPermission', { permission: { name: 'notifications' }, setting: 'denied', origin: server.origin });
  native.notificationsGranted = false;
  await tab('Reminders').click();
  const daily = page.getByRole('switch', { name: 'Enable daily studio plan reminder' });
  await daily.click();
  await page.getByText("The desktop's notifications are unavailable or were not allowed.").waitFor();
  assert.equal(await daily.isChecked(), false);
  const save = page.getByRole('switch', { name: 'Remind me to save unsaved work' });
  await save.click();
  await page.waitForFunction(() => localStorage.getItem('tarrow-studio.save-reminder') === null);
  assert.equal(await save.isChecked(), false);
  native.notificationsGranted = true;
  await cdp.send('Browser.setPermission', { permission: { name: 'notifications' }, setting: 'prompt', origin: server.origin });
  await save.click();
  await page.waitForFunction(() => localStorage.getItem('tarrow-studio.save-reminder') === 'true');
  assert.equal(await save.isChecked(), true);
  await save.click();
  await page.waitForFunction(() => localStorage.getItem('tarrow-studio.save-reminder') === 'false');
});

test('the achievements switch is stored as "true" or "false"', async () => {
  await tab('Achievements').click();
  const show = page.getByRole('switch', { name: 'Show achievements' });
  const storedAs = (value) => eventually(async () => assert.equal(await page.evaluate(() => localStorage.getItem('tarrow-studio.achievements.enabled')), value));
  assert.equal(await show.isChecked(), true);
  await show.uncheck();
  await storedAs('false');
  await show.check();
  await storedAs('true');
});

test('what is running: the versions, the mismatch mark and each verdict', async () => {
  await tab("What's running").click();
  await row('Tarrow app').getByText('1.1.1').waitFor();
  await eventually(async () => {
    assert.equal(await verdict().locator('strong').innerText(), "Ableton isn't talking to Tarrow");
    assert.match(await verdict().getAttribute('class'), /settings-versions__verdict--action/);
    assert.equal(await row('Script running').locator('dd').innerText(), 'unknown');
    assert.equal(await row('Installed at').getAttribute('title'), '/home/nova/Music/Ableton/User Library/Remote Scripts/Tarrow');
  });

  live.connected = true;
  live.bridgeVersion = '1.4.0';
  await page.waitForFunction(() => document.querySelector('.settings-versions__verdict strong')?.textContent === 'Restart Ableton');
  await eventually(async () => {
    assert.match(await row('Script running').getAttribute('class'), /is-mismatch/);
    assert.equal(
      await verdict().locator('p').innerText(),
      'Ableton is still running script v1.4.0. This build ships v1.5.0 and has already written it to disk — Live only reads that folder when it starts.',
    );
  });

  install.value = { installed_dir: 'C:\\Users/Nova/Music/Ableton/User Library\\Remote Scripts/Tarrow', script_version: '1.5.0', installed_script_version: '1.4.0' };
  await reopen();
  await tab("What's running").click();
  await page.waitForFunction(() => document.querySelector('.settings-versions__verdict strong')?.textContent === "The script in Live's folder is out of date");
  await eventually(async () => {
    assert.equal(await row('Installed at').locator('dd').innerText(), 'C:\\Users\\Nova\\Music\\Ableton\\User Library\\Remote Scripts\\Tarrow');
    assert.match(await verdict().locator('p').innerText(), /the copy there is v1\.4\.0, not v1\.5\.0\./);
  });
  await browser.shot(page, 'settings-running-out-of-date');

  native.metrics = { capture_port_conflict: true };
  await reopen();
  await tab("What's running").click();
  await page.waitForFunction(() => document.querySelector('.settings-versions__verdict strong')?.textContent === 'Another Tarrow has the capture port');
  native.metrics = undefined;

  live.bridgeVersion = null;
  install.value = { installed_dir: '/remote', script_version: '1.5.0', installed_script_version: '1.5.0' };
  await reopen();
  await tab("What's running").click();
  await page.waitForFunction(() => document.querySelector('.settings-versions__verdict strong')?.textContent === 'Connected');
  await eventually(async () => {
    assert.doesNotMatch(await row('Script running').getAttribute('class'), /is-mismatch/);
    assert.match(await verdict().getAttribute('class'), /settings-versions__verdict--ready/);
  });

  live.bridgeVersion = '1.5.0';
  await page.waitForFunction(() => document.querySelector('.settings-versions__verdict strong')?.textContent === 'Script matches');

  // failed reads show "unknown"
  install.value = { error: 'The User Library could not be read.' };
  native.appVersion = { error: 'no version' };
  live.connected = false;
  await reopen();
  await tab("What's running").click();
  await page.waitForFunction(() => document.querySelector('.settings-versions__verdict strong')?.textContent === 'No script installed yet');
  await eventually(async () => {
    for (const term of ['Tarrow app', 'Script shipped', 'Script running', 'Installed at']) {
      assert.equal(await row(term).locator('dd').innerText(), 'unknown', term);
    }
  });
  native.appVersion = undefined;
  install.value = { installed_dir: '/remote', script_version: '1.5.0', installed_script_version: '1.5.0' };
});

test('the update row checks on request and shows its answer or its failure', async () => {
  await tab("What's running").click();
  await page.getByText('Tarrow also checks each time it starts.').waitFor();
  await page.getByRole('button', { name: 'Check for updates' }).click();
  await page.getByText('Tarrow is up to date.').waitFor();
  assert.deepEqual(callsOf('check_for_app_update').at(-1).args, { manual: true });

  native.update = { error: 'error sending request for url (https://updates.example/latest.json)' };
  await page.getByRole('button', { name: 'Check for updates' }).click();
  const answer = page.locator('.settings-update__answer');
  await answer.getByText("Tarrow couldn't reach the update server.", { exact: false }).waitFor();
  assert.match(await answer.getAttribute('class'), /is-error/);

  native.update = { current_version: '1.1.1', available: true, version: '1.2.0', notes: null, published_at: null, checked: true };
  await page.getByRole('button', { name: 'Check for updates' }).click();
  await page.getByText('Version 1.2.0 is ready — see the update card.').waitFor();
  assert.doesNotMatch(await answer.getAttribute('class'), /is-error/);
  native.update = undefined;
});

test('the phone section starts with "Connect a phone" and then offers a new code', async () => {
  await tab('Phone').click();
  await page.getByRole('heading', { name: 'Tarrow on your phone' }).waitFor();
  await page.getByText('Put it on your home screen').waitFor();
  assert.equal(await page.getByRole('img', { name: 'Code that connects your phone' }).count(), 0, 'no code before the first press');
  await page.getByRole('button', { name: 'Connect a phone' }).click();
  await page.getByRole('button', { name: 'Make a new code' }).waitFor();
  await page.getByRole('img', { name: 'Code that connects your phone' }).waitFor();
  await eventually(async () => assert.match(await page.locator('.connect-phone__state').first().innerText(), /^Or type P100001 at share\.example\. /));
});

test('another language re-renders the whole panel at once', async () => {
  await tab('Language').click();
  await page.getByRole('combobox', { name: 'Interface language' }).selectOption('es');
  await page.getByRole('heading', { name: 'Ajustes', level: 1 }).waitFor();
  assert.deepEqual(await tabNames(), ['Apariencia', 'Idioma', 'Logros', 'Apertura y cierre', 'Recordatorios', 'Teléfono', 'En ejecución', 'Atajos', 'Recorrido por Tarrow']);
  assert.equal(await page.getByRole('button', { name: 'Cerrar ajustes' }).getAttribute('title'), 'Cerrar ajustes · Esc');
  await page.getByRole('tab', { name: 'En ejecución' }).click();
  await page.getByText('Tarrow y su script de Ableton deben coincidir.').waitFor();
  await page.getByRole('tab', { name: 'Idioma' }).click();
  await page.getByRole('combobox', { name: 'Idioma de la interfaz' }).selectOption('en');
  await page.getByRole('heading', { name: 'Settings', level: 1 }).waitFor();
});

test('Escape closes the panel once and the frame comes back', async () => {
  await page.keyboard.press('Escape');
  await panel().waitFor({ state: 'detached' });
  await eventually(async () => assert.equal(await page.locator('.tarrow-app').getAttribute('aria-hidden'), null));
  await page.keyboard.press('Escape');
  assert.equal(await panel().count(), 0);
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await panel().waitFor();
  await page.getByRole('button', { name: 'Close settings' }).click();
  await panel().waitFor({ state: 'detached' });
});
