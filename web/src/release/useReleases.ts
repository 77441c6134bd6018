// The Organizer's state: every release in page memory, written back through
// the repository. Saves wait 300 ms after the last change and never overlap
// for one release; a move holds off autosave for both releases it touches.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invokeCommand, isDesktopShell } from '../bridge/bridge';
import { describeFailure } from '../errors/errorWords';
import type { Failure } from '../errors/failure';
import { applyBounceMove, organizerRepository, runLegacyMigrationOnce } from './repository';
import { applySinglesNaming, displayName, editedStamp, emptyTrack, finalMix, newIds, newRelease, normalizeProject, projectForStorage } from './model';
import type { Mix, MoveBounceRequest, Release, Repository, Track } from './records';
import { organizerTexts as t } from './texts';

export const saveDelayMs = 300;

// Whether a file of `size` bytes, last written at `modifiedMs`, can be the
// one a mix was measured from. A mix stored without its file's time is
// judged by size alone.
export function sameFileAsMeasured(mix: Mix, size: number, modifiedMs: number | null = null): boolean {
  if (mix.fileSizeBytes > 0 && mix.fileSizeBytes !== size) return false;
  return mix.fileModifiedMs === undefined || modifiedMs === null || mix.fileModifiedMs === modifiedMs;
}

// When the audio file at `path` was last written; null when that cannot be
// told, so the file is judged by its size.
export function audioFileTime(path: string): Promise<number | null> {
  return invokeCommand<number | null>('get_organizer_audio_time', { path }).catch(() => null);
}

export interface ReleasesOptions {
  repository?: Repository;
  sample?: boolean;
  audio?: Map<string, Blob>;
}

