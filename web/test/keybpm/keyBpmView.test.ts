import { describe, expect, test } from 'vitest';
import {
  camelotCode,
  durationText,
  isAudioFile,
  keyCell,
  keyFit,
  offeredProjects,
  preselectedProject,
  preselectedSet,
  readingSummary,
  songLine,
  songOf,
  tempoCell,
  tempoFit,
  type OpenSetMusic,
} from '../../src/keybpm/keyBpmModel';
import { replaceGroup, type SampleRow } from '../../src/keybpm/keyBpmRows';
import { cutOf } from '../../src/keybpm/decodeSample';
import { SampleAnalyser, workerStoppedText, type WorkerLike } from '../../src/keybpm/analysisWorker';
import type { KeyReading, ReadAnswer, SampleReading, TempoReading } from '../../src/keybpm/reading';
import type { ProjectSummary } from '../../src/records';

const music = (over: Partial<OpenSetMusic>): OpenSetMusic => ({
  connected: true,
  set_path: 'C:\\Music\\Night Drive Project\\Night Drive.ALS',
  set_name: 'Night Drive',
  tempo: 120,
  tempo_automated: false,
  root_note: 9,
  scale_name: 'Minor',
  scale_mode: true,
  scale_set_by_producer: false,
  ...over,
});

const detected = (bpm: number): TempoReading => ({ kind: 'tempo', bpm, source: 'audio' });
const key = (tonic: number, mode: 'major' | 'minor', runnerUp: { tonic: number; mode: 'major' | 'minor' } | null = null): KeyReading => ({
  kind: 'key',
  tonic,
  mode,
  source: 'audio',
  runnerUp,
});

describe('the song open in Live', () => {
  test.each([
    ['no answer', null, 'No set open in Ableton. Open one to compare samples to its tempo and key.'],
    ['not connected', music({ connected: false }), 'No set open in Ableton. Open one to compare samples to its tempo and key.'],
    ['nothing known yet', { connected: true }, "Ableton is open. Waiting for the set's tempo and key."],
    ['a set in A minor', music({}), 'Night Drive · 120 BPM · A minor'],
    ['tempo automation', music({ tempo_automated: true }), 'Night Drive · tempo automated · A minor'],
    ['no tempo, no path', music({ tempo: null, set_path: null }), 'Night Drive · tempo unknown · A minor'],
    ['no name at all', music({ set_path: null, set_name: null, tempo: 97.25 }), 'this set · 97.3 BPM · A minor'],
    ["Live's default C major", music({ root_note: 0, scale_name: ' major ', scale_mode: null }), "Night Drive · 120 BPM · no scale set (C major is Live's default)"],
    ['C major chosen by the producer', music({ root_note: 0, scale_name: 'Major', scale_mode: null, scale_set_by_producer: true }), 'Night Drive · 120 BPM · C major'],
    ['scale mode off', music({ scale_mode: false }), 'Night Drive · 120 BPM · Scale Mode off, no key to compare'],
    ['a scale unknown', music({ scale_name: null }), 'Night Drive · 120 BPM · scale unknown'],
    ['D Dorian', music({ root_note: 2, scale_name: 'Dorian', scale_intervals: [0, 2, 3, 5, 7, 9, 10] }), 'Night Drive · 120 BPM · D Dorian (keys not compared)'],
  ])('%s', (_name, record, line) => {
    expect(songLine(songOf(record as OpenSetMusic | null))).toBe(line);
  });
});

