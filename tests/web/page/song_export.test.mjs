// The song export dialog: its preview of what goes in and what stays out,
// ticking sets (a stale preview never enables the export), the save dialog,
// the export with its success message, and a failed export that keeps the
// dialog open.
import { after, before, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { clock, day, eventually, harnessDir, launch, settle, startShellServer } from './harness.mjs';

const song = '/Music/My Song Project/Song.als';
const song2 = '/Music/My Song Project/Versions/Song 2.als';

function previewOf(alsPaths) {
  const two = alsPaths.length > 1;
  const names = alsPaths.map((p) => (p === song ? 'Song.als' : 'Versions/Song 2.als'));
  return {
    projectName: 'My Song Project',
    sets: names,
    choices: [
      { path: song, name: 'Song.als', savedAtMs: clock.start - day, newest: true, chosen: true },
      { path: song2, name: 'Versions/Song 2.als', savedAtMs: clock.start - 3 * day, newest: false, chosen: two },
    ],
    files: [
      { name: 'take 1.wav', source: '/Music/My Song Project/Samples/Recorded/take 1.wav', zipPath: 'Samples/Recorded/take 1.wav', size: 1_048_576, inProject: true, kind: 'sample' },
      { name: 'kick.wav', source: '/Samples/Drums/kick.wav', zipPath: 'Samples/Imported/kick.wav', size: 524_288, inProject: false, kind: 'sample' },
      ...(two ? [{ name: 'Echo.amxd', source: '/M4L/Echo.amxd', zipPath: 'Samples/Imported/Echo.amxd', size: 2048, inProject: false, kind: 'device' }] : []),
    ],
    missing: [{ name: 'snare.wav', writtenPath: 'C:\\Samples\\snare.wav', sets: ['Song.als'] }],
    plugins: [{ name: 'Serum', format: 'VST3', tracks: ['Bass', 'Lead'], presets: ['Init'], sets: names }],
    racks: [{ name: 'Drums', tracks: ['Drums'], devices: [{ name: 'Kick', kind: 'native' }, { name: 'OTT', kind: 'plugin' }], sets: ['Song.als'] }],
    staysOut: {
      otherSets: two ? [] : ['Versions/Song 2.als'],
      unusedAudio: ['Bounce 1.wav', 'Bounce 2.wav', 'Mixdown.wav', 'Samples/Recorded/a.wav', 'Samples/Recorded/b.wav', 'Samples/Recorded/c.wav', 'Samples/Recorded/d.wav'],
      backups: 3,
      truncated: false,
    },
    totalBytes: two ? 1_574_912 : 1_572_864,
    openInLive: 'Song.als',
  };
}

// Each call can be held back by a test: `hold.preview` / `hold.export` are
// set to a promise the handler waits for.
const hold = {};
let exportAnswer;
const commands = {
  preview_song_export: async ({ alsPaths }) => {
    const wait = hold.preview;
    if (wait) await wait;
    return { ok: previewOf(alsPaths) };
  },
  'plugin:dialog|save': () => ({ ok: '/Exports/My Song Project.zip' }),
  export_song: async () => {
    if (hold.export) await hold.export;
    return exportAnswer;
  },
};

function deferred() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}

let server;
let browser;
let page;

const dialog = () => page.getByRole('dialog', { name: 'Export My Song Project' });
const primary = () => dialog().locator('.ui-button--primary');
const calls = (cmd) => server.calls.filter((c) => c.cmd === cmd);

async function openDialog() {
  await page.goto(server.url);
  await page.goto(`${server.origin}/songExport.html?set=${encodeURIComponent(song)}`);
  await page.getByRole('button', { name: 'Export Song.als to share' }).click();
  await dialog().waitFor();
  await dialog().getByText('Sets to export').waitFor();
}

before(async () => {
  server = await startShellServer(harnessDir(), commands);
  browser = await launch();
  page = await browser.page();
});