export function useReleases({ repository, sample = false, audio }: ReleasesOptions) {
  const repo = useRef<Repository>(repository ?? organizerRepository()).current;
  const desktop = isDesktopShell() && !sample;
  const [releases, setReleases] = useState<Release[]>([]);
  const [opening, setOpening] = useState(true);
  const [loadFailed, setLoadFailed] = useState(false);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [waveforms, setWaveforms] = useState<Map<string, string[]>>(new Map());
  // Stored mixes whose waveform file has gone: they are measured again.
  const [lostWaveforms, setLostWaveforms] = useState<ReadonlySet<string>>(new Set());
  const [openTracks, setOpenTracks] = useState<Set<string>>(new Set());
  // Stored mixes whose file on disk is not the one measured (a bounce
  // rendered again under the same name): they are measured again.
  const [changedOnDisk, setChangedOnDisk] = useState<ReadonlySet<string>>(new Set());
  const heldWaveforms = useRef(waveforms);
  heldWaveforms.current = waveforms;

  const current = useRef<Release[]>([]);
  current.current = releases;
  const selectedRef = useRef<string | null>(null);
  selectedRef.current = selectedId;
  const lastSaved = useRef(new Map<string, number>());
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const inflight = useRef(new Map<string, Promise<void>>());
  const moving = useRef(new Set<string>());
  const fresh = useRef(new Set<string>());
  const audioUrls = useRef(new Map<string, string>());
  // The file behind each URL, for reading its bytes again (the page's policy
  // does not let it fetch its own object URLs).
  const audioBlobs = useRef(new Map<string, Blob>());
  // Reads under way, so a play during a read-ahead waits for it instead of
  // reading the file a second time.
  const reading = useRef(new Map<string, Promise<Blob | null>>());
  const asked = useRef(new Set<string>());
  const readAhead = useRef(new Set<string>());

  const load = useCallback(async () => {
    setOpening(true);
    setLoadFailed(false);
    let migrationFailure: unknown = null;
    if (!sample && typeof window !== 'undefined') {
      try {
        await runLegacyMigrationOnce(repo, window.localStorage);
      } catch (e) {
        migrationFailure = e;
      }
    }
    try {
      const loaded = (await repo.load()).map((r) => normalizeProject(r)).filter((r): r is Release => r !== null);
      const named = loaded.map((r) => {
        lastSaved.current.set(r.id, r.updated_at_ms);
        const next = applySinglesNaming(r, null);
        return next === r ? r : { ...next, updated_at_ms: r.updated_at_ms + 1 };
      });
      const ordered = [...named].sort((a, b) => b.updated_at_ms - a.updated_at_ms);
      setReleases(ordered);
      setSelectedId(named[0]?.id ?? null);
      if (named[0]?.tracks.length) setOpenTracks(new Set([named[0].tracks[named[0].tracks.length - 1].id]));
      if (migrationFailure) setFailure(describeFailure(t.migrationFailed, migrationFailure, t.migrationRecovery));
    } catch (e) {
      setReleases([]);
      setLoadFailed(true);
      setFailure(describeFailure(t.loadFailed, e, t.loadRecovery));
    } finally {
      setOpening(false);
    }
  }, [repo, sample]);

  useEffect(() => {
    void load();
  }, [load]);

  // Every object URL goes when the screen does; pending saves still run.
  useEffect(() => () => {
    for (const url of audioUrls.current.values()) URL.revokeObjectURL(url);
    audioUrls.current.clear();
    audioBlobs.current.clear();
  }, []);

  const saveNow = useCallback(
    (id: string) => {
      timers.current.delete(id);
      if (moving.current.has(id)) return;
      const release = current.current.find((r) => r.id === id);
      if (!release) return;
      const sent = new Set<string>();
      const form = projectForStorage(release, (mixId) => {
        if (!desktop) return true;
        if (fresh.current.has(mixId)) sent.add(mixId);
        return fresh.current.has(mixId);
      });
      const previous = inflight.current.get(id) ?? Promise.resolve();
      const run = previous.catch(() => {}).then(() => repo.save(form));
      inflight.current.set(id, run);
      run.then(
        () => {
          if (inflight.current.get(id) === run) inflight.current.delete(id);
          lastSaved.current.set(id, form.updated_at_ms);
          for (const mixId of sent) fresh.current.delete(mixId);
        },
        (e) => {
          if (inflight.current.get(id) === run) inflight.current.delete(id);
          setFailure(describeFailure(t.saveFailed(displayName(release)), e, t.saveRecovery));
        },
      );
    },
    [desktop, repo],
  );

  useEffect(() => {
    if (opening) return;
    for (const r of releases) {
      if (lastSaved.current.get(r.id) === r.updated_at_ms) continue;
      const pending = timers.current.get(r.id);
      if (pending) clearTimeout(pending);
      timers.current.set(r.id, setTimeout(() => saveNow(r.id), saveDelayMs));
    }
  }, [releases, opening, saveNow]);

  const update = useCallback((id: string, change: (r: Release) => Release) => {
    setReleases((list) =>
      list.map((r) => {
        if (r.id !== id) return r;
        const changed = applySinglesNaming(change(r), r);
        return { ...changed, updated_at_ms: editedStamp(r.updated_at_ms, Date.now()) };
      }),
    );
  }, []);

  const updateTrack = useCallback(
    (releaseId: string, trackId: string, change: (tr: Track) => Track) =>
      update(releaseId, (r) => ({ ...r, tracks: r.tracks.map((tr) => (tr.id === trackId ? change(tr) : tr)) })),
    [update],
  );

  const updateMix = useCallback(
    (releaseId: string, trackId: string, mixId: string, change: (m: Mix) => Mix) =>
      updateTrack(releaseId, trackId, (tr) => ({ ...tr, bounces: tr.bounces.map((m) => (m.id === mixId ? change(m) : m)) })),
    [updateTrack],
  );

  const openTrack = useCallback((trackId: string) => setOpenTracks((s) => (s.has(trackId) ? s : new Set([...s, trackId]))), []);

  const select = useCallback((id: string) => {
    setSelectedId(id);
    const r = current.current.find((x) => x.id === id);
    const last = r?.tracks[r.tracks.length - 1];
    if (last) setOpenTracks((s) => new Set([...s, last.id]));
  }, []);

  const createRelease = useCallback(() => {
    const r = newRelease(Date.now());
    setReleases((list) => [r, ...list]);
    setSelectedId(r.id);
    setOpenTracks((s) => new Set([...s, r.tracks[0].id]));
  }, []);

  const addTrack = useCallback(
    (releaseId: string) => {
      const track = emptyTrack(Date.now());
      update(releaseId, (r) => ({ ...r, tracks: [...r.tracks, track] }));
      openTrack(track.id);
      return track.id;
    },
    [update, openTrack],
  );

  const releaseAudio = useCallback((mixIds: string[]) => {
    for (const id of mixIds) {
      const url = audioUrls.current.get(id);
      if (url) URL.revokeObjectURL(url);
      audioUrls.current.delete(id);
      audioBlobs.current.delete(id);
    }
  }, []);

  const settle = useCallback(async (id: string) => {
    const pending = timers.current.get(id);
    if (pending) clearTimeout(pending);
    timers.current.delete(id);
    await (inflight.current.get(id) ?? Promise.resolve()).catch(() => {});
  }, []);

  const deleteRelease = useCallback(
    async (id: string) => {
      await settle(id);
      await repo.remove(id);
      const r = current.current.find((x) => x.id === id);
      if (r) releaseAudio(r.tracks.flatMap((tr) => tr.bounces.map((b) => b.id)));
      lastSaved.current.delete(id);
      inflight.current.delete(id);
      setReleases((list) => list.filter((x) => x.id !== id));
      setSelectedId((s) => (s === id ? null : s));
    },
    [repo, releaseAudio, settle],
  );

  // A mix's audio as a file: the tour's sample, or its file read through the
  // native side (desktop only); one read per mix at a time.
  const audioBlobOf = useCallback(
    (mix: Mix): Promise<Blob | null> => {
      const sampleBlob = audio?.get(mix.id);
      if (sampleBlob) return Promise.resolve(sampleBlob);
      if (!desktop || !mix.sourcePath) return Promise.resolve(null);
      const under = reading.current.get(mix.id);
      if (under) return under;
      const path = mix.sourcePath;
      const read = audioFileTime(path)
        .then(async (modifiedMs) => {
          const bytes = await invokeCommand<ArrayBuffer>('read_organizer_audio', { path });
          if (!sameFileAsMeasured(mix, bytes.byteLength, modifiedMs)) setChangedOnDisk((s) => new Set(s).add(mix.id));
          return new Blob([bytes]);
        })
        .finally(() => reading.current.delete(mix.id));
      reading.current.set(mix.id, read);
      return read;
    },
    [audio, desktop],
  );

  const holdAudio = useCallback((mixId: string, blob: Blob): string => {
    const known = audioUrls.current.get(mixId);
    if (known) return known;
    const url = URL.createObjectURL(blob);
    audioUrls.current.set(mixId, url);
    audioBlobs.current.set(mixId, blob);
    return url;
  }, []);

  // The audio of a mix, read once per screen lifetime.
  const audioFor = useCallback(
    async (mix: Mix): Promise<string | null> => {
      const known = audioUrls.current.get(mix.id);
      if (known) return known;
      const blob = await audioBlobOf(mix);
      return blob ? holdAudio(mix.id, blob) : null;
    },
    [audioBlobOf, holdAudio],
  );

  // The final mixes of the tracks whose players are open are read ahead, one
  // after another, so the first Play starts at once. A read that ends after
  // its release has left the screen is let go.
  useEffect(() => {
    if (!desktop) return;
    const r = releases.find((x) => x.id === selectedId);
    if (!r) return;
    const batch = r.tracks
      .filter((tr) => openTracks.has(tr.id))
      .map(finalMix)
      .filter((m): m is Mix => !!m?.sourcePath && !audioUrls.current.has(m.id) && !readAhead.current.has(m.id));
    if (batch.length === 0) return;
    for (const m of batch) readAhead.current.add(m.id);
    const releaseId = r.id;
    void (async () => {
      let failed: { mix: Mix; error: unknown } | null = null;
      for (const m of batch) {
        if (selectedRef.current !== releaseId) return;
        try {
          const blob = await audioBlobOf(m);
          if (blob && selectedRef.current === releaseId && current.current.some((x) => x.id === releaseId)) holdAudio(m.id, blob);
        } catch (error) {
          failed ??= { mix: m, error };
        }
      }
      if (failed && selectedRef.current === releaseId) setFailure(describeFailure(t.reopenFailed(failed.mix.fileName), failed.error));
    })();
  }, [desktop, releases, selectedId, openTracks, audioBlobOf, holdAudio]);

  // A mix's bytes for the zoomed waveform: read from its file in the desktop
  // program, from the audio already held in the browser; none otherwise.
  const readMixBytes = useCallback(
    async (mix: Mix): Promise<ArrayBuffer | null> => {
      if (desktop && mix.sourcePath) return invokeCommand<ArrayBuffer>('read_organizer_audio', { path: mix.sourcePath });
      const held = audioBlobs.current.get(mix.id) ?? audio?.get(mix.id);
      return held ? held.arrayBuffer() : null;
    },
    [audio, desktop],
  );

  const keepAudio = useCallback((mixId: string, blob: Blob) => {
    const old = audioUrls.current.get(mixId);
    if (old) URL.revokeObjectURL(old);
    audioUrls.current.set(mixId, URL.createObjectURL(blob));
    audioBlobs.current.set(mixId, blob);
  }, []);

  // Stored waveforms come one mix at a time, as the tracks that show them
  // open. A mix whose waveform file is gone is marked lost.
  const storedWaveform = useCallback(
    async (m: Mix): Promise<string[] | null> => {
      if (m.waveformChannels) return m.waveformChannels;
      const held = heldWaveforms.current.get(m.id);
      if (held) return held;
      if (!desktop || !m.waveformPoints) return null;
      let channels: string[] | null = null;
      try {
        channels = await invokeCommand<string[] | null>('read_organizer_waveform', { bounceId: m.id });
      } catch {
        return null;
      }
      if (channels) setWaveforms((w) => new Map(w).set(m.id, channels));
      else setLostWaveforms((s) => new Set(s).add(m.id));
      return channels;
    },
    [desktop],
  );

  useEffect(() => {
    if (!desktop) return;
    const r = releases.find((x) => x.id === selectedId);
    if (!r) return;
    for (const tr of r.tracks) {
      if (!openTracks.has(tr.id)) continue;
      for (const m of tr.bounces) {
        if (m.waveformChannels || !m.waveformPoints || asked.current.has(m.id)) continue;
        asked.current.add(m.id);
        void storedWaveform(m);
      }
    }
  }, [desktop, releases, selectedId, openTracks, storedWaveform]);

  // What leaves the program (a package, a share link) is built from whole
  // mixes: the fine waveform of every final and alternate is fetched first.
  // A waveform that cannot be had leaves the mix as it is.
  const completeTracks = useCallback(
    async <T extends { bounce: Mix; alternate?: { bounce: Mix; label: string } | null }>(tracks: T[]): Promise<T[]> => {
      const whole = async (m: Mix): Promise<Mix> => {
        const channels = await storedWaveform(m);
        return channels && !m.waveformChannels ? { ...m, waveformChannels: channels } : m;
      };
      const out: T[] = [];
      for (const tr of tracks) {
        const bounce = await whole(tr.bounce);
        const alternate = tr.alternate ? { ...tr.alternate, bounce: await whole(tr.alternate.bounce) } : tr.alternate;
        out.push({ ...tr, bounce, ...(tr.alternate ? { alternate } : {}) });
      }
      return out;
    },
    [storedWaveform],
  );

  // A mix measured again has its waveform back, and the facts of its file.
  const markFreshAndFound = useCallback((mixId: string) => {
    fresh.current.add(mixId);
    setChangedOnDisk((s) => {
      if (!s.has(mixId)) return s;
      const next = new Set(s);
      next.delete(mixId);
      return next;
    });
    setLostWaveforms((s) => {
      if (!s.has(mixId)) return s;
      const next = new Set(s);
      next.delete(mixId);
      return next;
    });
  }, []);

  const moveMix = useCallback(
    async (request: Omit<MoveBounceRequest, 'newTrackId' | 'updatedAtMs'>) => {
      const ids = [request.sourceProjectId, request.targetProjectId];
      for (const id of ids) moving.current.add(id);
      try {
        for (const id of ids) await settle(id);
        const now = Date.now();
        const full: MoveBounceRequest = { ...request, newTrackId: newIds.track(now), updatedAtMs: now };
        const withWave = (r: Release) => ({
          ...r,
          tracks: r.tracks.map((tr) => ({ ...tr, bounces: tr.bounces.map((b) => (b.waveformChannels || !waveforms.has(b.id) ? b : { ...b, waveformChannels: waveforms.get(b.id) })) })),
        });
        const forms = current.current.map((r) => projectForStorage(withWave(r)));
        const moved = applyBounceMove(forms, full);
        if ('error' in moved) throw new Error(moved.error);
        // The forms saved first are those before the move: saving the moved
        // source would drop the mix (and any audio it owns) before the move
        // itself has run.
        for (const id of ids) await repo.save(forms.find((r) => r.id === id)!);
        await repo.moveBounce(full);
        const stamps = new Map(moved.releases.filter((r) => ids.includes(r.id)).map((r) => [r.id, r.updated_at_ms]));
        for (const [id, stamp] of stamps) lastSaved.current.set(id, stamp);
        setReleases((list) => {
          const again = applyBounceMove(list, full);
          if ('error' in again) return list;
          return again.releases.map((r) => {
            if (!ids.includes(r.id)) return r;
            const n = normalizeProject(r) ?? r;
            const before = list.find((x) => x.id === r.id)!;
            const editedMeanwhile = before.updated_at_ms > (forms.find((f) => f.id === r.id)?.updated_at_ms ?? 0);
            const stamp = stamps.get(r.id)!;
            return editedMeanwhile ? { ...n, updated_at_ms: Math.max(n.updated_at_ms, stamp + 1) } : { ...n, updated_at_ms: stamp };
          });
        });
        setSelectedId(request.targetProjectId);
        openTrack(request.targetTrackId ?? full.newTrackId);
      } finally {
        for (const id of ids) moving.current.delete(id);
      }
    },
    [openTrack, repo, settle, waveforms],
  );

  // A release the native side has already stored (an import).
  const adoptSaved = useCallback((release: Release) => {
    lastSaved.current.set(release.id, release.updated_at_ms);
    setReleases((list) => [release, ...list.filter((r) => r.id !== release.id)]);
    setSelectedId(release.id);
  }, []);

  return {
    adoptSaved, desktop, releases, opening, loadFailed, selectedId, failure, message, waveforms, lostWaveforms, openTracks, changedOnDisk,
    setFailure, setMessage, load, select, createRelease, update, updateTrack, updateMix, addTrack, deleteRelease,
    audioFor, readMixBytes, keepAudio, holdAudio, releaseAudio, markFresh: markFreshAndFound, openTrack, setOpenTracks, moveMix, completeTracks,
  };
}

export type Releases = ReturnType<typeof useReleases>;