describe('cells', () => {
  test.each([
    [detected(60.5), 0, { value: '60.5 BPM', detail: 'detected', canHalve: true, canDouble: true }],
    [detected(60.5), 1, { value: '121 BPM', detail: 'detected · doubled', canHalve: true, canDouble: false }],
    [{ kind: 'tempo', bpm: 124, source: 'filename' }, -1, { value: '62 BPM', detail: 'from file name · halved', canHalve: false, canDouble: true }],
    [{ kind: 'tempo', bpm: 120, source: 'loop' }, 0, { value: '120 BPM', detail: 'from loop length', canHalve: true, canDouble: true }],
    [{ kind: 'none', reason: 'one-shot' }, 0, { value: 'None · one-shot', detail: '' }],
    [{ kind: 'none', reason: 'irregular' }, 0, { value: 'No steady tempo', detail: '' }],
  ] as const)('tempo %j at octave %i', (tempo, octave, want) => {
    expect(tempoCell(tempo as TempoReading, octave)).toEqual(want);
  });

  test.each([
    [key(9, 'minor', { tonic: 0, mode: 'major' }), { value: 'A minor', detail: 'detected', tooltip: 'Camelot 8A', alternative: 'could also be C major' }],
    [{ ...key(8, 'minor'), source: 'filename' }, { value: 'G# minor', detail: 'from file name', tooltip: 'Camelot 1A' }],
    [key(8, 'major'), { value: 'Ab major', detail: 'detected', tooltip: 'Camelot 4B' }],
    [{ kind: 'note', tonic: 1, source: 'audio' }, { value: 'Db', detail: 'root note · detected' }],
    [{ kind: 'root', tonic: 3, source: 'filename' }, { value: 'Eb', detail: 'from file name · major or minor not named' }],
    [{ kind: 'none', reason: 'drums' }, { value: 'None · drums', detail: '' }],
    [{ kind: 'none', reason: 'atonal' }, { value: 'No clear key', detail: '' }],
    [{ kind: 'none', reason: 'silent' }, { value: 'None · silent', detail: '' }],
  ])('key %j', (reading, want) => {
    expect(keyCell(reading as KeyReading)).toEqual(want);
  });

  test.each([
    [0, 'major', '8B'],
    [9, 'minor', '8A'],
    [7, 'major', '9B'],
    [6, 'minor', '11A'],
    [1, 'major', '3B'],
  ] as const)('Camelot of %i %s is %s', (tonic, mode, code) => {
    expect(camelotCode({ tonic, mode })).toBe(code);
  });

  test.each([
    [4, '4.0 s'],
    [9.94, '9.9 s'],
    [10, '0:10'],
    [240, '4:00'],
    [61.6, '1:02'],
  ])('a duration of %f s reads %s', (seconds, text) => {
    expect(durationText(seconds)).toBe(text);
  });

  test('a four-minute song is read from its middle 90 seconds', () => {
    expect(cutOf(240)).toEqual({ offsetSec: 75, lengthSec: 90 });
    expect(cutOf(42)).toEqual({ offsetSec: 0, lengthSec: 42 });
  });

  test('the screen-reader summary', () => {
    const reading = (tempo: TempoReading, k: KeyReading): SampleReading => ({ durationSec: 8, tempo, key: k });
    expect(readingSummary(reading(detected(127.6), key(9, 'minor', { tonic: 0, mode: 'major' })))).toBe('127.6 BPM, A minor, could also be C major');
    expect(readingSummary(reading({ kind: 'none', reason: 'one-shot' }, { kind: 'note', tonic: 9, source: 'audio' }))).toBe('no tempo, root note A');
    expect(readingSummary(reading(detected(90), { kind: 'none', reason: 'drums' }))).toBe('90 BPM, no key');
  });
});

