// Report a problem inside the test shell: the window picture taken before
// the dialog draws, the report shown exactly as it is sent, removing the
// picture and the capture, sending, a failed send, copying, saving, and a
// copy of Tarrow without a report inbox; and the Report screen before any
// project.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { clock, distDir, eventually, launch, settingsCommands, startShellServer } from './harness.mjs';

const state = {
  inbox: true,
  snapshot: null,
  sendError: null,
  writeError: null,
  update: { error: 'Could not check for updates: error sending request for url' },
};
const native = { keepInTray: true, openWithAbleton: false };
const capture = {
  file_name: 'tarrow-capture-Late-night.jsonl',
  text: '{"kind":"tarrow.capture"}\n{"event_type":"parameter_changed"}\n',
  event_count: 1,
  events_dropped: 0,
};
// While a report is open the heartbeat stands still, from just after the
// report was opened: the report words its age from that moment, and a poll
// landing meanwhile with another heartbeat would change the text a test
// compares. (A heartbeat after the moment reads "0s ago".)
let heartbeatAt = null;
const commands = {
  is_onboarding_complete: () => ({ ok: true }),
  get_connection_status: () => ({
    ok: { connected: true, last_heartbeat_ms: heartbeatAt ?? clock.now(), last_message: 'heartbeat', bridge_version: '1.5.0', open_als_path: null },
  }),
  list_saved_sessions: () => ({ ok: [] }),
  list_projects: () => ({ ok: [] }),
  detect_bridge_install_targets: () => ({ ok: { installed_dir: null, script_version: '1.5.0', installed_script_version: null } }),
  organize_folder_summaries: () => ({ ok: [] }),
  ...settingsCommands(native),
  check_for_app_update: () => state.update,
  report_sending_available: () => ({ ok: state.inbox }),
  capture_report_snapshot: () => (state.snapshot ? { bytes: state.snapshot } : { error: 'Taking the screenshot took too long.' }),
  export_capture_bundle: () => ({ ok: capture }),
  get_diagnostic_facts: () => ({
    ok: { os: 'Debian GNU/Linux 12 (bookworm)', arch: 'x86_64', library_bytes: 2_450_000, backend_log: ['INFO opened ~/Music/Song.als'] },
  }),
  send_problem_report: () => (state.sendError ? { error: state.sendError } : { ok: null }),
  'plugin:dialog|save': () => ({ ok: '/home/nova/Desktop/report.txt' }),
  write_text_file: () => (state.writeError ? { error: state.writeError } : { ok: null }),
};

let server;
let browser;
let page;

const dialog = () => page.getByRole('dialog', { name: 'Report a problem' });
const contents = () => dialog().getByLabel('Report contents');
const callsOf = (cmd) => server.calls.filter((c) => c.cmd === cmd);
const status = () => dialog().getByRole('status');

async function openReport() {
  await page.getByRole('button', { name: 'Report a problem' }).click();
  await dialog().waitFor();
  heartbeatAt = clock.now();
  await contents().getByText('Last heartbeat: 0s ago').waitFor();
  await contents().getByText('BACKEND LOG (last 1 lines)').waitFor();
}

async function closeReport() {
  await page.keyboard.press('Escape');
  await dialog().waitFor({ state: 'detached' });
  heartbeatAt = null;
}

