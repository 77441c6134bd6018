import { describe, expect, it } from 'vitest';
import { sampleProject, sampleSessions } from '../src/tour/sampleLibrary';
import { sampleSignatureRows } from '../src/tour/sampleSignature';
import {
  buildSampleRelease,
  channelValues,
  moveOffText,
  mulberry32,
  sampleSongs,
  songLengthSec,
  type OrganizerProject,
} from '../src/tour/sampleRelease';
import { groupSittings } from '../src/history/sittings';

describe('the sample song', () => {
  it('is one project with two ended, recorded sessions of 78 minutes, a day apart, on two versions', () => {
    expect(sampleProject).toMatchObject({
      id: 'preview-project',
      display_name: 'Nightdrive (sample)',
      ableton_name: 'Nightdrive',
      archived_at_ms: null,
      capture_count: 2,
      active_capture_count: 0,
    });
    expect(sampleSessions.map((s) => s.id)).toEqual(['report-preview-baseline', 'report-preview-current']);
    const [a, b] = sampleSessions;
    expect(a.ended_at_ms! - a.started_at_ms).toBe(78 * 60_000);
    expect(b.started_at_ms - a.started_at_ms).toBe(86_400_000);
    expect(a.als_path).not.toBe(b.als_path);
    expect(sampleSessions.every((s) => s.take_origin !== 'scanned' && s.project_id === 'preview-project')).toBe(true);
    expect(sampleProject.created_at_ms).toBe(a.started_at_ms);
    expect(sampleProject.last_updated_at_ms).toBe(b.last_updated_at_ms);
    expect(groupSittings(sampleSessions)).toHaveLength(2);
  });
});

describe('the Most Used sample rows', () => {
  const rows = sampleSignatureRows();
  const trackPositions = (i: number) => rows[i].sound.tracks.map((t) => t.track_name);
  const all = ['Drums', 'Bass', 'Chords', 'Lead', 'Snare Synth', 'Vocal Chop', 'Texture', 'Drum Bus', 'Reverb Send', 'Main'];
  const kept = (positions: number[]) => positions.map((k) => all[k]);

  it('are six, the first one the sample song, the others made-up songs', () => {
    expect(rows.map((r) => r.project_id)).toEqual(['preview-project', 'tour-signature-1', 'tour-signature-2', 'tour-signature-3', 'tour-signature-4', 'tour-signature-5']);
    expect(rows[0].project_name).toBe('Nightdrive (sample)');
    expect(rows.every((r) => r.project_name.endsWith(' (sample)') && r.status === 'read' && r.version_count === 3 && !r.archived)).toBe(true);
    expect(rows.map((r) => r.modified_ms)).toEqual([0, 1, 2, 3, 4, 5].map((i) => 1.79e12 - i * 86_400_000));
    expect(rows[2].als_path).toBe('/home/producer/Music/Low Orbit Project/Low Orbit.als');
  });

  it('keep tracks 0, 1, 2, 4, 5, 7, 8, then 0, 1, 3, 4, 6, 7, 9, then 0, 2, 3, 5, 6, 8, 9, and repeat', () => {
    expect(trackPositions(0)).toEqual(kept([0, 1, 2, 4, 5, 7, 8]));
    expect(trackPositions(1)).toEqual(kept([0, 1, 3, 4, 6, 7, 9]));
    expect(trackPositions(2)).toEqual(kept([0, 2, 3, 5, 6, 8, 9]));
    for (const i of [3, 4, 5]) expect(trackPositions(i)).toEqual(trackPositions(i - 3));
  });

  it('leave out the kick in rows 2 and 5 and the presets in rows 1, 3 and 5', () => {
    expect(rows.map((r) => r.sound.kicks.length)).toEqual([1, 1, 0, 1, 1, 0]);
    expect(rows.map((r) => r.sound.presets.length > 0)).toEqual([true, false, true, false, true, false]);
  });

  it('hold the made-up sound in full shape: kinds, nesting, the seven-branch rack, plug-ins and samples', () => {
    const full = rows[0].sound;
    const everyDevice = (nodes: typeof full.tracks[number]['devices']): typeof nodes =>
      nodes.flatMap((n) => [n, ...everyDevice(n.branches.flat())]);
    const devices = rows.flatMap((r) => r.sound.tracks).flatMap((t) => everyDevice(t.devices));
    expect(new Set(devices.map((d) => d.kind))).toEqual(new Set(['native', 'plugin', 'rack', 'max']));
    expect(new Set(devices.map((d) => d.role))).toEqual(new Set(['instrument', 'effect']));
    expect(devices.some((d) => d.kind === 'rack' && d.branches.length === 7 && d.branches.every((b) => b.length === 1))).toBe(true);
    const nestedOn = new Set(
      rows.flatMap((r) => r.sound.tracks).filter((t) => t.devices.some((d) => d.branches.flat().some((b) => b.kind === 'rack'))).map((t) => t.track_name),
    );
    expect(nestedOn.size).toBe(2);
    expect(new Set(rows.flatMap((r) => r.sound.tracks).map((t) => t.track_kind))).toEqual(new Set(['midi', 'audio', 'return', 'group', 'main']));
    expect(full.plugins.every((p) => p.format === 'VST3' && p.track_name !== '')).toBe(true);
    expect(full.samples.map((s) => s.uses).sort()).toEqual([1, 1, 2]);
    expect(full.snares.find((s) => s.source === 'track')?.sample_path).toBeNull();
  });

  it('are fresh copies on every call', () => {
    const first = sampleSignatureRows();
    first[0].sound.tracks[0].devices[0].name = 'changed';
    expect(sampleSignatureRows()[0].sound.tracks[0].devices[0].name).toBe('Drum Rack');
  });
});

