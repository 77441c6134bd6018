// The Organizer: the producer's releases on the left, the selected one on
// the right as a desk (details, tracklist, mixes with players, measurements
// and timed comments) or as its preview with the package export.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { chooseFiles, chooseSaveFile, invokeCommand, revealItemInDir } from '../bridge/bridge';
import { ErrorNotice } from '../errors/ErrorNotice';
import { describeFailure, errorText } from '../errors/errorWords';
import { problemLog } from '../errors/problemLog';
import { Button } from '../shared/Button';
import { ConfirmDialog } from '../errors/ConfirmDialog';
import { buildManifest, commentsDocument, coverAsset, defaultPackageName, packageFiles, portableTracks, previewTracks, timeText, type PreviewTrack } from './exportContents';
import { buildListeningPage } from './listeningPage';
import { analysisVersion } from './mixAnalysis';
import { measureMixBytes, measureMixFile } from './measureMix';
import type { MixMeasurement } from './mixAnalysis';
import { QuickTasks } from './QuickTasks';
import { ReleaseSummary } from './ReleaseSummary';
import { moveTrackTo } from './trackOrder';
import { countText, displayName, isFreshProject, kindLabels, lastPathComponent, newIds, normalizeProject, titleFromFileName } from './model';
import { desktopOnlyText, openedText, type OpenInLiveAnswer } from './openInLive';
import { openFailureMessage } from '../support/openInLive';
import { commentHighlightMs, commentsCrossed, isStalePlayRejection, upcomingComment } from './playback';
import { keySeekSec, mediaSeekSec, neighbourTrack, offersResume, playbackGain, previewKeyAction, readAheadSec, readResume, resumeSaveEveryMs, writeResume, type ListeningVolume } from './previewPlayer';
import type { Mix, Release, Repository, TimedComment, Track } from './records';
import type { SavedSession } from '../records';
import { organizerTexts as t } from './texts';
import { MoveMixDialog } from './MoveMixDialog';
import { NowPlayingBar } from './NowPlayingBar';
import { ReleasePreview } from './ReleasePreview';
import { TrackCard } from './TrackCard';
import { audioFileTime, sameFileAsMeasured, useReleases } from './useReleases';
import { useDismiss } from './useDismiss';
import './release.css';

const noSessions: readonly SavedSession[] = [];

export const mixReadLimitBytes = 1 << 30;

export interface ReleaseViewProps {
  repository?: Repository;
  sampleAudio?: Map<string, Blob>;
  sample?: boolean;
  // The share panel; it fetches what a link needs of the stored mixes with `completeTracks`.
  shareSlot?: (release: Release, sharedBy: string, completeTracks: (tracks: PreviewTrack[]) => Promise<PreviewTrack[]>) => ReactNode;
  // Capture sessions, for the time credits under each linked track.
  sessions?: readonly SavedSession[];
}

type Confirm = { title: string; removes: string[]; keeps: string[]; confirm: string; failureTitle?: string; irreversible?: boolean; run: () => Promise<unknown> | unknown };
type MixTarget = { releaseId: string; trackId: string; replaceId?: string };