describe('fit with the song', () => {
  const song = songOf(music({}));

  test.each([
    [detected(60.5), 0, '~60.5 → 120 · ~98% warp · ×2 is closer'],
    [detected(60.5), 1, '~121 → 120 · ~0.8% warp'],
    [detected(240.2), 0, '~240.2 → 120 · ~50% warp · ÷2 is closer'],
    [{ kind: 'tempo', bpm: 128, source: 'filename' }, 0, '128 → 120 · 6.3% warp'],
    [{ kind: 'tempo', bpm: 120, source: 'filename' }, 0, 'Same tempo as Night Drive'],
    [detected(120.02), 0, 'About the same tempo as Night Drive'],
    [{ kind: 'none', reason: 'one-shot' }, 0, null],
  ] as const)('tempo %j at octave %i', (tempo, octave, want) => {
    expect(tempoFit(tempo as TempoReading, octave, song)).toBe(want);
  });

  test('no tempo fit without a song tempo or with tempo automation', () => {
    expect(tempoFit(detected(100), 0, songOf(music({ tempo: null })))).toBeNull();
    expect(tempoFit(detected(100), 0, songOf(music({ tempo_automated: true })))).toBeNull();
  });

  test.each([
    ['same key', key(9, 'minor'), music({}), 'Same key as Night Drive'],
    ['relative major of an A minor song', key(0, 'major'), music({}), 'Relative major of Night Drive: same notes'],
    ['relative minor of a C major song', key(9, 'minor'), music({ root_note: 0, scale_name: 'Major' }), 'Relative minor of Night Drive: same notes'],
    ['a fifth up', key(4, 'minor'), music({}), 'A fifth away: 6 of 7 notes shared · shift +5 to match'],
    ['a fifth down', key(2, 'minor'), music({}), 'A fifth away: 6 of 7 notes shared · shift -5 to match'],
    ['a semitone', key(10, 'minor'), music({}), 'Shift -1 semitone to match'],
    ['a tritone', key(3, 'minor'), music({}), 'Shift -6 semitones to match'],
    ['other modes, shifted', key(2, 'major'), music({}), 'Shift -2 semitones to match'],
    ['the root note of the scale', { kind: 'note', tonic: 9, source: 'audio' }, music({}), 'Root of A minor'],
    ['a note of the scale', { kind: 'root', tonic: 4, source: 'filename' }, music({}), 'E is in A minor'],
    ['a note outside the scale', { kind: 'note', tonic: 1, source: 'audio' }, music({}), 'Not in A minor · shift -4 to A'],
    ['a key against a modeless scale', key(2, 'minor'), music({ root_note: 2, scale_name: 'Dorian', scale_intervals: [0, 2, 3, 5, 7, 9, 10] }), null],
    ['a note against a modeless scale', { kind: 'note', tonic: 11, source: 'audio' }, music({ root_note: 2, scale_name: 'Dorian', scale_intervals: [0, 2, 3, 5, 7, 9, 10] }), 'B is in D Dorian'],
    ["a key against Live's default", key(0, 'major'), music({ root_note: 0, scale_name: 'Major', scale_mode: null }), null],
  ])('%s', (_name, reading, record, want) => {
    expect(keyFit(reading as KeyReading, songOf(record))).toBe(want);
  });
});

describe('files, projects and sets', () => {
  test.each([
    [{ name: 'Notes.pdf', type: 'application/pdf' }, false],
    [{ name: 'loop.WAV', type: '' }, true],
    [{ name: 'voice memo', type: 'audio/mp4' }, true],
    [{ name: 'Take.opus', type: '' }, true],
    [{ name: 'cover.png', type: 'image/png' }, false],
  ])('%j is audio: %s', (file, audio) => {
    expect(isAudioFile(file)).toBe(audio);
  });

  const project = (id: string, path: string | null, updated: number, archived: number | null = null): ProjectSummary => ({
    id,
    display_name: id,
    ableton_path: path,
    archived_at_ms: archived,
    last_updated_at_ms: updated,
  });
  const projects = [
    project('old', 'D:/Music', 1),
    project('night', 'D:/Music/Night Drive Project/', 3),
    project('set-file', 'D:\\Music\\Night Drive Project\\Stems\\Stems.als', 2),
    project('archived', 'D:/Music/Night Drive Project/Stems', 9, 5),
    project('nowhere', '0', 8),
  ];

  test('projects with a folder, not archived, newest first; the open set picks the deepest folder', () => {
    const offered = offeredProjects(projects);
    expect(offered.map((p) => p.id)).toEqual(['night', 'set-file', 'old']);
    expect(preselectedProject(offered, null, 'd:\\music\\night drive project\\stems\\take 2.als')?.id).toBe('set-file');
    expect(preselectedProject(offered, null, 'D:/Music/Night Drive Project/Night Drive.als')?.id).toBe('night');
    expect(preselectedProject(offered, null, 'E:/Elsewhere/x.als')?.id).toBe('night');
    expect(preselectedProject(offered, 'old', 'D:/Music/Night Drive Project/Night Drive.als')?.id).toBe('old');
  });

  test('the set open in Live is preselected, a choice by hand wins', () => {
    const sets = [
      { name: 'A', path: 'D:/M/P/A.als' },
      { name: 'B', path: 'D:/M/P/B.als' },
    ];
    expect(preselectedSet(sets, null, 'd:\\m\\p\\b.als')?.name).toBe('B');
    expect(preselectedSet(sets, null, null)?.name).toBe('A');
    expect(preselectedSet(sets, 'D:/M/P/A.als', 'd:/m/p/b.als')?.name).toBe('A');
    expect(preselectedSet([], null, null)).toBeNull();
  });

  test('reading a set again replaces its rows, except the one being read', () => {
    const row = (id: number, group: string | null, status: SampleRow['status']): SampleRow => ({ id, fileName: `${id}.wav`, file: null, path: `/${id}.wav`, group, status, octave: 0 });
    const list = [row(1, null, 'done'), row(2, 'Song', 'reading'), row(3, 'Song', 'waiting'), row(4, 'Other', 'done')];
    const fresh = [row(5, 'Song', 'waiting'), row(6, 'Song', 'waiting')];
    expect(replaceGroup(list, 'Song', fresh).map((r) => r.id)).toEqual([5, 6, 1, 2, 4]);
  });
});

