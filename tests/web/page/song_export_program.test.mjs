// The export commands inside the real tarrow-studio: a replayed session
// packed as a capture bundle with every event it stored, and a Live project
// on disk previewed and exported as a ZIP that Info-ZIP accepts and whose
// sample is the original byte for byte.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
import { edit, heartbeat, programSkip as skip, repoRoot, startProgram } from './harness.mjs';

let program;
let work;

before(async () => {
  if (skip) return;
  program = await startProgram();
  work = mkdtempSync(path.join(os.tmpdir(), 'tarrow-song-export-'));
});

after(async () => {
  await program?.remove();
  if (work) rmSync(work, { recursive: true, force: true });
});

// Asks until the answer satisfies `done`: the program stores the take and its
// telemetry on its own thread, a moment after the replay has sent it, and
// until then the library does not know the take.
async function until(ask, done, tries = 100) {
  let last;
  for (let i = 0; i < tries; i++) {
    try {
      last = await ask();
      if (done(last)) return last;
    } catch (error) {
      last = error;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  if (last instanceof Error) throw last;
  return last;
}

test('a replayed session is packed with its header and every event line', { skip }, async () => {
  const set = '/Music/Night Drive Project/Night Drive.als';
  await program.telemetry([heartbeat(set), edit(set, 0.2), edit(set, 0.4), edit(set, 0.6)]).done;
  const file = await until(
    () => program.invoke('export_capture_bundle', { sessionId: null }),
    (f) => f.event_count >= 3,
  );
  assert.deepEqual(Object.keys(file), ['file_name', 'text', 'event_count', 'events_dropped']);
  assert.match(file.file_name, /^tarrow-capture-[A-Za-z0-9-]*\.jsonl$/);
  const lines = file.text.split('\n');
  assert.equal(lines.at(-1), '', 'the text ends with a line break');
  const header = JSON.parse(lines[0]);
  assert.deepEqual(Object.keys(header), [
    'kind', 'version', 'origin', 'app_version', 'exported_at_ms', 'session_id', 'capture_name',
    'started_at_ms', 'ended_at_ms', 'event_count', 'snapshots_dropped', 'events_dropped',
  ]);
  assert.equal(header.kind, 'tarrow.capture_bundle');
  assert.equal(header.origin, 'tarrow_export');
  assert.equal(typeof header.app_version, 'string');
  const events = lines.slice(1, -1).map((l) => JSON.parse(l));
  assert.equal(events.length, header.event_count);
  assert.equal(file.event_count, header.event_count);
  const edits = events.filter((e) => e.event_type === 'parameter_changed');
  assert.equal(edits.length, 3);
  assert.ok(events.every((e) => e.protocol === 'tarrow.v2' && e.event_type !== 'heartbeat'));
  assert.deepEqual(Object.keys(edits[0]), ['description', 'event_type', 'payload', 'protocol', 'source', 'timestamp_ms', 'title']);
});

test('a saved Live project is previewed and exported as a checked zip', { skip }, async () => {
  const project = path.join(work, 'DHT_FREEZE Project');
  cpSync(path.join(repoRoot, 'tests', 'data', 'projects', 'DHT_FREEZE Project'), project, { recursive: true });
  execFileSync('chmod', ['-R', 'u+w', project]);
  const sample = path.join(project, 'Samples', 'Imported', 'Dihydrotestosterone.wav');
  // The set as Live 11 saves it, playing the project's own sample.
  const ref = `<FileRef><RelativePathType Value="3" /><RelativePath Value="Samples/Imported/Dihydrotestosterone.wav" /><Path Value="${sample}" /><Type Value="1" /></FileRef>`;
  const xml = `<?xml version="1.0" encoding="UTF-8"?>\n<Ableton MajorVersion="5" Creator="Ableton Live 11.3"><LiveSet><Tracks><AudioTrack Id="0"><Name><EffectiveName Value="Vox" /></Name><DeviceChain><MainSequencer><Sample><ArrangerAutomation><Events><AudioClip Id="0"><SampleRef>${ref}</SampleRef></AudioClip></Events></ArrangerAutomation></Sample></MainSequencer></DeviceChain></AudioTrack></Tracks></LiveSet></Ableton>\n`;
  const set = path.join(project, 'DHT_FREEZE 11.als');
  writeFileSync(set, gzipSync(xml));

  const preview = await program.invoke('preview_song_export', { alsPaths: [set] });
  assert.deepEqual(Object.keys(preview), [
    'projectName', 'sets', 'choices', 'files', 'missing', 'plugins', 'racks', 'staysOut', 'totalBytes', 'openInLive',
  ]);
  assert.equal(preview.projectName, 'DHT_FREEZE Project');
  assert.deepEqual(preview.files.map((f) => [f.zipPath, f.inProject]), [['Samples/Imported/Dihydrotestosterone.wav', true]]);
  assert.deepEqual(preview.staysOut.otherSets, ['DHT_FREEZE.als']);

  mkdirSync(path.join(work, 'out'));
  const output = path.join(work, 'out', 'DHT.zip');
  const result = await program.invoke('export_song', { alsPaths: [set], outputPath: output, allowMissing: false });
  assert.deepEqual(result, { zipPath: output, setCount: 1, fileCount: 1, totalBytes: preview.totalBytes });
  execFileSync('unzip', ['-tq', output]);
  const names = execFileSync('zipinfo', ['-1', output], { encoding: 'utf8' }).trim().split('\n');
  assert.deepEqual(names, [
    'DHT_FREEZE Project/Ableton Project Info/',
    'DHT_FREEZE Project/DHT_FREEZE 11.als',
    'DHT_FREEZE Project/Plugins.txt',
    'DHT_FREEZE Project/Samples/Imported/Dihydrotestosterone.wav',
  ]);
  const copied = execFileSync('unzip', ['-p', output, 'DHT_FREEZE Project/Samples/Imported/Dihydrotestosterone.wav'], {
    maxBuffer: 64 << 20,
  });
  assert.ok(copied.equals(readFileSync(sample)), 'the sample in the zip is the original');

  // The Live 10 set beside it is refused with the sentence that asks for a new save.
  await assert.rejects(
    program.invoke('preview_song_export', { alsPaths: [path.join(project, 'DHT_FREEZE.als')] }),
    /SONG_EXPORT_READ.*DHT_FREEZE\.als was saved in Live 10 or older/,
  );
});