export function ReleaseView({ repository, sampleAudio, sample = false, shareSlot, sessions = noSessions }: ReleaseViewProps) {
  const o = useReleases({ repository, sample, audio: sampleAudio });
  const [view, setView] = useState<'desk' | 'preview'>('desk');
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [moveFrom, setMoveFrom] = useState<{ release: Release; track: Track; mix: Mix } | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const releaseMenu = useDismiss<HTMLLIElement>(menuFor !== null, () => setMenuFor(null));
  const [sharedBy, setSharedBy] = useState('');
  const [exporting, setExporting] = useState(false);
  const [exportStatus, setExportStatus] = useState<string | null>(null);
  const [liveMessages, setLiveMessages] = useState<Map<string, string>>(new Map());
  const [player, setPlayer] = useState<{ mixId: string | null; playing: boolean; progress: number }>({ mixId: null, playing: false, progress: 0 });
  const audioRef = useRef<HTMLAudioElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const mixTarget = useRef<MixTarget | null>(null);
  const nameRef = useRef<HTMLInputElement>(null);
  const playRequest = useRef(0);
  const [lit, setLit] = useState<ReadonlySet<string>>(new Set());
  const litTimers = useRef(new Map<string, number>());
  const lastHead = useRef<{ mixId: string | null; sec: number }>({ mixId: null, sec: 0 });
  const playingComments = useRef<TimedComment[]>([]);
  // The release preview's own listening: a volume over every mix, auto-play
  // through the tracks, and the place listening stopped.
  const [listening, setListening] = useState<ListeningVolume>({ level: 1, muted: false });
  const [autoPlay, setAutoPlay] = useState(false);
  const [, setResumeSeen] = useState(0);
  const lastResumeSave = useRef(0);
  const readAhead = useRef<string | null>(null);

  const selected = o.releases.find((r) => r.id === o.selectedId) ?? null;
  const showFailure = useCallback((title: string, error?: unknown, recovery?: string) => {
    o.setFailure(error === undefined ? { title } : describeFailure(title, error, recovery));
  }, [o]);

  useEffect(() => setView('desk'), [o.selectedId]);
  // A failure is read with nothing over it.
  useEffect(() => {
    if (o.failure) setMenuFor(null);
  }, [o.failure]);

  const previewList = selected && view === 'preview' ? previewTracks(selected, sessions) : [];
  const previewNow = previewList.find((pt) => pt.bounce.id === player.mixId) ?? null;
  const localStore = typeof window === 'undefined' ? null : (() => { try { return window.localStorage; } catch { return null; } })();
  const saveResume = (position: number | null) => {
    if (!selected || !previewNow) return;
    writeResume(localStore, selected.id, position === null ? null : { trackId: previewNow.trackId, position });
    setResumeSeen((n) => n + 1);
  };
  // What the progress loop needs of the preview, as of the latest render.
  const previewState = useRef({ active: false, autoPlay: false, save: saveResume, readAheadOf: (_mixId: string) => {} });

  const light = useCallback((c: TimedComment) => {
    const timers = litTimers.current;
    const previous = timers.get(c.id);
    if (previous !== undefined) window.clearTimeout(previous);
    setLit((s) => new Set(s).add(c.id));
    timers.set(c.id, window.setTimeout(() => {
      timers.delete(c.id);
      setLit((s) => {
        const next = new Set(s);
        next.delete(c.id);
        return next;
      });
    }, commentHighlightMs(c.text)));
  }, []);
  useEffect(() => () => {
    for (const id of litTimers.current.values()) window.clearTimeout(id);
  }, []);

  // Progress from the shared audio element, at most every 33 ms.
  useEffect(() => {
    if (!player.playing) return;
    let frame = 0;
    let last = 0;
    const tick = (now: number) => {
      const a = audioRef.current;
      if (a && now - last >= 33 && a.duration > 0) {
        last = now;
        const mixId = a.dataset.mixId ?? null;
        const head = lastHead.current;
        if (head.mixId === mixId) {
          for (const c of commentsCrossed(playingComments.current, head.sec, a.currentTime)) light(c);
        }
        lastHead.current = { mixId, sec: a.currentTime };
        setPlayer((p) => ({ ...p, progress: a.currentTime / a.duration }));
        const pv = previewState.current;
        if (pv.active) {
          if (now - lastResumeSave.current >= resumeSaveEveryMs) {
            lastResumeSave.current = now;
            pv.save(a.currentTime / a.duration);
          }
          if (pv.autoPlay && mixId && a.duration - a.currentTime < readAheadSec) pv.readAheadOf(mixId);
          try {
            navigator.mediaSession?.setPositionState?.({ duration: a.duration, position: Math.min(a.currentTime, a.duration), playbackRate: a.playbackRate || 1 });
          } catch {
            // Media controls are a courtesy; playback goes on without them.
          }
        }
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [player.playing]);

  const findMix = (mixId: string) => {
    for (const r of o.releases) for (const tr of r.tracks) for (const m of tr.bounces) if (m.id === mixId) return { r, tr, m };
    return null;
  };
  playingComments.current = (player.mixId && findMix(player.mixId)?.m.timedComments) || [];

  const play = async (mixId: string, seekTo?: number) => {
    const found = findMix(mixId);
    const a = audioRef.current;
    if (!found || !a) return;
    if (player.mixId === mixId && player.playing && seekTo === undefined) {
      a.pause();
      return;
    }
    let url: string | null = null;
    try {
      url = await o.audioFor(found.m);
    } catch (e) {
      // A jump to a comment only points the way; Play offers to locate the file.
      if (seekTo !== undefined) return showFailure(t.reopenFailed(found.m.fileName), e);
      showFailure(t.chooseLocation(found.m.fileName));
      void addMix({ releaseId: found.r.id, trackId: found.tr.id, replaceId: mixId });
      return;
    }
    if (!url) {
      if (seekTo !== undefined) showFailure(t.locateFirst(found.m.fileName));
      else void addMix({ releaseId: found.r.id, trackId: found.tr.id, replaceId: mixId });
      return;
    }
    const request = ++playRequest.current;
    if (a.dataset.mixId !== mixId) {
      a.src = url;
      a.dataset.mixId = mixId;
    }
    a.volume = playbackGain(found.m.volume, view === 'preview' ? listening : null);
    if (seekTo !== undefined) {
      // A jump is not playback: comments between the two places stay unlit.
      lastHead.current = { mixId, sec: seekTo };
      const at = () => (a.currentTime = Math.min(seekTo, a.duration || seekTo));
      if (a.readyState >= 1) at();
      else a.addEventListener('loadedmetadata', at, { once: true });
    }
    setPlayer((p) => ({ mixId, playing: true, progress: p.mixId === mixId ? p.progress : 0 }));
    try {
      await a.play();
    } catch (e) {
      if (isStalePlayRejection(e, request, playRequest.current)) return;
      setPlayer((p) => ({ ...p, playing: false }));
      showFailure(t.playFailed(found.m.fileName), e, t.playRecovery);
      if (view === 'preview') setExportStatus(t.previewPlayFailed(found.m.fileName));
    }
  };

  const seek = (mixId: string, fraction: number) => {
    const found = findMix(mixId);
    if (!found) return;
    void play(mixId, fraction * found.m.durationSec);
  };

  const stopIf = (mixIds: string[]) => {
    if (player.mixId && mixIds.includes(player.mixId)) {
      audioRef.current?.pause();
      if (audioRef.current) {
        audioRef.current.removeAttribute('src');
        delete audioRef.current.dataset.mixId;
      }
      setPlayer({ mixId: null, playing: false, progress: 0 });
    }
    o.releaseAudio(mixIds);
  };

  const playhead = (mix: Mix) => {
    const a = audioRef.current;
    if (player.mixId !== mix.id || !a) return 0;
    return Math.min(mix.durationSec, a.currentTime || player.progress * mix.durationSec);
  };

  // The preview's transport: the current track, or the first (or where
  // listening stopped) when nothing is current yet.
  const resumePoint = selected && view === 'preview' && !player.playing ? readResume(localStore, selected.id) : null;
  const resumeOffer = offersResume(resumePoint, previewList.map((pt) => pt.trackId)) ? previewList.find((pt) => pt.trackId === resumePoint!.trackId)! : null;
  const resumeListening = () => {
    if (!resumeOffer || !resumePoint) return;
    void play(resumeOffer.bounce.id, resumePoint.position * resumeOffer.bounce.durationSec);
  };
  const previewToggle = () => {
    if (previewNow) return void play(previewNow.bounce.id);
    if (resumeOffer) return resumeListening();
    if (previewList[0]) void play(previewList[0].bounce.id, 0);
  };
  const previewSkip = (delta: -1 | 1) => {
    const next = neighbourTrack(previewList, previewNow?.trackId ?? null, delta);
    if (next) void play(next.bounce.id, 0);
  };
  const playAlbum = () => {
    setAutoPlay(true);
    if (previewNow) {
      if (!player.playing) void play(previewNow.bounce.id);
      return;
    }
    if (previewList[0]) void play(previewList[0].bounce.id, 0);
  };
  // Moves the playhead without starting or stopping playback.
  const seekWithin = (sec: number) => {
    const a = audioRef.current;
    if (!a || !previewNow || !(a.duration > 0)) return;
    const at = Math.max(0, Math.min(a.duration, sec));
    lastHead.current = { mixId: previewNow.bounce.id, sec: at };
    a.currentTime = at;
    setPlayer((p) => ({ ...p, progress: at / a.duration }));
  };
  previewState.current = {
    active: view === 'preview' && previewNow !== null,
    autoPlay,
    save: saveResume,
    readAheadOf: (mixId: string) => {
      if (readAhead.current === mixId) return;
      readAhead.current = mixId;
      const from = previewList.find((pt) => pt.bounce.id === mixId);
      const next = neighbourTrack(previewList, from?.trackId ?? null, 1);
      if (next) void o.audioFor(next.bounce).catch(() => {});
    },
  };
  const transport = useRef({ toggle: previewToggle, skip: previewSkip, seekWithin, previewNow });
  transport.current = { toggle: previewToggle, skip: previewSkip, seekWithin, previewNow };

  // The listening volume reaches the mix that plays at once.
  useEffect(() => {
    const a = audioRef.current;
    const now = transport.current.previewNow;
    if (a && now) a.volume = playbackGain(now.bounce.volume, listening);
  }, [listening]);

  // Space plays or pauses the preview; the arrows move 5 s.
  useEffect(() => {
    if (view !== 'preview') return;
    const onKey = (e: KeyboardEvent) => {
      const action = previewKeyAction(e.key, { ctrl: e.ctrlKey, alt: e.altKey, meta: e.metaKey }, e.target as HTMLElement | null);
      if (!action) return;
      const a = audioRef.current;
      const tr = transport.current;
      if (action === 'toggle') tr.toggle();
      else if (!tr.previewNow || !a) return;
      else tr.seekWithin(a.currentTime + (action === 'back' ? -keySeekSec : keySeekSec));
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [view]);

  // The system's media controls (lock screen, headphone and media keys) show
  // and drive the preview's current track.
  const mediaTitle = previewNow?.title ?? null;
  const mediaArtist = selected?.artist.trim() ?? '';
  const mediaAlbum = selected ? displayName(selected) : '';
  const mediaCover = selected?.coverImageDataUrl ?? null;
  const multiTrack = previewList.length > 1;
  useEffect(() => {
    const session = typeof navigator === 'undefined' ? undefined : navigator.mediaSession;
    if (!session || view !== 'preview' || mediaTitle === null) return;
    const handlers: [MediaSessionAction, MediaSessionActionHandler | null][] = [
      ['play', () => { if (audioRef.current?.paused) transport.current.toggle(); }],
      ['pause', () => { if (audioRef.current && !audioRef.current.paused) transport.current.toggle(); }],
      ['seekto', (d) => { if (d.seekTime !== undefined) transport.current.seekWithin(d.seekTime); }],
      ['seekbackward', (d) => transport.current.seekWithin((audioRef.current?.currentTime ?? 0) - (d.seekOffset ?? mediaSeekSec))],
      ['seekforward', (d) => transport.current.seekWithin((audioRef.current?.currentTime ?? 0) + (d.seekOffset ?? mediaSeekSec))],
      ['previoustrack', multiTrack ? () => transport.current.skip(-1) : null],
      ['nexttrack', multiTrack ? () => transport.current.skip(1) : null],
    ];
    try {
      session.metadata = new MediaMetadata({
        title: mediaTitle, artist: mediaArtist, album: mediaAlbum,
        artwork: mediaCover ? [{ src: mediaCover, sizes: '512x512', type: mediaCover.slice(5, mediaCover.indexOf(';')) }] : [],
      });
      for (const [action, handler] of handlers) {
        try {
          session.setActionHandler(action, handler);
        } catch {
          // An action this browser does not know.
        }
      }
    } catch {
      return;
    }
    return () => {
      for (const [action] of handlers) {
        try {
          session.setActionHandler(action, null);
        } catch {
          // As above.
        }
      }
      session.metadata = null;
    };
  }, [view, mediaTitle, mediaArtist, mediaAlbum, mediaCover, multiTrack]);
  useEffect(() => {
    const session = typeof navigator === 'undefined' ? undefined : navigator.mediaSession;
    if (session && view === 'preview' && mediaTitle !== null) session.playbackState = player.playing ? 'playing' : 'paused';
  }, [view, mediaTitle, player.playing]);

  const measureInto = async (target: MixTarget, name: string, measure: () => Promise<{ measurement: MixMeasurement; file: File }>, path: string | null, modifiedMs: number | null = null): Promise<boolean> => {
    o.setMessage(t.measuring(name));
    let m: MixMeasurement;
    let file: File;
    try {
      ({ measurement: m, file } = await measure());
    } catch {
      showFailure(t.measureFailed(name));
      return false;
    }
    const release = o.releases.find((r) => r.id === target.releaseId);
    const track = release?.tracks.find((tr) => tr.id === target.trackId);
    const old = track?.bounces.find((b) => b.id === target.replaceId);
    const now = Date.now();
    const raw: Record<string, unknown> = {
      id: old?.id ?? newIds.mix(now),
      fileName: file.name,
      ...(path ? { sourcePath: path } : {}),
      fileSizeBytes: file.size,
      ...(modifiedMs !== null ? { fileModifiedMs: modifiedMs } : {}),
      durationSec: m.durationSec, sampleRate: m.sampleRate, channelCount: m.channelCount, peaks: m.peaks,
      waveformChannels: m.waveformChannels, waveformPoints: m.waveformPoints,
      integratedLufs: m.integratedLufs, dynamicRangeLu: m.dynamicRangeLu,
      maxMomentaryLufs: m.maxMomentaryLufs, maxMomentaryTimeSec: m.maxMomentaryTimeSec,
      maxShortTermLufs: m.maxShortTermLufs, maxShortTermTimeSec: m.maxShortTermTimeSec,
      peakDb: m.truePeakDb, samplePeakDb: m.samplePeakDb, clippedSampleCount: m.clippedSampleCount,
      dcOffsetDb: m.dcOffsetDb, stereoCorrelation: m.stereoCorrelation, stereoBalanceDb: m.stereoBalanceDb,
      bitDepth: m.bitDepth, leadingSilenceSec: m.leadingSilenceSec, trailingSilenceSec: m.trailingSilenceSec,
      peakKind: 'true', analysisVersion, volume: old?.volume ?? 1, added_at_ms: now, timedComments: old?.timedComments ?? [],
    };
    // A silent mix has no peak to store: a non-finite number is left out.
    const mix = Object.fromEntries(Object.entries(raw).filter(([, v]) => typeof v !== 'number' || Number.isFinite(v))) as unknown as Mix;
    if (old) stopIf([old.id]);
    o.markFresh(mix.id);
    o.keepAudio(mix.id, file);
    o.updateTrack(target.releaseId, target.trackId, (tr) => ({
      ...tr,
      title: tr.title.trim() ? tr.title : titleFromFileName(file.name),
      bounces: old ? tr.bounces.map((b) => (b.id === old.id ? mix : b)) : [...tr.bounces, mix],
      finalBounceId: tr.finalBounceId ?? mix.id,
    }));
    return true;
  };

  const addMix = async (target: MixTarget) => {
    o.openTrack(target.trackId);
    if (!o.desktop) {
      mixTarget.current = target;
      fileInput.current?.click();
      return;
    }
    const chosen = await chooseFiles({ title: t.mixDialogTitle, filters: [{ name: t.mixFilter, extensions: t.mixExtensions }] }).catch(() => null);
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    const name = lastPathComponent(path);
    setBusy(name);
    try {
      o.setMessage(t.reading(name));
      // Told before the read, so a file written again meanwhile is taken
      // for another one next time.
      const modifiedMs = await audioFileTime(path);
      let bytes: ArrayBuffer;
      try {
        bytes = await invokeCommand<ArrayBuffer>('read_organizer_audio', { path });
      } catch (e) {
        showFailure(t.addFailed, e);
        return;
      }
      await measureInto(target, name, () => measureMixBytes(bytes, name), path, modifiedMs);
    } finally {
      setBusy(null);
      o.setMessage(null);
    }
  };

  const onBrowserFile = async (file: File | undefined) => {
    const target = mixTarget.current;
    mixTarget.current = null;
    if (!file || !target) return;
    if (file.size > mixReadLimitBytes) {
      showFailure(t.addFailed, new Error(t.tooLarge));
      return;
    }
    setBusy(file.name);
    try {
      await measureInto(target, file.name, async () => ({ measurement: await measureMixFile(file), file }), null);
    } finally {
      setBusy(null);
      o.setMessage(null);
    }
  };

  // Mixes measured by an earlier version, or stored without an envelope,
  // are measured again once their track is open, one at a time.
  const upgrading = useRef(false);
  useEffect(() => {
    if (!o.desktop || !selected || upgrading.current || busy) return;
    const due = selected.tracks
      .filter((tr) => o.openTracks.has(tr.id))
      .flatMap((tr) => tr.bounces.map((m) => ({ tr, m })))
      .find(({ m }) => {
        if (!m.sourcePath) return false;
        const envelope = m.waveformChannels || o.waveforms.has(m.id) || (m.waveformPoints && !o.lostWaveforms.has(m.id));
        if (envelope && (m.analysisVersion ?? 0) >= analysisVersion && !o.changedOnDisk.has(m.id)) return false;
        // A failed mix is tried again once its release or the open players have changed.
        const failed = failedUpgrades.current.get(m.id);
        return !failed || failed.release !== selected || failed.open !== o.openTracks;
      });
    if (!due) return;
    upgrading.current = true;
    const { tr, m } = due;
    o.setMessage(t.measuring(`${m.fileName} waveform`));
    (async () => {
      try {
        const modifiedMs = await audioFileTime(m.sourcePath ?? '');
        const bytes = await invokeCommand<ArrayBuffer>('read_organizer_audio', { path: m.sourcePath });
        if (o.changedOnDisk.has(m.id) || !sameFileAsMeasured(m, bytes.byteLength, modifiedMs)) {
          // Another file under the mix's name: all its facts come from it,
          // as when the producer replaces the file, comments and volume kept.
          const measured = await measureInto({ releaseId: selected.id, trackId: tr.id, replaceId: m.id }, m.fileName, () => measureMixBytes(bytes, m.fileName), m.sourcePath ?? null, modifiedMs);
          if (!measured) failedUpgrades.current.set(m.id, { release: selected, open: o.openTracks });
          return;
        }
        const { measurement: measured, file } = await measureMixBytes(bytes, m.fileName);
        o.holdAudio(m.id, file);
        o.markFresh(m.id);
        o.updateMix(selected.id, tr.id, m.id, (old) => ({
          ...old,
          ...Object.fromEntries(Object.entries({
            waveformChannels: measured.waveformChannels, waveformPoints: measured.waveformPoints, integratedLufs: measured.integratedLufs,
            dynamicRangeLu: measured.dynamicRangeLu, maxMomentaryLufs: measured.maxMomentaryLufs, maxMomentaryTimeSec: measured.maxMomentaryTimeSec,
            maxShortTermLufs: measured.maxShortTermLufs, maxShortTermTimeSec: measured.maxShortTermTimeSec, peakDb: measured.truePeakDb,
            samplePeakDb: measured.samplePeakDb, clippedSampleCount: measured.clippedSampleCount, dcOffsetDb: measured.dcOffsetDb,
            stereoCorrelation: measured.stereoCorrelation, stereoBalanceDb: measured.stereoBalanceDb, bitDepth: measured.bitDepth,
            leadingSilenceSec: measured.leadingSilenceSec, trailingSilenceSec: measured.trailingSilenceSec,
          }).filter(([, v]) => typeof v !== 'number' || Number.isFinite(v))),
          peakKind: 'true',
          analysisVersion,
        }));
      } catch {
        failedUpgrades.current.set(m.id, { release: selected, open: o.openTracks });
        showFailure(t.upgradeFailed(m.fileName));
      } finally {
        upgrading.current = false;
        o.setMessage(null);
      }
    })();
  });
  const failedUpgrades = useRef(new Map<string, { release: Release; open: ReadonlySet<string> }>());

  const askDelete = (r: Release) => {
    const mixes = r.tracks.reduce((n, tr) => n + tr.bounces.length, 0);
    setConfirm({
      title: t.deleteTitle(displayName(r)),
      removes: t.deleteRemoves(countText(r.tracks.length, 'track', 'tracks'), countText(mixes, 'mix', 'mixes')),
      keeps: t.deleteKeeps,
      confirm: t.deleteConfirm,
      failureTitle: t.deleteFailed(displayName(r)),
      irreversible: true,
      run: async () => {
        stopIf(r.tracks.flatMap((tr) => tr.bounces.map((b) => b.id)));
        await o.deleteRelease(r.id);
      },
    });
  };

  const removeTrack = (r: Release, tr: Track) => {
    const drop = () => {
      stopIf(tr.bounces.map((b) => b.id));
      o.update(r.id, (x) => ({ ...x, tracks: x.tracks.filter((y) => y.id !== tr.id) }));
    };
    if (tr.bounces.length === 0) return drop();
    setConfirm({
      title: t.removeTrackTitle(tr.title.trim() || t.untitledTrack),
      removes: [t.removeTrackRemoves(countText(tr.bounces.length, 'mix', 'mixes'))],
      keeps: [t.removeTrackKeepsFiles, t.removeTrackKeepsSet(tr.alsFile?.name ?? null)],
      confirm: t.removeTrackConfirm,
      run: drop,
    });
  };

  const removeMix = (r: Release, tr: Track, m: Mix) => {
    const n = m.timedComments.length;
    setConfirm({
      title: t.removeMixTitle(m.fileName),
      removes: [t.removeMixRemoves(n > 0 ? countText(n, 'timed comment', 'timed comments') : null)],
      keeps: [t.removeMixKeeps(m.fileName)],
      confirm: t.removeMixConfirm,
      run: () => {
        stopIf([m.id]);
        o.updateTrack(r.id, tr.id, (x) => {
          const bounces = x.bounces.filter((b) => b.id !== m.id);
          return { ...x, bounces, finalBounceId: x.finalBounceId === m.id ? bounces[0]?.id ?? null : x.finalBounceId };
        });
      },
    });
  };

  const moveTrack = (r: Release, index: number, delta: -1 | 1) =>
    o.update(r.id, (x) => {
      const tracks = [...x.tracks];
      const j = index + delta;
      if (j < 0 || j >= tracks.length) return x;
      [tracks[index], tracks[j]] = [tracks[j], tracks[index]];
      return { ...x, tracks };
    });

  const linkSet = async (r: Release, tr: Track) => {
    try {
      const chosen = await chooseFiles({ title: t.linkTitle, filters: [{ name: t.linkFilter, extensions: ['als'] }] });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      const name = lastPathComponent(path);
      o.updateTrack(r.id, tr.id, (x) => ({ ...x, alsFile: { id: newIds.linkedSet(Date.now()), path, name }, title: x.title.trim() ? x.title : titleFromFileName(name) }));
    } catch (e) {
      showFailure(t.linkFailed, e);
    }
  };

  const openInLive = async (tr: Track) => {
    const path = tr.alsFile?.path ?? null;
    const say = (text: string) => setLiveMessages((m) => new Map(m).set(tr.id, text));
    if (!o.desktop) return say(desktopOnlyText);
    try {
      say(openedText(await invokeCommand<OpenInLiveAnswer>('open_set_in_live', { alsPath: path })));
    } catch (e) {
      say(openFailureMessage(path ?? '', e));
    }
  };

  // The file manager, with the file selected in its folder.
  const showInFolder = async (path: string | undefined, kind: string) => {
    if (!o.desktop) return showFailure(t.showInFolderDesktopOnly);
    if (!path) return showFailure(t.locationUnavailable(kind));
    try {
      await revealItemInDir(path);
    } catch (e) {
      showFailure(t.showInFolderFailed(kind), e);
    }
  };

  const readCover = (file: File | undefined, r: Release) => {
    if (!file) return;
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => {
      const side = Math.min(img.naturalWidth, img.naturalHeight);
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 1000;
      canvas.getContext('2d')?.drawImage(img, (img.naturalWidth - side) / 2, (img.naturalHeight - side) / 2, side, side, 0, 0, 1000, 1000);
      URL.revokeObjectURL(url);
      o.update(r.id, (x) => ({ ...x, coverImageDataUrl: canvas.toDataURL('image/webp', 0.86) }));
    };
    img.onerror = () => {
      URL.revokeObjectURL(url);
      showFailure(t.coverUnreadable);
    };
    img.src = url;
  };

  const importShared = async (fresh: Release | null) => {
    if (!o.desktop) return o.setMessage(t.importDesktopOnly);
    try {
      const chosen = await chooseFiles({ title: t.importShared, filters: [{ name: t.importFilter, extensions: ['zip'] }] });
      const zipPath = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!zipPath) return;
      setBusy(t.importing);
      const imported = normalizeProject(await invokeCommand('import_shared_release', { zipPath }));
      if (!imported) return showFailure(t.importUnreadable);
      o.adoptSaved(imported);
      if (fresh && isFreshProject(o.releases.find((r) => r.id === fresh.id) ?? fresh)) {
        await o.deleteRelease(fresh.id).catch(() => {});
        o.select(imported.id);
      }
    } catch (e) {
      showFailure(t.importFailed(errorText(e)));
    } finally {
      setBusy(null);
    }
  };

  const exportPackage = async (r: Release) => {
    setExportStatus(null);
    if (sample) return setExportStatus(t.exportTour);
    if (!o.desktop) return setExportStatus(t.exportDesktopOnly);
    const release = r;
    const listed = previewTracks(release, sessions);
    const missing = listed.filter((pt) => !pt.bounce.sourcePath).length;
    if (missing > 0) return setExportStatus(t.exportLocate(missing));
    const outputPath = await chooseSaveFile({ title: t.saveDialog, defaultPath: `${defaultPackageName(release.name)}.zip`, filters: [{ name: t.zipFilter, extensions: ['zip'] }] }).catch(() => null);
    if (!outputPath) return;
    setExporting(true);
    try {
      // Each mix goes out with its fine waveform, also one stored earlier.
      const tracks = await o.completeTracks(listed);
      const portable = portableTracks(tracks);
      const cover = coverAsset(release.coverImageDataUrl);
      const manifest = buildManifest(release.id, release, tracks, {
        portable, coverAsset: cover?.fileName ?? null, senderLabel: sharedBy, shareId: crypto.randomUUID(), exportedAtMs: Date.now(),
      });
      const html = buildListeningPage(release, portable, cover?.fileName ?? null);
      const written = await invokeCommand<string>('export_organizer_preview', {
        outputPath, html, comments: commentsDocument(release, tracks), manifest: JSON.stringify(manifest), cover, files: packageFiles(tracks, portable),
      });
      setExportStatus(t.exported(written));
    } catch (e) {
      problemLog.record(t.scope, t.exportFailed, errorText(e));
      const f = describeFailure(t.exportFailed, e);
      setExportStatus([t.exportFailedShown, f.cause, f.recovery].filter(Boolean).join(' '));
    } finally {
      setExporting(false);
    }
  };

  const comingUp = (m: Mix) => {
    if (!player.playing || player.mixId !== m.id) return null;
    const next = upcomingComment(m.timedComments, player.progress * m.durationSec);
    return next ? t.commentIn(timeText(Math.ceil(next.inSec))) : null;
  };

  const mixActions = (r: Release, tr: Track) => (m: Mix) => ({
    litComments: lit,
    comingUp: comingUp(m),
    onPlay: () => void play(m.id),
    onSeek: (f: number) => seek(m.id, f),
    onMarkFinal: () => o.updateTrack(r.id, tr.id, (x) => ({ ...x, finalBounceId: m.id })),
    onVolume: (v: number) => {
      o.updateMix(r.id, tr.id, m.id, (x) => ({ ...x, volume: Math.max(0, Math.min(1, v)) }));
      if (player.mixId === m.id && audioRef.current) audioRef.current.volume = playbackGain(v, view === 'preview' ? listening : null);
    },
    onComment: (text: string) => {
      const now = Date.now();
      const at = playhead(m);
      o.updateMix(r.id, tr.id, m.id, (x) => ({ ...x, timedComments: [...x.timedComments, { id: newIds.comment(now), timeSec: at, text, created_at_ms: now }] }));
    },
    onDeleteComment: (id: string) => o.updateMix(r.id, tr.id, m.id, (x) => ({ ...x, timedComments: x.timedComments.filter((c) => c.id !== id) })),
    onJump: (timeSec: number) => void play(m.id, timeSec),
    onReplace: () => void addMix({ releaseId: r.id, trackId: tr.id, replaceId: m.id }),
    onShowInFolder: () => void showInFolder(m.sourcePath, t.mixKind),
    onMove: () => setMoveFrom({ release: r, track: tr, mix: m }),
    onRemove: () => removeMix(r, tr, m),
    readMixBytes: o.readMixBytes,
  });

  const sorted = [...o.releases].sort((a, b) => b.updated_at_ms - a.updated_at_ms);
  const fresh = selected && isFreshProject(selected) ? selected : null;

  return (
    <div className="organizer-screen" data-screen="organizer">
      <aside className="organizer-list" aria-label={t.releases}>
        <Button variant="primary" onClick={o.createRelease} disabled={o.opening}>{t.newRelease}</Button>
        {o.opening ? (
          <div role="status" className="organizer-opening"><strong>{t.opening}</strong><p>{t.openingDetail}</p></div>
        ) : sorted.length === 0 ? (
          <p className="organizer-muted">{o.loadFailed ? t.loadFailedList : t.noReleases}</p>
        ) : (
          <ul>
            {sorted.map((r) => (
              <li key={r.id} ref={menuFor === r.id ? releaseMenu : undefined} className={r.id === o.selectedId ? 'is-selected' : undefined} onContextMenu={(e) => { e.preventDefault(); setMenuFor(r.id); }}>
                <button type="button" className="organizer-list__item" aria-current={r.id === o.selectedId ? 'true' : undefined} onClick={() => o.select(r.id)}>
                  <span className="organizer-list__name">{displayName(r)}</span>
                  <span className="organizer-muted">{`${kindLabels[r.releaseType]} · ${countText(r.tracks.length, 'track', 'tracks')}`}</span>
                </button>
                <Button aria-label={t.releaseMenu(displayName(r))} aria-expanded={menuFor === r.id} onClick={() => setMenuFor((m) => (m === r.id ? null : r.id))}>⋯</Button>
                {menuFor === r.id && (
                  <div className="organizer-menu__items" role="menu">
                    <button role="menuitem" type="button" onClick={() => { setMenuFor(null); o.select(r.id); setTimeout(() => nameRef.current?.focus(), 0); }}>{t.renameRelease}</button>
                    <button role="menuitem" type="button" onClick={() => { setMenuFor(null); askDelete(r); }}>{t.deleteRelease}</button>
                  </div>
                )}
              </li>
            ))}
          </ul>
        )}
        {o.failure && (
          <ErrorNotice
            failure={o.failure}
            onDismiss={() => o.setFailure(null)}
            action={o.loadFailed ? <Button onClick={() => { o.setFailure(null); void o.load(); }}>{t.tryAgain}</Button> : undefined}
          />
        )}
        {o.message && <p className="organizer-status" role="status">{o.message}</p>}
      </aside>

      <main className="organizer-desk">
        {!selected && !o.opening && (
          <section className="organizer-empty">
            <h1 className="organizer-empty__title">{t.screenTitle}</h1>
            <p className="organizer-muted">{sorted.length === 0 ? (o.loadFailed ? t.loadFailedList : t.emptyDesk) : t.chooseRelease}</p>
          </section>
        )}
        {selected && view === 'preview' && (
          <ReleasePreview
            release={selected}
            waveforms={o.waveforms}
            playingId={player.playing ? player.mixId : null}
            currentId={player.mixId}
            progress={player.progress}
            sharedBy={sharedBy}
            exporting={exporting}
            status={exportStatus}
            shareSlot={shareSlot?.(selected, sharedBy, o.completeTracks)}
            onSharedBy={setSharedBy}
            sessions={sessions}
            onShowTime={(show) => o.update(selected.id, (x) => ({ ...x, shareShowTime: show }))}
            onPlay={(id) => void play(id)}
            onSeek={seek}
            onAlternate={(trackId, mixId) => o.updateTrack(selected.id, trackId, (x) => {
              const next = { ...x };
              if (mixId) next.shareAlternateBounceId = mixId;
              else delete next.shareAlternateBounceId;
              return next;
            })}
            onExport={() => void exportPackage(selected)}
            onBack={() => setView('desk')}
            transport={
              <div className="organizer-preview__transport">
                {multiTrack && <Button variant="primary" onClick={playAlbum}>{t.playAlbum}</Button>}
                {multiTrack && (
                  <label className="organizer-switch">
                    <input type="checkbox" checked={autoPlay} onChange={(e) => setAutoPlay(e.target.checked)} />
                    <span>{t.autoPlay}</span>
                  </label>
                )}
                {resumeOffer && resumePoint && (
                  <Button onClick={resumeListening}>{t.resumeAt(resumeOffer.title, timeText(resumePoint.position * resumeOffer.bounce.durationSec))}</Button>
                )}
              </div>
            }
            bar={previewNow && (
              <NowPlayingBar
                title={previewNow.title}
                artist={selected.artist.trim() || displayName(selected)}
                playing={player.playing}
                elapsedSec={player.progress * previewNow.bounce.durationSec}
                lengthSec={previewNow.bounce.durationSec}
                hasPrevious={neighbourTrack(previewList, previewNow.trackId, -1) !== null}
                hasNext={neighbourTrack(previewList, previewNow.trackId, 1) !== null}
                multiTrack={multiTrack}
                listening={listening}
                onToggle={previewToggle}
                onPrevious={() => previewSkip(-1)}
                onNext={() => previewSkip(1)}
                onSeek={(f) => seekWithin(f * (audioRef.current?.duration || previewNow.bounce.durationSec))}
                onListening={setListening}
              />
            )}
          />
        )}
        {selected && view === 'desk' && (
          <section className="organizer-release" aria-label="Release">
            <div className="organizer-release__head">
              <div className="organizer-cover">
                {selected.coverImageDataUrl ? <img src={selected.coverImageDataUrl} alt={`${displayName(selected)} cover`} /> : <div className="organizer-cover__empty" aria-hidden="true">♪</div>}
                <label className="ui-button ui-button--secondary">
                  {t.chooseCover}
                  <input type="file" accept="image/png,image/jpeg,image/webp" hidden onChange={(e) => { readCover(e.target.files?.[0], selected); e.target.value = ''; }} />
                </label>
                {selected.coverImageDataUrl && <Button onClick={() => o.update(selected.id, (x) => ({ ...x, coverImageDataUrl: null }))}>{t.removeCover}</Button>}
              </div>
              <div className="organizer-fields">
                <label className="organizer-field"><span>{t.name}</span><input ref={nameRef} value={selected.name} placeholder={displayName(selected)} onChange={(e) => o.update(selected.id, (x) => ({ ...x, name: e.target.value }))} /></label>
                <label className="organizer-field"><span>{t.artist}</span><input value={selected.artist} onChange={(e) => o.update(selected.id, (x) => ({ ...x, artist: e.target.value }))} /></label>
                <label className="organizer-field"><span>{t.releaseType}</span>
                  <select value={selected.releaseType} onChange={(e) => o.update(selected.id, (x) => ({ ...x, releaseType: e.target.value as Release['releaseType'] }))}>
                    <option value="album">Album</option><option value="ep">EP</option><option value="single">Single</option>
                  </select>
                </label>
                <label className="organizer-field"><span>{t.releaseDate}</span><input type="date" value={selected.releaseDate} onChange={(e) => o.update(selected.id, (x) => ({ ...x, releaseDate: e.target.value }))} /></label>
                <label className="organizer-field organizer-field--wide"><span>{t.notes}</span><textarea rows={2} value={selected.notes} onChange={(e) => o.update(selected.id, (x) => ({ ...x, notes: e.target.value }))} /></label>
              </div>
              <div className="organizer-release__actions">
                <Button variant="primary" onClick={() => setView('preview')}>{t.preview}</Button>
              </div>
            </div>
            {fresh && (
              <div className="organizer-fresh">
                <p>{t.fresh}</p>
                <Button disabled={busy === t.importing} onClick={() => void importShared(fresh)}>{busy === t.importing ? t.importing : t.importShared}</Button>
              </div>
            )}
            <ReleaseSummary tracks={selected.tracks} />
            <h2 className="organizer-h">{t.tracklist}</h2>
            <ol className="organizer-tracks">
              {selected.tracks.map((tr, i) => (
                <TrackCard
                  key={tr.id}
                  track={tr}
                  index={i}
                  count={selected.tracks.length}
                  open={o.openTracks.has(tr.id)}
                  busy={busy !== null}
                  desktop={o.desktop}
                  waveforms={o.waveforms}
                  playingId={player.playing ? player.mixId : null}
                  currentId={player.mixId}
                  progress={player.progress}
                  onTitle={(title) => o.updateTrack(selected.id, tr.id, (x) => ({ ...x, title }))}
                  onNotes={(comment) => o.updateTrack(selected.id, tr.id, (x) => ({ ...x, comment }))}
                  onMove={(d) => moveTrack(selected, i, d)}
                  onDragOver={(overId) => o.update(selected.id, (x) => {
                    const tracks = moveTrackTo(x.tracks, tr.id, overId);
                    return tracks ? { ...x, tracks } : x;
                  })}
                  onToggleExport={() => o.updateTrack(selected.id, tr.id, (x) => ({ ...x, includeInExport: !x.includeInExport }))}
                  onRemove={() => removeTrack(selected, tr)}
                  onLink={() => void linkSet(selected, tr)}
                  onUnlink={() => o.updateTrack(selected.id, tr.id, (x) => ({ ...x, alsFile: null }))}
                  onOpenInLive={() => void openInLive(tr)}
                  onShowSetInFolder={() => void showInFolder(tr.alsFile?.path, t.setKind)}
                  liveMessage={liveMessages.get(tr.id)}
                  onOpen={() => o.openTrack(tr.id)}
                  onAddMix={() => void addMix({ releaseId: selected.id, trackId: tr.id })}
                  mixActions={mixActions(selected, tr)}
                />
              ))}
            </ol>
            <Button onClick={() => {
              const id = o.addTrack(selected.id);
              setTimeout(() => {
                const el = document.querySelector<HTMLInputElement>(`[data-track-id="${id}"] .organizer-track__title`);
                el?.scrollIntoView({ block: 'nearest' });
                el?.focus();
              }, 0);
            }}>{t.addTrack}</Button>
            {!sample && <QuickTasks release={selected} />}
          </section>
        )}
      </main>

      <input ref={fileInput} type="file" accept="audio/*" hidden aria-hidden="true" tabIndex={-1} data-organizer-mix-input="" onChange={(e) => { void onBrowserFile(e.target.files?.[0]); e.target.value = ''; }} />
      <audio
        ref={audioRef}
        hidden
        onPause={(e) => {
          setPlayer((p) => ({ ...p, playing: false }));
          const a = e.currentTarget;
          if (view === 'preview' && previewNow && a.duration > 0) saveResume(a.currentTime / a.duration);
        }}
        onEnded={() => {
          setPlayer((p) => ({ ...p, playing: false, progress: 1 }));
          if (view !== 'preview' || !previewNow || !autoPlay) return;
          const next = neighbourTrack(previewList, previewNow.trackId, 1);
          if (next) return void play(next.bounce.id, 0);
          // A listen-through is complete: nothing is current, nothing to resume.
          saveResume(null);
          readAhead.current = null;
          setPlayer({ mixId: null, playing: false, progress: 0 });
        }}
      />
      {confirm && (
        <ConfirmDialog
          title={confirm.title}
          removes={confirm.removes}
          keeps={confirm.keeps}
          irreversible={confirm.irreversible}
          confirmLabel={confirm.confirm}
          busyLabel={confirm.irreversible ? t.deleting : undefined}
          failureTitle={confirm.failureTitle}
          onConfirm={async () => {
            await confirm.run();
            setConfirm(null);
          }}
          onCancel={() => setConfirm(null)}
        />
      )}
      {moveFrom && (
        <MoveMixDialog
          others={o.releases.filter((r) => r.id !== moveFrom.release.id)}
          onClose={() => setMoveFrom(null)}
          onMove={async (targetProjectId, targetTrackId) => {
            stopIf([]);
            await o.moveMix({
              sourceProjectId: moveFrom.release.id,
              sourceTrackId: moveFrom.track.id,
              bounceId: moveFrom.mix.id,
              targetProjectId,
              targetTrackId,
              newTrackTitle: moveFrom.track.title.trim() || t.untitledTrack,
            });
            if (player.mixId === moveFrom.mix.id) stopIf([moveFrom.mix.id]);
          }}
        />
      )}
    </div>
  );
}