// A worker stand-in that answers when told to.
class FakeWorker implements WorkerLike {
  onmessage: ((event: MessageEvent<ReadAnswer>) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  onmessageerror: ((event: MessageEvent) => void) | null = null;
  sent: { id: number; fileName: string; transferred: number }[] = [];
  terminated = false;
  postMessage(message: unknown, transfer: Transferable[]) {
    const m = message as { id: number; fileName: string };
    this.sent.push({ id: m.id, fileName: m.fileName, transferred: transfer.length });
  }
  terminate() {
    this.terminated = true;
  }
  answer(answer: ReadAnswer) {
    this.onmessage?.({ data: answer } as MessageEvent<ReadAnswer>);
  }
  fail(message: string) {
    this.onerror?.({ message, preventDefault() {} } as ErrorEvent);
  }
}

describe('the analysis worker', () => {
  const reading: SampleReading = { durationSec: 2, tempo: { kind: 'none', reason: 'one-shot' }, key: { kind: 'none', reason: 'silent' } };

  test('answers are matched by id; an error answer rejects only its request', async () => {
    const workers: FakeWorker[] = [];
    const analyser = new SampleAnalyser(() => {
      workers.push(new FakeWorker());
      return workers[workers.length - 1];
    });
    const first = analyser.read(new Float32Array(4), 2, 'a.wav');
    const second = analyser.read(new Float32Array(4), 2, 'b.wav');
    const [w] = workers;
    expect(w.sent).toEqual([
      { id: 1, fileName: 'a.wav', transferred: 1 },
      { id: 2, fileName: 'b.wav', transferred: 1 },
    ]);
    w.answer({ id: 2, error: 'key model format 3, this app reads 2' });
    w.answer({ id: 1, reading });
    await expect(first).resolves.toEqual(reading);
    await expect(second).rejects.toThrow('key model format 3, this app reads 2');
    expect(workers).toHaveLength(1);
  });

  test('a worker that dies rejects everything pending and is replaced on the next request', async () => {
    const workers: FakeWorker[] = [];
    const analyser = new SampleAnalyser(() => {
      workers.push(new FakeWorker());
      return workers[workers.length - 1];
    });
    const pending = [analyser.read(new Float32Array(4), 2, 'a.wav'), analyser.read(new Float32Array(4), 2, 'b.wav')];
    workers[0].fail('');
    for (const p of pending) await expect(p).rejects.toThrow(workerStoppedText);
    expect(workers[0].terminated).toBe(true);
    const again = analyser.read(new Float32Array(4), 2, 'c.wav');
    expect(workers).toHaveLength(2);
    workers[1].fail('out of memory');
    await expect(again).rejects.toThrow('out of memory');
  });
});
