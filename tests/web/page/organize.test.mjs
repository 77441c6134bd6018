// The organize dialog and the Projects-screen notices over the test shell's
// transport, with the organizer's commands answered by this file: the walk
// from the explanation to a run whose progress arrives as events, a stop
// after the first project and the undo; split mode's own words; and the
// notices' undo, dismissal and clean-up of an interrupted run.
import { after, before, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { harnessDir, launch, startShellServer } from './harness.mjs';

const loose = '/Music/Loose';
const set = (name, backups = []) => ({ name, main: `${loose}/${name}.als`, backups: backups.map((b) => `${loose}/Backup/${b}.als`) });
const candidates = [
  { name: 'Morning', sets: [set('Morning')] },
  { name: 'Night Drive', sets: [set('Night Drive', ['Night Drive [2024-01-01 101010]']), set('night drive copy'), set('Night Drive v2')] },
  { name: 'Sunrise', sets: [set('Sunrise')] },
];

function planFor(songs, destination) {
  const dest = destination ?? loose;
  const projects = songs.map((s) => ({
    name: `${s.name} Project`,
    folder: `${dest}/${s.name} Project`,
    sets: s.sets.map((p) => ({ from: p, to: `${dest}/${s.name} Project/${p.split('/').pop()}`, isBackup: false, missing: [] })),
    files: [
      { from: `${loose}/Samples/kick.wav`, to: `${dest}/${s.name} Project/Samples/kick.wav`, action: 'copy', bytes: 2_000_000 },
      { from: `${loose}/Samples/${s.name}.wav`, to: `${dest}/${s.name} Project/Samples/${s.name}.wav`, action: 'move', bytes: 3_000_000 },
    ],
  }));
  const sets = projects.reduce((n, p) => n + p.sets.length, 0);
  return {
    source: loose,
    destination: dest,
    sourceIsLoose: true,
    projects,
    deleteAfter: [`${loose}/Samples/kick.wav`],
    problems: [],
    copyOnlyReason: null,
    movesNeedSpace: false,
    totals: {
      projects: projects.length, sets, backups: 0, filesMoved: projects.length, filesCopied: projects.length,
      bytesMoved: 3_000_000 * projects.length, bytesCopied: 2_000_000 * projects.length, setsWithMissing: 0,
      missingReferences: 0, bytesSets: 100_000 * sets,
    },
  };
}

const state = {};
let waitingRun = null;
const commands = {
  list_organize_candidates: ({ path }) => ({ ok: path === loose || path.endsWith('Night Drive Project') ? state.candidates : [] }),
  plan_organize_projects: ({ songs, destination }) => {
    state.planned = songs;
    return { ok: { planId: 'plan-1', plan: planFor(songs, destination) } };
  },
  run_organize: (args) => {
    state.runArgs = args;
    return new Promise((resolve) => (waitingRun = resolve));
  },
  cancel_organize: () => {
    state.cancelled = true;
    return { ok: null };
  },
  undo_organize: ({ runId }) => {
    state.undone = runId;
    return { ok: state.undoAnswer };
  },
  latest_organize_run: () => ({ ok: state.latest }),
  interrupted_organize_runs: () => ({ ok: state.interrupted }),
  recover_organize_run: ({ runId }) => {
    state.recovered = runId;
    state.interrupted = [];
    return { ok: [] };
  },
  list_set_samples: ({ projectId, alsPath }) => {
    state.soundsAsked = [...(state.soundsAsked ?? []), [projectId, alsPath]];
    return { ok: [{ name: 'pad.wav', path: `${loose}/Shared Samples/pad.wav` }, { name: 'kick.wav', path: '/Splice/kick.wav' }] };
  },
  'plugin:opener|reveal_item_in_dir': () => ({ ok: null }),
};

let server;
let browser;
let page;
const dialog = () => page.locator('.organize-dialog');
const title = () => dialog().locator('h2');

async function open(query = '') {
  await page.goto(server.url);
  await page.goto(`${server.origin}/organize.html${query}`);
  await page.getByRole('button', { name: 'Split', exact: true }).click();
  await dialog().waitFor();
}

before(async () => {
  server = await startShellServer(harnessDir(), commands);
  browser = await launch();
  page = await browser.page();
});

beforeEach(() => {
  for (const k of Object.keys(state)) delete state[k];
  state.candidates = candidates;
  state.latest = null;
  state.interrupted = [];
  state.undoAnswer = { restored: ['Night Drive Project'], kept: [], unrestored: [], restoredBeside: [] };
  waitingRun = null;
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('organize mode walks from the explanation to a stopped run and its undo', async () => {
  await open('?project=p-loose');
  await title().filter({ hasText: 'Give each song its own project' }).waitFor();
  // The diagram draws the folders the first songs' sounds are really in.
  const now = dialog().locator('.organize-tree', { hasText: 'Now' });
  const after = dialog().locator('.organize-tree', { hasText: 'After' });
  await after.getByText('Shared Samples/').first().waitFor();
  assert.match(await now.innerText(), /Shared Samples\/ shared by every set/);
  assert.match(await after.innerText(), /Morning Project\/\s*Ableton Project Info\/\s*Shared Samples\/ this song’s sounds\s*Samples\/\s*Morning\.als/);
  assert.ok(state.soundsAsked.every(([id]) => id === 'p-loose'));
  const explain = await dialog().innerText();
  assert.match(explain, /Ableton keeps each song in its own project folder\. Tarrow can file these loose sets that way, like File → Collect All and Save\./);
  assert.match(explain, /The sets you pick move into project folders in Loose\. You can pick another folder before anything moves\./);
  assert.match(explain, /Close Ableton first\. Tarrow won’t start while a set you pick is open in Live\./);
  await browser.shot(page, 'organize-explain');

  await dialog().getByRole('button', { name: 'Choose songs' }).click();
  await title().filter({ hasText: 'Choose the songs to organize' }).waitFor();
  // Nothing starts ticked: the producer picks what moves.
  await dialog().getByText('0 of 3 songs selected · 0 sets of 5').waitFor();
  assert.equal(await dialog().getByRole('button', { name: 'Review songs' }).isDisabled(), true);
  await dialog().getByRole('button', { name: 'Select all' }).click();
  await dialog().getByText('3 of 3 songs selected · 5 sets of 5').waitFor();
  await dialog().getByRole('button', { name: 'Clear' }).click();
  await dialog().getByText('0 of 3 songs selected · 0 sets of 5').waitFor();
  // A song's name ticks it, and unticks it again.
  const sunrise = dialog().locator('.organize-song__name', { hasText: /^Sunrise$/ });
  await sunrise.click();
  await dialog().getByText('1 of 3 songs selected · 1 set of 5').waitFor();
  await sunrise.click();
  await dialog().getByText('0 of 3 songs selected · 0 sets of 5').waitFor();
  // One set of a song with three plans a project named after that set.
  await dialog().getByRole('checkbox', { name: 'Night Drive v2.als' }).check();
  await dialog().getByRole('checkbox', { name: /^Morning/ }).check();
  await dialog().getByText('2 of 3 songs selected · 2 sets of 5').waitFor();
  await dialog().getByRole('searchbox').fill('zzz');
  await dialog().getByText('Nothing matches “zzz”.').waitFor();
  await dialog().getByRole('searchbox').fill('');
  await browser.shot(page, 'organize-choose');

  await dialog().getByRole('button', { name: 'Review 2 songs' }).click();
  await title().filter({ hasText: 'Review the plan' }).waitFor();
  await dialog().getByText('Nothing has changed yet.').waitFor();
  assert.deepEqual(state.planned, [
    { name: 'Morning', sets: [`${loose}/Morning.als`] },
    { name: 'Night Drive v2', sets: [`${loose}/Night Drive v2.als`] },
  ]);
  const review = await dialog().innerText();
  assert.match(review, /2 sounds and files used only by these sets move with them\. The rest are copied, and the originals stay\./);
  assert.match(review, /Extra space used: 5 MB/);
  assert.match(review, /Moved: 6 MB, no extra space/);
  assert.match(review, /1 sample is shared by several chosen sets\. Each project gets its own copy, and the original stays in Loose\./);
  await browser.shot(page, 'organize-review');

  await dialog().getByRole('button', { name: 'Continue' }).click();
  await title().filter({ hasText: 'Ready to organize' }).waitFor();
  assert.match(await dialog().innerText(), /Tarrow will make 2 project folders inside \/Music\/Loose\. Nothing is deleted, and you can undo from Projects\./);
  await dialog().getByRole('checkbox', { name: /Also keep a copy of everything Tarrow moves, in Loose/ }).check();
  await dialog().getByRole('button', { name: 'Organize 2 sets' }).click();
  await title().filter({ hasText: 'Organizing…' }).waitFor();
  while (!waitingRun) await new Promise((r) => setTimeout(r, 20));
  assert.deepEqual(state.runArgs, { planId: 'plan-1', keepCopy: true });
  // Before the first project starts nothing is said to be under way.
  await dialog().getByText('Checking the sets and keeping a copy of what Tarrow moves, before the first project starts…').waitFor();
  await dialog().getByText('0 of 2 done').waitFor();
  assert.doesNotMatch(await dialog().innerText(), /Organizing 1 of 2|Finishing up/);
  server.emit('organize-progress', { done: 0, total: 2, project: 'Morning Project' });
  await dialog().getByText('Organizing 1 of 2').waitFor();
  await dialog().getByText('Organizing Morning Project').waitFor();
  await dialog().getByRole('button', { name: 'Stop after this project' }).click();
  await dialog().getByRole('button', { name: 'Stopping…' }).waitFor();
  assert.equal(await dialog().getByRole('button', { name: 'Stopping…' }).isDisabled(), true);
  await dialog().getByText('Stopping after this project. Finished projects stay organized.').waitFor();
  assert.equal(state.cancelled, true);
  await browser.shot(page, 'organize-running');
  // Closing is ignored while the run goes on.
  await page.keyboard.press('Escape');
  assert.equal(await dialog().count(), 1);
  // The run's last word counts the projects it handled.
  server.emit('organize-progress', { done: 1, total: 2, project: '' });
  await dialog().getByText('1 of 2 done').waitFor();
  await dialog().getByText('Finishing up…').waitFor();

  waitingRun({
    ok: {
      runId: '1700000000000-42', destination: loose, organized: [`${loose}/Morning Project`], failed: [], cancelled: true,
      keptInPlace: [], copy: '/Music/Loose (before organizing)', unrestored: [], restoredBeside: [], journalProblem: null,
    },
  });
  await title().filter({ hasText: 'Stopped after 1 song' }).waitFor();
  const done = await dialog().innerText();
  assert.match(done, /1 song now has its own project in \/Music\/Loose, with its Tarrow history\./);
  assert.match(done, /1 song wasn’t started, so it stays as it was\./);
  assert.doesNotMatch(done, /Each song now has its own project/);
  assert.match(done, /A copy of everything Tarrow moved is in \/Music\/Loose \(before organizing\)\./);
  assert.match(done, /Undo organize stays on Projects until you dismiss it or organize again\./);
  await browser.shot(page, 'organize-stopped');

  state.undoAnswer = { restored: [], kept: [{ name: 'Morning Project', reason: '/Music/Loose/Morning Project/Morning.als changed after organizing, so it was kept.' }], unrestored: [], restoredBeside: [] };
  await dialog().getByRole('button', { name: 'Undo organize' }).click();
  const confirm = page.getByRole('dialog', { name: 'Undo organize?' });
  assert.match(await confirm.innerText(), /Each set in Loose, exactly as it was/);
  assert.match(await confirm.innerText(), /It also removes\s*The copy in Loose \(before organizing\), once every song is back where it was/i);
  await confirm.getByRole('button', { name: 'Undo organize' }).click();
  await title().filter({ hasText: 'Mostly put back' }).waitFor();
  assert.equal(state.undone, '1700000000000-42');
  assert.match(await dialog().innerText(), /Kept organized\s*Morning Project: \/Music\/Loose\/Morning Project\/Morning\.als changed after organizing, so it was kept\./);
  await browser.shot(page, 'organize-undone');
  await dialog().getByRole('button', { name: 'Done' }).click();
  await page.getByTestId('closed').filter({ hasText: 'changed' }).waitFor();
});

test('a run that fails before it starts goes back to confirm with its notice', async () => {
  await open();
  await dialog().getByRole('button', { name: 'Choose songs' }).click();
  await dialog().getByRole('button', { name: 'Clear' }).click();
  await dialog().getByRole('checkbox', { name: /^Sunrise/ }).check();
  await dialog().getByRole('button', { name: 'Review 1 song' }).click();
  await dialog().getByText('Nothing has changed yet.').waitFor();
  await dialog().getByRole('button', { name: 'Continue' }).click();
  await dialog().getByRole('button', { name: 'Organize 1 set' }).click();
  while (!waitingRun) await new Promise((r) => setTimeout(r, 20));
  waitingRun({ error: 'Sunrise.als is open in Ableton. Close it, then organize.' });
  await title().filter({ hasText: 'Ready to organize' }).waitFor();
  await dialog().getByText('Tarrow didn’t start organizing').waitFor();
  assert.equal(await dialog().getByRole('button', { name: 'Organize', exact: true }).isDisabled(), true);
  await dialog().getByRole('button', { name: 'Review again' }).waitFor();
  await browser.shot(page, 'organize-did-not-start');
});

test('a run that left a failed project half put back says so, and its undo first finishes putting it back', async () => {
  await open();
  await dialog().getByRole('button', { name: 'Choose songs' }).click();
  await dialog().getByRole('button', { name: 'Clear' }).click();
  await dialog().getByRole('checkbox', { name: /^Morning/ }).check();
  await dialog().getByRole('checkbox', { name: /^Sunrise/ }).check();
  await dialog().getByRole('button', { name: 'Review 2 songs' }).click();
  await dialog().getByText('Nothing has changed yet.').waitFor();
  await dialog().getByRole('button', { name: 'Continue' }).click();
  await dialog().getByRole('button', { name: 'Organize 2 sets' }).click();
  while (!waitingRun) await new Promise((r) => setTimeout(r, 20));
  const runId = '1700000000003-42';
  state.interrupted = [{ runId, destination: loose, finishedProjects: 1, halfDone: 'Sunrise Project' }];
  const notBack = 'The files of Sunrise Project are back where they were, but Tarrow couldn’t make sure its history is back too: database is locked';
  waitingRun({
    ok: {
      runId, destination: loose, organized: [`${loose}/Morning Project`], failed: [{ name: 'Sunrise Project', reason: 'database is locked' }],
      cancelled: false, keptInPlace: [], copy: null, unrestored: [notBack], restoredBeside: [], journalProblem: null,
    },
  });
  await title().filter({ hasText: 'Organized 1 of 2 songs' }).waitFor();
  const done = await dialog().innerText();
  assert.match(done, /1 song now has its own project in \/Music\/Loose, with its Tarrow history\./);
  assert.match(done, /1 song couldn’t be organized\s*Sunrise Project: database is locked/);
  assert.doesNotMatch(done, /put back as it was/);
  assert.match(done, /Nothing was deleted\. Projects offers to finish putting it back: try it there in a moment\./);
  await browser.shot(page, 'organize-left-open');

  state.undoAnswer = { restored: ['Morning Project'], kept: [], unrestored: [], restoredBeside: [] };
  await dialog().getByRole('button', { name: 'Undo organize' }).click();
  await page.getByRole('dialog', { name: 'Undo organize?' }).getByRole('button', { name: 'Undo organize' }).click();
  await title().filter({ hasText: 'Put back as it was' }).waitFor();
  assert.equal(state.recovered, runId);
  assert.equal(state.undone, runId);
});

test('split mode keeps the song named after the project and says what moves', async () => {
  await open(`?folder=${encodeURIComponent('/Music/Night Drive Project')}&split=1`);
  await title().filter({ hasText: 'Split Night Drive' }).waitFor();
  const explain = await dialog().innerText();
  assert.match(explain, /Night Drive holds more than one song\. Tarrow can move the others out into their own projects, beside it in Music\./);
  await dialog().getByRole('button', { name: 'Choose songs' }).click();
  await title().filter({ hasText: 'Choose what to split out of Night Drive' }).waitFor();
  assert.match(await dialog().innerText(), /Staying in Night Drive Project: Night Drive\.als, night drive copy\.als, Night Drive v2\.als/);
  await dialog().getByRole('button', { name: 'Select all' }).click();
  await dialog().getByRole('button', { name: 'Review 2 songs' }).click();
  await dialog().getByText('Nothing has changed yet.').waitFor();
  // The sounds only these sets use move: the note says so rather than "Copied".
  assert.match(await dialog().innerText(), /2 sounds and files used only by these sets move with them\. The rest are copied, so Night Drive keeps its own\./);
  await browser.shot(page, 'organize-split-review');
  await dialog().getByRole('button', { name: 'Back' }).click();
  await dialog().getByRole('button', { name: 'Back' }).click();
  await dialog().getByRole('button', { name: 'Cancel' }).click();
  await page.getByTestId('closed').filter({ hasText: 'unchanged' }).waitFor();
});

test('the notices offer undo of the latest run and clean-up of an interrupted one', async () => {
  state.latest = { runId: '1700000000000-42', source: '/MUSIC/loose/', destination: loose, organized: 3 };
  state.interrupted = [{ runId: '1600000000000-7', destination: '/Music/Old', finishedProjects: 1, halfDone: null }];
  state.undoAnswer = { restored: ['A', 'B'], kept: [{ name: 'C', reason: 'x' }], unrestored: [], restoredBeside: ['/Music/Loose/Song (restored).als'] };
  await page.goto(server.url);
  await page.goto(`${server.origin}/organize.html`);
  const alert = page.locator('.organize-notice--alert');
  await alert.waitFor();
  assert.equal(await alert.locator('p').innerText(), 'Organizing Old stopped partway. 1 song finished.');
  // The same folder written with other case and separators is no split.
  const latest = page.locator('.organize-notice', { hasText: 'Organized 3 songs in Loose.' });
  await latest.waitFor();
  await browser.shot(page, 'organize-notices');

  await alert.getByRole('button', { name: 'Finish cleaning up' }).click();
  await page.getByText('Finished cleaning up.').waitFor();
  assert.equal(state.recovered, '1600000000000-7');
  await alert.waitFor({ state: 'detached' });

  await latest.getByRole('button', { name: 'Undo organize' }).click();
  const confirm = page.getByRole('dialog', { name: 'Undo organize?' });
  assert.match(await confirm.innerText(), /Each set, exactly as it was, in its original folder/);
  await confirm.getByRole('button', { name: 'Undo organize' }).click();
  await page
    .getByText('Put back 2 songs. Kept 1 song you changed since. Another file now has the original name of 1 file, so Tarrow kept both: Song (restored).als.')
    .waitFor();
  await browser.shot(page, 'organize-notices-undone');

  // Dismissed, the run's notice stays away after a reload.
  state.latest = { runId: '1700000000001-42', source: loose, destination: loose, organized: 1 };
  await page.reload();
  const newer = page.locator('.organize-notice', { hasText: 'Organized 1 song in Loose.' });
  await newer.waitFor();
  await newer.getByRole('button', { name: 'Dismiss' }).click();
  await newer.waitFor({ state: 'detached' });
  await page.reload();
  await page.getByRole('button', { name: 'Split', exact: true }).waitFor();
  assert.equal(await page.locator('.organize-notice').count(), 0);
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('tarrow-studio.organize.dismissed.v1'))), ['run:1700000000001-42']);
  // An answer without a numeric count shows no undo notice.
  state.latest = { runId: '1700000000002-42', source: loose, destination: loose, organized: '3' };
  await page.reload();
  await page.getByRole('button', { name: 'Split', exact: true }).waitFor();
  assert.equal(await page.locator('.organize-notice').count(), 0);
});