describe('the sample release', () => {
  const now = new Date(2026, 2, 15, 12, 0).getTime();
  const release = buildSampleRelease(now);
  const ep = release.projects[0];

  it('is the EP of three songs, due 30 days after the tour starts', () => {
    expect(ep).toMatchObject({ id: 'tour-release', name: 'Nightdrive EP (sample)', artist: 'You', releaseType: 'ep', notes: '', releaseDate: '2026-04-14' });
    expect(ep.tracks.map((t) => [t.id, t.finalBounceId])).toEqual([
      ['tour-track-0', 'tour-bounce-0'],
      ['tour-track-1', 'tour-bounce-1'],
      ['tour-track-2', 'tour-bounce-2'],
    ]);
  });

  it('gives each mix the song length, file size and measurements of its table row', () => {
    expect(sampleSongs.map(songLengthSec).map((s) => Math.round(s * 100) / 100)).toEqual([131.61, 128, 135]);
    const bounces = ep.tracks.map((t) => t.bounces[0]);
    expect(bounces.map((b) => b.fileSizeBytes)).toEqual([34_824_774, 33_868_800, 35_721_000]);
    expect(bounces.map((b) => b.durationSec)).toEqual([131.61, 128, 135]);
    expect(bounces[0]).toMatchObject({ fileName: 'Nightdrive final.wav', sampleRate: 44_100, channelCount: 2, bitDepth: 24, integratedLufs: -8.9, dynamicRangeLu: 6.8, peakDb: -0.8, volume: 1, added_at_ms: now, timedComments: [] });
  });

  it('holds silent WAVs of exactly the expected sizes', async () => {
    expect(['tour-bounce-0', 'tour-bounce-1', 'tour-bounce-2'].map((id) => release.audio.get(id)!.size)).toEqual([1_052_947, 1_024_044, 1_080_044]);
    const wav = new Uint8Array(await release.audio.get('tour-bounce-1')!.arrayBuffer());
    expect(String.fromCharCode(...wav.subarray(0, 4))).toBe('RIFF');
    const view = new DataView(wav.buffer);
    expect([view.getUint16(20, true), view.getUint16(22, true), view.getUint32(24, true), view.getUint16(34, true), view.getUint32(40, true)]).toEqual([1, 1, 8000, 8, 1_024_000]);
    expect(wav.subarray(44).every((b) => b === 128)).toBe(true);
    expect(release.audio.get('tour-bounce-0')!.type).toBe('audio/wav');
  });

  it('generates envelopes within 0.02 and 1, and 480 peaks whose largest is exactly 1', () => {
    for (const song of sampleSongs) {
      for (const c of [0, 1]) {
        const values = channelValues(song, c);
        expect(values).toHaveLength(8192);
        expect(Math.min(...values)).toBeGreaterThanOrEqual(0.02);
        expect(Math.max(...values)).toBeLessThanOrEqual(1);
      }
    }
    for (const track of ep.tracks) {
      const { peaks, waveformChannels, waveformPoints } = track.bounces[0];
      expect(peaks).toHaveLength(480);
      expect(Math.max(...peaks)).toBe(1);
      expect(waveformPoints).toBe(8192);
      expect(waveformChannels.map((c) => atob(c).length)).toEqual([8192 * 3, 8192 * 3]);
    }
  });

  it('encodes each point as minimum, maximum and RMS bytes', () => {
    const values = channelValues(sampleSongs[0], 0);
    const bytes = atob(ep.tracks[0].bounces[0].waveformChannels[0]);
    const v = Math.round(values[100] * 1000) / 1000;
    expect(bytes.charCodeAt(301)).toBe(Math.floor((v + 1) * 127.5 + 0.5));
    expect(bytes.charCodeAt(300)).toBeLessThan(128);
    expect(bytes.charCodeAt(302)).toBe(Math.floor(Math.round(0.62 * values[100] * 1000) / 1000 * 255 + 0.5));
  });

  it('draws from Mulberry32 in [0, 1)', () => {
    const draw = mulberry32(7 * 31);
    const draws = Array.from({ length: 1000 }, draw);
    expect(draws.every((d) => d >= 0 && d < 1)).toBe(true);
    expect(mulberry32(1)()).toBe(mulberry32(1)());
    expect(mulberry32(1)()).not.toBe(mulberry32(2)());
  });

  it('keeps its store in page memory: copies on load, a saved copy last, and no mix moves', async () => {
    const { repository } = buildSampleRelease(now);
    const loaded = await repository.load();
    loaded[0].name = 'changed outside';
    expect((await repository.load())[0].name).toBe('Nightdrive EP (sample)');
    const second: OrganizerProject = { ...structuredClone(loaded[0]), id: 'second', name: 'Second' };
    await repository.save(second);
    await repository.save({ ...structuredClone(loaded[0]), name: 'Renamed' });
    expect((await repository.load()).map((p) => [p.id, p.name])).toEqual([
      ['second', 'Second'],
      ['tour-release', 'Renamed'],
    ]);
    const before = await repository.load();
    await expect(repository.moveBounce({ bounceId: 'tour-bounce-0', toProjectId: 'second' })).rejects.toThrow(moveOffText);
    expect(await repository.load()).toEqual(before);
    await repository.remove('second');
    expect((await repository.load()).map((p) => p.id)).toEqual(['tour-release']);
    // a fresh tour starts from fresh data
    expect((await buildSampleRelease(now).repository.load())[0].name).toBe('Nightdrive EP (sample)');
  });
});