before(async () => {
  server = await startShellServer(distDir(), commands);
  browser = await launch();
  page = await browser.page();
  await page.goto(server.url);
  await page.locator('.tarrow-surface-stage').waitFor();
  // The window as it looks now is the picture the program would take.
  state.snapshot = await page.screenshot({ type: 'jpeg', quality: 70 });
  while (callsOf('check_for_app_update').length === 0) await new Promise((r) => setTimeout(r, 20));
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('the report shows what is sent, and sending carries the picture and the capture', async () => {
  await openReport();
  assert.equal(await dialog().getByText('1 problem recorded since Tarrow opened.').count(), 1);
  const shot = dialog().getByRole('img', { name: 'Screenshot of Tarrow when you opened this report' });
  await shot.waitFor();
  await eventually(async () => assert.equal(await shot.evaluate((img) => img.naturalWidth > 0), true));
  await dialog().getByText('What Tarrow recorded in your latest session: 1 event, so the team can replay').waitFor();
  await eventually(async () => assert.equal(await dialog().getByLabel('What were you doing when it went wrong?').evaluate((el) => el === document.activeElement), true));
  await eventually(async () => {
    const text = await contents().innerText();
    assert.match(text, /^TARROW STUDIO — PROBLEM REPORT\nGenerated: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\nProducer: \(no name given\)\nApp version: 1\.1\.1\nOS: Debian GNU\/Linux 12 \(bookworm\) · x86_64\nLibrary size: 2\.5 MB\nScreenshot: attached/);
    assert.match(text, /PROBLEMS RECORDED \(1\)\n\[\d\d:\d\d:\d\d\] Updates: Tarrow could not check for updates\.\n {4}Could not check for updates: error sending request for url/);
  });
  assert.match(await dialog().locator('.report__privacy').innerText(), /Send delivers exactly the text, screenshot and session capture above\./);
  await browser.shot(page, 'report-with-picture');

  await dialog().getByLabel('What were you doing when it went wrong?').fill('I pressed Check for updates');
  await dialog().getByRole('button', { name: 'Remove screenshot' }).click();
  await dialog().getByText('Screenshot removed. The report will be sent without it.').waitFor();
  await contents().getByText('Screenshot: attached').waitFor({ state: 'detached' });
  await dialog().getByText('This is everything the report contains', { exact: true }).waitFor();
  await dialog().getByRole('button', { name: 'Put screenshot back' }).click();
  await contents().getByText('Screenshot: attached').waitFor();
  await dialog().getByRole('button', { name: 'Remove capture' }).click();
  await dialog().getByText('Session capture removed. The report will be sent without it.').waitFor();
  await dialog().getByRole('button', { name: 'Put capture back' }).click();

  await dialog().getByRole('button', { name: 'Send report' }).click();
  await status().getByText("Report sent. Thank you — it's with the Tarrow team now.").waitFor();
  const sent = callsOf('send_problem_report').at(-1).args;
  assert.equal(sent.includeScreenshot, true);
  assert.deepEqual(sent.capture, { file_name: capture.file_name, text: capture.text });
  assert.equal(sent.report, await contents().innerText());
  assert.match(sent.fileName, /^tarrow-studio-report-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}\.txt$/);
  assert.equal(sent.summary.title, 'Tarrow could not check for updates. (latest problem; sent from Report a problem)');
  assert.equal(sent.summary.description, 'I pressed Check for updates');
  assert.deepEqual(
    sent.summary.fields.map((f) => f.name),
    ['Where', 'Tarrow', 'System', 'Ableton', 'Library', 'Technical detail', 'Capture'],
  );
  assert.equal(sent.summary.fields[3].value, 'Connected · script 1.5.0');
  assert.equal(await dialog().getByRole('button', { name: 'Sent' }).isDisabled(), true);
  assert.equal(await dialog().getByRole('button', { name: 'Remove screenshot' }).isDisabled(), true);
  assert.equal(await dialog().getByRole('button', { name: 'Copy report' }).isDisabled(), false);
  await browser.shot(page, 'report-sent');
  await closeReport();
});

test('a refused send keeps the report, and saving writes exactly its text', async () => {
  state.sendError = 'Error: The report inbox is having trouble (HTTP 503). Try again in a few minutes.';
  await openReport();
  await dialog().getByRole('button', { name: 'Send report' }).click();
  await status().getByText('The report inbox is having trouble (HTTP 503). Try again in a few minutes. Your report is still here.').waitFor();
  assert.equal(await dialog().getByRole('button', { name: 'Send report' }).isDisabled(), false);

  await dialog().getByRole('button', { name: 'Save as file…' }).click();
  await status().getByText('Report saved.').waitFor();
  const save = callsOf('plugin:dialog|save').at(-1).args.options;
  assert.equal(save.title, 'Save problem report');
  assert.deepEqual(save.filters, [{ name: 'Text', extensions: ['txt'] }]);
  assert.equal(callsOf('write_text_file').at(-1).args.contents, await contents().innerText());

  state.writeError = '[EXPORT_WRITE/PERMISSION_DENIED] Saving the file “report.txt”: Permission denied (os error 13)';
  await dialog().getByRole('button', { name: 'Save capture…' }).click();
  await status().getByText(/^Couldn't save the session capture\./).waitFor();
  assert.equal(callsOf('write_text_file').at(-1).args.contents, capture.text);
  await browser.shot(page, 'report-save-failed');
  state.writeError = null;
  state.sendError = null;

  await dialog().getByRole('button', { name: 'Clear recorded problems' }).click();
  await status().getByText('Recorded problems cleared.').waitFor();
  await dialog().getByText('Nothing has gone wrong since Tarrow opened, but you can still send a report.').waitFor();
  await closeReport();
});

test('without a report inbox nothing is pictured or sent, and copying comes first', async () => {
  state.inbox = false;
  const shots = callsOf('capture_report_snapshot').length;
  await openReport();
  assert.equal(callsOf('capture_report_snapshot').length, shots);
  // once the dialog knows there is no inbox
  await eventually(async () => {
    assert.match(await dialog().locator('.report__privacy').innerText(), /^Nothing is sent automatically\. .* Copy or save this, then send it however you like\.$/);
    assert.match(await dialog().locator('.ui-button--primary').innerText(), /Copy report/);
  });
  assert.equal(await dialog().getByRole('button', { name: 'Send report' }).count(), 0);
  assert.equal(await dialog().getByRole('img').count(), 0);
  // The capture can still be saved, never removed from a report nobody sends.
  assert.equal(await dialog().getByRole('button', { name: 'Remove capture' }).count(), 0);
  await browser.shot(page, 'report-no-inbox');
  await closeReport();
  state.inbox = true;
});

test('the Report screen without a project says so under its own eyebrow', async () => {
  await page.keyboard.press('Alt+3');
  const empty = page.locator('.tarrow-surface-stage[data-surface="recap"] .report-screen .ui-empty-state');
  await empty.getByText('No projects yet.').waitFor();
  assert.equal(await empty.locator('.eyebrow').textContent(), 'Report');
  await empty.getByRole('button', { name: 'Go to Projects' }).waitFor();
});