beforeEach(() => {
  delete hold.preview;
  delete hold.export;
  exportAnswer = { ok: { zipPath: '/Exports/My Song Project.zip', setCount: 1, fileCount: 2, totalBytes: 1_572_864 } };
  server.calls.length = 0;
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('the preview shows what goes in, what is missing and what stays out', async () => {
  await openDialog();
  const d = dialog();
  assert.deepEqual(calls('preview_song_export').map((c) => c.args), [{ alsPaths: [song] }]);
  assert.ok(await d.getByText('Song.als is open in Live').isVisible());
  assert.ok(await d.getByText('1 file this set plays is missing on this computer').isVisible());
  assert.ok(await d.getByText('2 MB').isVisible());
  assert.ok(await d.getByText('1 from this project, 1 from elsewhere on your drive').isVisible());
  assert.ok(await d.getByText('A sample two sets share goes in once. The 3 backups in the Backup folder aren\'t offered.').isVisible());
  assert.ok(await d.getByText('Audio no chosen set plays (7)').isVisible());
  assert.ok(await d.getByText('2 more').isVisible());
  assert.equal(await d.getByText('Samples/Recorded/c.wav').isVisible(), false);
  assert.ok(await d.getByText('OTT (plugin)').isVisible());
  assert.equal(await primary().innerText(), 'Export without them…');
  assert.equal(await primary().isEnabled(), true);
  // The only ticked set cannot be unticked.
  const only = d.getByRole('checkbox', { name: /^Song\.als/ });
  assert.equal(await only.isChecked(), true);
  assert.equal(await only.isDisabled(), true);
  await settle(page);
  await browser.shot(page, 'song-export-preview');
});

test('ticking a set asks again, and the export waits for the newer answer', async () => {
  await openDialog();
  const gate = deferred();
  hold.preview = gate.promise;
  await dialog().getByRole('checkbox', { name: /^Versions\/Song 2\.als/ }).check();
  await dialog().getByText('Updating…').waitFor();
  assert.equal(await primary().isDisabled(), true);
  await browser.shot(page, 'song-export-updating');
  delete hold.preview;
  gate.resolve();
  await dialog().getByText('Samples they play').waitFor();
  assert.deepEqual(calls('preview_song_export').at(-1).args, { alsPaths: [song, song2] });
  assert.ok(await dialog().getByText('1 file these sets play is missing on this computer').isVisible());
  assert.ok(await dialog().getByText('snare.wav in Song.als').isVisible());
  assert.equal(await primary().isEnabled(), true);
  await page.keyboard.press('Escape');
  await dialog().waitFor({ state: 'detached' });
});

test('exporting saves where the producer chose and reports the checked files', async () => {
  await openDialog();
  const gate = deferred();
  hold.export = gate.promise;
  await primary().click();
  await dialog().getByText('Exporting and checking every file…').waitFor();
  assert.equal(await dialog().getByRole('button', { name: 'Cancel' }).isDisabled(), true);
  // The dialog cannot be closed while it exports.
  await page.keyboard.press('Escape');
  assert.equal(await dialog().isVisible(), true);
  await browser.shot(page, 'song-export-exporting');
  gate.resolve();
  await dialog().waitFor({ state: 'detached' });
  await eventually(async () =>
    assert.equal(
      await page.getByTestId('notice').innerText(),
      'Exported Song.als with 2 files. Every file was checked against the original.',
    ),
  );
  assert.deepEqual(calls('plugin:dialog|save').at(-1).args, {
    options: { defaultPath: 'My Song Project.zip', filters: [{ name: 'Zip', extensions: ['zip'] }] },
  });
  assert.deepEqual(calls('export_song').at(-1).args, {
    alsPaths: [song],
    outputPath: '/Exports/My Song Project.zip',
    allowMissing: true,
  });
});

test('a failed export keeps the dialog open with its notice', async () => {
  exportAnswer = {
    error: '[SONG_EXPORT_WRITE] Exporting the song “My Song Project.zip”: The export failed its check: Song.als in the zip isn\'t the one Tarrow wrote. Nothing was saved.',
  };
  await openDialog();
  await primary().click();
  const notice = dialog().getByRole('alert');
  await notice.waitFor();
  assert.ok(await notice.getByText("Couldn't export this song").isVisible());
  assert.equal(await primary().isEnabled(), true);
  await notice.scrollIntoViewIfNeeded();
  await settle(page);
  await browser.shot(page, 'song-export-failed');
});
