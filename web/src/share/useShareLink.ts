// The state behind a release's share panel: the release's link and whether
// this copy can share at all, the progress of a publish under way, and the
// panel's three actions. Answers and progress of a release no longer on
// screen are dropped.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invokeCommand, isDesktopShell, listenEvent } from '../bridge/bridge';
import { shareFingerprint } from './fingerprint';
import { publishRelease } from './publish';
import { shareReadinessMessage } from './readiness';
import type { ShareInvoke, ShareLink, ShareProgress, ShareStatus } from './records';
import type { AnyReleasePageKit, ShareRelease, ShareTrack } from './releaseKit';
import { isShareCancelled, toShareError } from './shareErrors';

export interface ShareLinkState {
  projectId: string;
  ready: boolean;
  link: ShareLink | null;
  upToDate: boolean;
  working: boolean;
  canCancel: boolean;
  progress: ShareProgress | null;
  error: string | null;
  disabledReason: string | null;
  onPublish: () => void;
  onCancel: () => void;
  onStop: () => Promise<void>;
}

export interface ShareLinkOptions {
  invoke?: ShareInvoke;
  desktop?: boolean;
}

export function useShareLink(
  kit: AnyReleasePageKit,
  projectId: string | null,
  project: ShareRelease | null,
  tracks: ShareTrack[],
  senderLabel: string,
  options: ShareLinkOptions = {},
): ShareLinkState | null {
  const invoke = options.invoke ?? invokeCommand;
  const desktop = options.desktop ?? isDesktopShell();
  const [status, setStatus] = useState<ShareStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const [publishing, setPublishing] = useState(false);
  const [progress, setProgress] = useState<ShareProgress | null>(null);
  const current = useRef(projectId);
  current.current = projectId;

  useEffect(() => {
    // A publish of the release left behind goes on, but its answer and its
    // progress belong to that release only.
    setStatus(null);
    setError(null);
    setProgress(null);
    setWorking(false);
    setPublishing(false);
    if (!projectId || !desktop) return;
    let alive = true;
    invoke<ShareStatus>('share_status', { projectId }).then(
      (answer) => alive && setStatus(answer),
      (failure) => alive && setError(toShareError(failure).message),
    );
    return () => {
      alive = false;
    };
  }, [projectId, desktop, invoke]);

  useEffect(() => {
    if (!projectId || !desktop) return;
    let stop: (() => void) | null = null;
    let alive = true;
    void listenEvent<ShareProgress>('share-progress', (e) => {
      if (alive && e.payload?.projectId === projectId) setProgress(e.payload);
    }).then((s) => {
      if (alive) stop = s;
      else s();
    });
    return () => {
      alive = false;
      stop?.();
    };
  }, [projectId, desktop]);

  const fail = useCallback((failure: unknown) => {
    const e = toShareError(failure);
    setError(isShareCancelled(e) ? null : e.message);
  }, []);

  const latest = useRef({ project, tracks, senderLabel });
  latest.current = { project, tracks, senderLabel };

  const onPublish = useCallback(() => {
    const { project: release, tracks: list, senderLabel: sender } = latest.current;
    if (!projectId || !release) return;
    const mine = projectId;
    setWorking(true);
    setPublishing(false);
    setProgress(null);
    setError(null);
    publishRelease(invoke, kit, {
      projectId: mine,
      project: release,
      tracks: list,
      senderLabel: sender,
      onPublishing: () => current.current === mine && setPublishing(true),
    })
      .then(
        (link) => {
          if (current.current === mine) setStatus((s) => ({ configured: s?.configured ?? true, link }));
        },
        (failure) => {
          if (current.current === mine) fail(failure);
        },
      )
      .finally(() => {
        if (current.current !== mine) return;
        setWorking(false);
        setPublishing(false);
        setProgress(null);
      });
  }, [projectId, invoke, kit, fail]);

  const onCancel = useCallback(() => {
    invoke('share_cancel').catch(fail);
  }, [invoke, fail]);

  const onStop = useCallback(async () => {
    if (!projectId) return;
    const mine = projectId;
    setError(null);
    try {
      await invoke('share_revoke', { projectId: mine });
      if (current.current === mine) setStatus((s) => (s ? { ...s, link: null } : s));
    } catch (failure) {
      if (current.current === mine) fail(failure);
    }
  }, [projectId, invoke, fail]);

  const fingerprint = useMemo(() => (project ? shareFingerprint(kit, project, tracks) : ''), [kit, project, tracks]);
  const disabledReason = useMemo(() => (project ? shareReadinessMessage(project, tracks) : null), [project, tracks]);

  if (!projectId || !project || !desktop) return null;
  if (status && !status.configured) return null;
  const link = status?.link ?? null;
  return {
    projectId,
    ready: status !== null,
    link,
    upToDate: !!link?.fingerprint && link.fingerprint === fingerprint,
    working,
    canCancel: working && !publishing && status !== null,
    progress,
    error,
    disabledReason,
    onPublish,
    onCancel,
    onStop,
  };
}
