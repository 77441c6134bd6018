// The record of one version: every captured edit, sitting by sitting, read
// in time order, by track or by type, searchable, each row opening into a
// card. Only the rows on screen are drawn, so a session of a hundred thousand
// events stays quick.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { oneLine, whatText } from '../history/logLines';
import { cardHeightOf, MovementCard } from './MovementCard';
import type { EvidenceItem } from '../history/grouping';
import { saveState } from '../history/versionModel';
import { formatClockSeconds, formatClockTime, formatShortDate } from '../shared/format';
import { Button } from '../shared/Button';
import { buildItems, buildItemsSteps, clippedName, groupsButton, rowId, searchStatus, showTarget, sittingCount, warmSearch, type CaptureSpan, type Item, type Order, type ReadMode, type ReaderState, type ReaderTarget, type Reading, type ReaderItems, type TimelineContext } from './readerModel';
import { changelogActionTexts as actionTexts, changelogTexts as t } from './texts';
import { anchorAt, anchoredTop, type ScrollAnchor } from './scrollAnchor';
import { trackHeadingOf } from './trackNames';
import { nextTask, runSliced } from '../shared/slices';

const heights: Record<Item['kind'], number> = { sitting: 48, group: 34, heading: 30, marker: 28, row: 34, empty: 44, finalBar: 44, finalTrack: 38, finalLine: 32 };
const overscanPx = 600;
// A reading of at most this many edits is laid out at once; a longer one a
// slice at a time, the list last laid out staying on screen meanwhile.
const layoutAtOnce = 8_000;

// The same set as the last one given while its members are the same: the
// page's polls hand over new sets of the same captures every few seconds,
// and a long reading's list is not to be laid out again for each of them.
function useSameSet(set: ReadonlySet<string>): ReadonlySet<string> {
  const kept = useRef(set);
  if (kept.current !== set && (kept.current.size !== set.size || [...set].some((x) => !kept.current.has(x)))) kept.current = set;
  return kept.current;
}

// The list laid out, and what it was laid out from.
interface Laid extends ReaderItems {
  versionId: string;
  reading: Reading;
  state: ReaderState;
}

function useLaidOut(versionId: string, reading: Reading, state: ReaderState, unsaved: ReadonlySet<string>, context: TimelineContext): Laid {
  const atOnce = reading.total <= layoutAtOnce;
  const now = useMemo(
    () => (atOnce ? { ...buildItems(reading, state, unsaved, context), versionId, reading, state } : null),
    [atOnce, versionId, reading, state, unsaved, context],
  );
  const [sliced, setSliced] = useState<Laid | null>(null);
  useEffect(() => {
    if (atOnce) return;
    let gone = false;
    // Beside `changelog:laid-out`: a list laid out once per change of what
    // it shows has one start for each landing.
    performance.mark('changelog:laying-out');
    void runSliced(buildItemsSteps(reading, state, unsaved, context), () => gone).then((out) => {
      if (!out || gone) return;
      performance.mark('changelog:laid-out');
      setSliced({ ...out, versionId, reading, state });
    });
    return () => {
      gone = true;
    };
  }, [atOnce, versionId, reading, state, unsaved, context]);
  // Whichever came last: the list laid out now, or the slices' latest.
  const last = useRef<Laid | null>(null);
  const taken = useRef<Laid | null>(null);
  if (now) last.current = now;
  else if (sliced && sliced !== taken.current) last.current = taken.current = sliced;
  // Another version's rows are never shown under this one's name.
  if (last.current && last.current.versionId !== versionId) last.current = null;
  return last.current ?? { items: [], hits: [], shown: 0, versionId, reading: null as unknown as Reading, state: null as unknown as ReaderState };
}

// Reader states of the most recent versions, kept while the page lives.
const remembered = new Map<string, ReaderState & { anchor: ScrollAnchor | null }>();
const rememberLimit = 50;
function remember(id: string, s: ReaderState & { anchor: ScrollAnchor | null }) {
  remembered.delete(id);
  remembered.set(id, s);
  while (remembered.size > rememberLimit) remembered.delete(remembered.keys().next().value as string);
}

const initialState = (): ReaderState => ({
  mode: 'track',
  order: 'newest',
  query: '',
  matchesOnly: false,
  openSittings: new Set(),
  closedSittings: new Set(),
  closedGroups: new Set(),
  expanded: null,
  finalFull: false,
});

const clock = formatClockTime;
const plural = (n: number, one: string, many = `${one}s`) => `${n.toLocaleString('en-US')} ${n === 1 ? one : many}`;
const isMac = typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform);

function duration(ms: number): string {
  const s = Math.round(ms / 1000);
  if (s < 60) return `${s} sec`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} min`;
  const h = Math.floor(m / 60);
  if (h < 24) return m % 60 ? `${h} hr ${m % 60} min` : `${h} hr`;
  const d = Math.floor(h / 24);
  return h % 24 ? `${plural(d, 'day')} ${h % 24} hr` : plural(d, 'day');
}

export interface VersionReaderProps {
  versionId: string;
  versionName: string;
  reading: Reading;
  liveCaptureIds: ReadonlySet<string>;
  watched: ReadonlySet<string> | null;
  fileModifiedMs: number | null;
  // The version's captures, for where each one began and ended.
  captures: readonly CaptureSpan[];
  // A sitting, or a movement's evidence, to show once the reading holds it.
  target?: ReaderTarget | null;
  onTargetShown?: () => void;
  // A first look at a long take's latest rows: what it counts (edits, saves)
  // is not yet the take's, so nothing is counted until the rest is in.
  partial?: boolean;
}

export function VersionReader({ versionId, versionName, reading, liveCaptureIds, watched, fileModifiedMs, captures, target, onTargetShown, partial = false }: VersionReaderProps) {
  const [state, setState] = useState<ReaderState>(() => ({ ...initialState(), ...remembered.get(versionId) }));
  const [searchOpen, setSearchOpen] = useState(() => (remembered.get(versionId)?.query ?? '') !== '');
  const [current, setCurrent] = useState<number | null>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(600);
  // Track headings whose long name is read in full.
  const [fullNames, setFullNames] = useState<ReadonlySet<string>>(() => new Set());
  const scroller = useRef<HTMLDivElement>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const pendingFocus = useRef<string | null>(null);
  const pendingScroll = useRef<string | null>(null);
  const pendingMatch = useRef<string | null>(null);

  const { unsaved, partly } = useMemo(() => {
    const out = { unsaved: new Set<string>(), partly: new Set<string>() };
    for (const s of reading.sittings) {
      const live = s.captureIds.some((id) => liveCaptureIds.has(id));
      const all = watched !== null && s.captureIds.every((id) => watched.has(id));
      const st = saveState(s.report.decisions, s.saves, live, all, fileModifiedMs);
      if (st.state === 'unsaved') out.unsaved.add(s.sessionId);
      if (st.state === 'partly-unsaved') out.partly.add(s.sessionId);
    }
    return out;
  }, [reading, liveCaptureIds, watched, fileModifiedMs]);
  const unsavedNow = useSameSet(unsaved);
  const partlyNow = useSameSet(partly);
  // Keyed by what the time line reads of each capture, for the same reason.
  const spansKey = captures.map((c) => `${c.id}\n${c.started_at_ms}\n${c.ended_at_ms}\n${c.take_origin}`).join('\n');
  const captureSpans = useMemo(() => new Map(captures.map((c) => [c.id, c])), [spansKey]); // eslint-disable-line react-hooks/exhaustive-deps

  // A target is applied once, when the reading holding it is in; the list is
  // then scrolled so its movement (or its sitting's start) is at the top.
  const pendingTop = useRef<{ key: string; before: ReaderState } | null>(null);
  useEffect(() => {
    if (!target) return;
    const shownTarget = showTarget(reading, state, target);
    if (!shownTarget) return;
    pendingTop.current = { key: shownTarget.top, before: state };
    update(shownTarget.change);
    onTargetShown?.();
  }, [target, reading]); // eslint-disable-line react-hooks/exhaustive-deps

  const context = useMemo<TimelineContext>(() => ({ captures: captureSpans, partlyUnsaved: partlyNow }), [captureSpans, partlyNow]);
  const laid = useLaidOut(versionId, reading, state, unsavedNow, context);
  const { items, hits, shown } = laid;
  // Laid out from an earlier reading (a first look, while the whole record
  // is laid out), the list counts nothing: its counts are not this reading's.
  const uncounted = partial || laid.reading !== reading;
  // Whether the list on screen is the one laid out from the state now.
  const laidNow = laid.reading === reading && laid.state === state;
  // The search texts are worked out while the list on screen is the one
  // asked for: worked out beside a long list's own slices (the record's
  // first, or another mode's), they would hold it back, by a minute and more
  // for a version of many long takes. The warm-up's next step waits while a
  // list is laid out and goes on where it was once the list is on screen.
  const warmHeld = useRef(false);
  const warmParked = useRef<(() => void) | null>(null);
  useEffect(() => {
    warmHeld.current = !laidNow;
    const run = warmParked.current;
    if (laidNow && run) {
      warmParked.current = null;
      void nextTask().then(run);
    }
  }, [laidNow]);
  useEffect(
    () =>
      warmSearch(reading, (run) =>
        nextTask().then(() => {
          if (warmHeld.current) warmParked.current = run;
          else run();
        }),
      ),
    [reading],
  );
  // The list is named by the mode it was laid out in: a long one picked in
  // another mode stays on screen until the new one is laid out.
  const listMode = laid.state?.mode ?? state.mode;

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    setViewHeight(el.clientHeight || 600);
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(() => setViewHeight(el.clientHeight || 600)) : null;
    observer?.observe(el);
    return () => observer?.disconnect();
  }, [versionId]);

  // The open card is placed at its estimated height until it has measured
  // itself; from then on the rows below follow its real height.
  const [cardHeight, setCardHeight] = useState<{ key: string; height: number } | null>(null);
  const expandedKey = state.expanded;
  const onCardHeight = useCallback(
    (height: number) => setCardHeight((c) => (expandedKey === null || (c?.key === expandedKey && c.height === height) ? c : { key: expandedKey, height })),
    [expandedKey],
  );
  const offsets = useMemo(() => {
    const tops = new Array<number>(items.length + 1);
    tops[0] = 0;
    items.forEach((item, i) => {
      const open = item.kind === 'row' && state.expanded === item.key;
      const h = heights[item.kind] + (open ? (cardHeight?.key === item.key ? cardHeight.height : cardHeightOf(item.movement)) : 0);
      tops[i + 1] = tops[i] + h;
    });
    return tops;
  }, [items, state.expanded, cardHeight]);

  // The place is kept as a movement, not as pixels: shown again, or read
  // again with new work above it, the list comes back to the same movement.
  const anchor = useRef<ScrollAnchor | null>(remembered.get(versionId)?.anchor ?? null);
  const anchoredVersion = useRef(versionId);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const otherVersion = anchoredVersion.current !== versionId;
    if (otherVersion) {
      anchoredVersion.current = versionId;
      anchor.current = remembered.get(versionId)?.anchor ?? null;
    }
    const top = anchor.current ? anchoredTop(items, offsets, anchor.current) : null;
    if (top === null && !otherVersion) return;
    el.scrollTop = top ?? 0;
    setScrollTop(el.scrollTop);
    // Placed when the list of a new reading is laid out, which for a long
    // reading comes after the reading itself.
  }, [versionId, laid.reading]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    const el = scroller.current;
    // A first look left at its top holds no place: the whole record then
    // opens at its own top, as it does when it comes in one answer.
    if (el) anchor.current = uncounted && el.scrollTop === 0 ? null : anchorAt(items, offsets, el.scrollTop);
    remember(versionId, { ...state, anchor: anchor.current });
  }, [versionId, state, scrollTop, uncounted]); // eslint-disable-line react-hooks/exhaustive-deps

  const firstVisible = useMemo(() => {
    let lo = 0;
    let hi = items.length;
    const target = Math.max(0, scrollTop - overscanPx);
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (offsets[mid + 1] <= target) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }, [offsets, items.length, scrollTop]);
  const visible: { item: Item; index: number }[] = [];
  for (let i = firstVisible; i < items.length && offsets[i] < scrollTop + viewHeight + overscanPx; i++) visible.push({ item: items[i], index: i });

  const update = useCallback((change: Partial<ReaderState> | ((s: ReaderState) => Partial<ReaderState>)) => {
    setState((s) => ({ ...s, ...(typeof change === 'function' ? change(s) : change) }));
  }, []);

  const scrollToKey = useCallback(
    (key: string, focus: boolean) => {
      const i = items.findIndex((x) => x.key === key);
      const el = scroller.current;
      if (i < 0 || !el) return;
      const top = offsets[i];
      if (top < el.scrollTop || top + heights.row > el.scrollTop + el.clientHeight) {
        el.scrollTop = Math.max(0, top - el.clientHeight / 3);
        setScrollTop(el.scrollTop);
      }
      if (!focus) return;
      const row = el.querySelector<HTMLElement>(`[data-key="${CSS.escape(key)}"]`);
      if (row) row.focus({ preventScroll: true });
      else pendingFocus.current = key;
    },
    [items, offsets],
  );

  useEffect(() => {
    const pending = pendingTop.current;
    const el = scroller.current;
    // Wait for the list built from the state that shows the target.
    if (!pending || !el || pending.before === state || !laidNow) return;
    const i = items.findIndex((x) => x.key === pending.key);
    pendingTop.current = null;
    if (i < 0) return;
    el.scrollTop = offsets[i];
    setScrollTop(el.scrollTop);
    pendingFocus.current = pending.key;
  }, [state, items, offsets, laidNow]);

  useEffect(() => {
    const key = pendingFocus.current;
    if (!key) return;
    const el = scroller.current?.querySelector<HTMLElement>(`[data-key="${CSS.escape(key)}"]`);
    if (el) {
      el.focus({ preventScroll: true });
      pendingFocus.current = null;
    }
  });

  // Ctrl+F (⌘F) opens the search from anywhere unless another field or a dialog has the focus.
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (!(e.key === 'f' || e.key === 'F') || !(isMac ? e.metaKey : e.ctrlKey) || e.altKey || e.shiftKey) return;
      const active = document.activeElement as HTMLElement | null;
      if (active && (active.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(active.tagName))) return;
      if (document.querySelector('[aria-modal="true"], dialog[open]')) return;
      e.preventDefault();
      setSearchOpen(true);
      requestAnimationFrame(() => searchField.current?.focus());
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const goToMatch = (step: 1 | -1) => {
    if (hits.length === 0) return;
    const i = current === null ? (step === 1 ? 0 : hits.length - 1) : (current + step + hits.length) % hits.length;
    setCurrent(i);
    const key = hits[i];
    const sitting = reading.sittings.find((s) => key.startsWith(`vt-log-${encodeURIComponent(s.sessionId)}--`));
    update((s) => ({
      expanded: key,
      openSittings: sitting ? new Set([...s.openSittings, sitting.sessionId]) : s.openSittings,
      closedSittings: sitting ? new Set([...s.closedSittings].filter((x) => x !== sitting.sessionId)) : s.closedSittings,
      closedGroups: new Set(),
    }));
    // The row is scrolled to once the list built from the opened state holds
    // it: the list on screen now may not have it yet.
    pendingMatch.current = key;
  };

  useEffect(() => {
    const key = pendingMatch.current;
    if (!key || !laidNow || !items.some((x) => x.key === key)) return;
    pendingMatch.current = null;
    scrollToKey(key, false);
  }, [items, scrollToKey, laidNow]);

  // A Final line opens the movement it comes from in "By track".
  const openInTrack = (sittingId: string, decisionId: string) => {
    const key = rowId(sittingId, decisionId);
    update((s) => ({
      mode: 'track',
      expanded: key,
      openSittings: new Set([...s.openSittings, sittingId]),
      closedSittings: new Set([...s.closedSittings].filter((x) => x !== sittingId)),
      closedGroups: new Set(),
    }));
    pendingScroll.current = key;
  };

  useEffect(() => {
    const key = pendingScroll.current;
    if (!key || state.mode !== 'track' || !laidNow) return;
    pendingScroll.current = null;
    scrollToKey(key, true);
  }, [state.mode, scrollToKey, laidNow]);

  const onListKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const rows = items.filter((x) => x.kind === 'row' || x.kind === 'finalLine');
    if (rows.length === 0) return;
    const focused = (document.activeElement as HTMLElement | null)?.dataset.key;
    const at = rows.findIndex((r) => r.key === focused);
    let target: number | null = null;
    if (e.key === 'ArrowDown') target = at < 0 ? 0 : Math.min(rows.length - 1, at + 1);
    else if (e.key === 'ArrowUp') target = at < 0 ? 0 : Math.max(0, at - 1);
    else if (e.key === 'Home') target = 0;
    else if (e.key === 'End') target = rows.length - 1;
    else if (e.key === 'Enter' && at >= 0 && rows[at].kind === 'row') {
      e.preventDefault();
      const row = rows[at] as Item & { kind: 'row' };
      if (row.fold) {
        toggleFold(row);
        return;
      }
      const key = row.key;
      update((s) => ({ expanded: s.expanded === key ? null : key }));
      return;
    }
    if (target === null) return;
    e.preventDefault();
    scrollToKey(rows[target].key, true);
  };

  const toggleSitting = (item: Item & { kind: 'sitting' }) =>
    update((s) => {
      const id = item.sitting.sessionId;
      const open = new Set(s.openSittings);
      const closed = new Set(s.closedSittings);
      if (item.open) {
        open.delete(id);
        closed.add(id);
      } else {
        closed.delete(id);
        open.add(id);
      }
      return { openSittings: open, closedSittings: closed };
    });

  // Closing a fold also closes a card open inside it, or it would stay open.
  const toggleFold = (item: Item & { kind: 'row' }) =>
    update((s) => {
      const folds = new Set(s.openFolds ?? []);
      if (!item.fold?.open) return { openFolds: folds.add(item.key) };
      folds.delete(item.key);
      const inside = items.some((x) => x.kind === 'row' && x.inFold && x.key === s.expanded);
      return { openFolds: folds, expanded: inside ? null : s.expanded };
    });

  const groupKeys = items.filter((x): x is Item & { kind: 'group' } => x.kind === 'group');
  const anyClosed = groupKeys.some((g) => !g.open);
  const groupsLabel = groupsButton(items);

  return (
    <section className="changelog-reader vt-log-reader" aria-label={t.recordLabel(versionName)}>
      <div className="changelog-toolbar">
        {searchOpen ? (
          <div className="changelog-search" role="search" aria-label={`Search captured edits in ${versionName}`}>
            <input
              ref={searchField}
              className="ui-field"
              aria-label="Search captured edits"
              placeholder="Search edits…"
              value={state.query}
              onChange={(e) => {
                setCurrent(null);
                update({ query: e.target.value });
              }}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  goToMatch(e.shiftKey ? -1 : 1);
                } else if (e.key === 'Escape') {
                  e.preventDefault();
                  update({ query: '', matchesOnly: false });
                  setCurrent(null);
                  setSearchOpen(false);
                }
              }}
              onBlur={() => {
                if (state.query.trim() === '') setSearchOpen(false);
              }}
            />
            <Button aria-label="Previous match" title="Previous match (Shift+Enter)" onClick={() => goToMatch(-1)} disabled={hits.length === 0}>
              ‹
            </Button>
            <Button aria-label="Next match" title="Next match (Enter)" onClick={() => goToMatch(1)} disabled={hits.length === 0}>
              ›
            </Button>
          </div>
        ) : (
          <Button
            title={`Search edits (${isMac ? '⌘F' : 'Ctrl+F'})`}
            onClick={() => {
              setSearchOpen(true);
              requestAnimationFrame(() => searchField.current?.focus());
            }}
          >
            Search edits
          </Button>
        )}
        <label className="changelog-pick">
          <span>How to read the record</span>
          <select className="ui-field" value={state.mode} onChange={(e) => update({ mode: e.target.value as ReadMode })}>
            <option value="time">In order</option>
            <option value="track">By track</option>
            <option value="type">By type</option>
            <option value="final">Final</option>
          </select>
        </label>
        <label className="changelog-pick">
          <span>Order of sessions and edits</span>
          <select className="ui-field" value={state.order} onChange={(e) => update({ order: e.target.value as Order })}>
            <option value="oldest">Oldest first</option>
            <option value="newest">Newest first</option>
          </select>
        </label>
        {state.mode !== 'time' && state.mode !== 'final' && groupsLabel && (
          <Button
            onClick={() =>
              update((s) =>
                anyClosed
                  ? { closedGroups: new Set() }
                  : { closedGroups: new Set([...s.closedGroups, ...groupKeys.map((g) => g.key.slice(2))]) },
              )
            }
          >
            {groupsLabel}
          </Button>
        )}
      </div>
      {/* While a long reading's list is laid out, the list on screen is an earlier one's: the record is still being read. */}
      {!partial && uncounted && (
        <p className="changelog-loading" role="status">
          {t.loading}
        </p>
      )}
      {state.query.trim() !== '' && !uncounted && (
        <p className="changelog-search-status" role="status">
          {searchStatus(shown, reading.total, hits.length, current)}{' '}
          <Button onClick={() => update((s) => ({ matchesOnly: !s.matchesOnly }))}>{state.matchesOnly ? 'Show full record' : 'Show matches only'}</Button>{' '}
          <Button
            onClick={() => {
              update({ query: '', matchesOnly: false });
              setCurrent(null);
            }}
          >
            Clear search
          </Button>
        </p>
      )}
      <h3 className="changelog-sittings-title">{listMode === 'final' ? 'Where each track ended up in this version' : 'Work sessions in this version'}</h3>
      <div
        ref={scroller}
        className="changelog-list"
        role="list"
        aria-label={listMode === 'time' ? 'Every captured edit in this session' : listMode === 'final' ? 'Where each track ended up in this version' : 'Work sessions in this version'}
        onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
        onKeyDown={onListKey}
      >
        <div className="changelog-list__space" style={{ height: offsets[items.length] }}>
          {visible.map(({ item, index }) => (
            <div key={item.key} className="changelog-list__slot" style={{ top: offsets[index], height: offsets[index + 1] - offsets[index] }}>
              {renderItem(item)}
            </div>
          ))}
        </div>
      </div>
    </section>
  );

  function renderItem(item: Item) {
    switch (item.kind) {
      case 'sitting': {
        const s = item.sitting;
        const live = s.captureIds.some((id) => liveCaptureIds.has(id));
        const all = watched !== null && s.captureIds.every((id) => watched.has(id));
        const st = saveState(s.report.decisions, s.saves, live, all, fileModifiedMs);
        const same = clock(s.startedAtMs) === clock(s.endedAtMs);
        return (
          <button type="button" id={rowId(s.sessionId, 'start')} data-key={item.key} className="changelog-sitting" aria-expanded={item.open} onClick={() => toggleSitting(item)} data-sitting={s.sessionId}>
            <span className="changelog-sitting__chevron" aria-hidden="true">{item.open ? '▾' : '▸'}</span>
            <strong>{item.latest ? 'Latest session' : `Session ${item.index}`}</strong>
            <span>{formatShortDate(s.startedAtMs)}</span>
            <span>{same ? `at ${clock(s.startedAtMs)}` : `${clock(s.startedAtMs)}–${clock(s.endedAtMs)}`}</span>
            {s.merged && <span className="changelog-badge" title="Tarrow had split this session across several captures">merged</span>}
            {st.state === 'unsaved' && <span className="changelog-badge is-warn" title="Tarrow saw no save after this work. It is not in the file.">Work not saved</span>}
            {st.state === 'partly-unsaved' && (
              <span className="changelog-badge is-warn" title={uncounted ? undefined : `${plural(st.movements, 'edit')} after the last save never reached the file.`}>Work not saved</span>
            )}
            {s.endedAtMs > s.startedAtMs && <span title={`Open ${clock(s.startedAtMs)}–${clock(s.endedAtMs)}`}>{duration(s.endedAtMs - s.startedAtMs)}</span>}
            <span className="changelog-sitting__count">
              {uncounted ? actionTexts.countingEdits : sittingCount(item.count, item.shown)}
            </span>
          </button>
        );
      }
      case 'group': {
        const clipped = state.mode === 'track' ? clippedName(item.label) : null;
        const whole = clipped !== null && fullNames.has(item.key);
        return (
          <div className="changelog-group__bar">
            <button
              type="button"
              className="changelog-group"
              aria-expanded={item.open}
              aria-label={`${item.open ? 'Hide' : 'Show'} ${item.label}`}
              title={item.open ? 'Hide these lines' : 'Show these lines'}
              onClick={() =>
                update((s) => {
                  const closed = new Set(s.closedGroups);
                  const k = item.key.slice(2);
                  if (closed.has(k)) closed.delete(k);
                  else closed.add(k);
                  return { closedGroups: closed };
                })
              }
            >
              <span aria-hidden="true">{item.open ? '▾' : '▸'}</span>
              {item.type && <span className={`changelog-row__icon is-${item.type}`} aria-hidden="true" />}
              <strong className={whole ? 'is-whole' : undefined}>{clipped === null || whole ? item.label : clipped}</strong>
              {item.removed && <span className="changelog-badge">Removed</span>}
              {!uncounted && <span className="changelog-group__count">{plural(item.count, 'edit')}</span>}
            </button>
            {clipped !== null && (
              <button
                type="button"
                className="changelog-group__name"
                aria-expanded={whole}
                onClick={() =>
                  setFullNames((names) => {
                    const next = new Set(names);
                    if (!next.delete(item.key)) next.add(item.key);
                    return next;
                  })
                }
              >
                {whole ? 'Show less' : 'Show full name'}
              </button>
            )}
          </div>
        );
      }
      case 'heading':
        return (
          <h4 className="changelog-group-heading" role="heading" aria-level={4}>
            {item.text}
          </h4>
        );
      case 'marker':
        return (
          <div className={`changelog-marker is-${item.tone}`} title={item.title}>
            {item.time && <span className="changelog-marker__time">{item.time}</span>}
            <span>{item.text}</span>
            {item.note && <span className="changelog-marker__note">{item.note}</span>}
          </div>
        );
      case 'empty':
        return <p className="changelog-empty">{item.text}</p>;
      case 'finalBar':
        return (
          <div className="changelog-final-bar">
            {!uncounted && <strong>{plural(item.changed, 'track')} changed</strong>}
            <Button aria-pressed={item.full} onClick={() => update((s) => ({ finalFull: !s.finalFull }))}>
              {item.full ? 'Show changes only' : 'Show full set'}
            </Button>
          </div>
        );
      case 'finalTrack': {
        const tr = item.track;
        return (
          <div className="changelog-final-track" role="heading" aria-level={4}>
            <strong>{tr.name}</strong>
            {tr.wasName && <span className="changelog-final-track__was">was {tr.wasName}</span>}
            {!uncounted && <span className="changelog-group__count">{tr.lines.length === 0 ? 'No change' : plural(tr.lines.length, 'change')}</span>}
          </div>
        );
      }
      case 'finalLine': {
        const { line, sittingId, decisionId } = item.line;
        const text = oneLine(line);
        return (
          <div className="changelog-row" role="listitem">
            <button type="button" data-key={item.key} className="changelog-row__line changelog-final-line" title={`${text} · open in By track`} onClick={() => openInTrack(sittingId, decisionId)}>
              <span className="changelog-row__what">{whatText(line)}</span>
              {line.was !== null && <span className="changelog-row__was">{line.was}</span>}
              {line.was !== null && line.now !== null && <span aria-hidden="true">→</span>}
              {line.now !== null && <span className="changelog-row__now">{line.now}</span>}
            </button>
          </div>
        );
      }
      case 'row': {
        const sitting = reading.sittings.find((x) => x.sessionId === item.movement.sittingId);
        const open = state.expanded === item.key;
        const track = item.movement.decision.track;
        return (
          <MovementRow
            item={item}
            expanded={state.expanded === item.key}
            meter={reading.meter}
            evidence={sitting?.report.evidence ?? null}
            // the card names the track as the headings do, its number only where it tells two apart
            trackLabel={open && track ? trackHeadingOf(track, sitting?.report.decisions.flatMap((x) => (x.track ? [x.track] : [])) ?? []) : null}
            onToggle={() => (item.fold ? toggleFold(item) : update((s) => ({ expanded: s.expanded === item.key ? null : item.key })))}
            onCardHeight={onCardHeight}
          />
        );
      }
    }
  }
}

function MovementRow({
  item,
  expanded,
  meter,
  evidence,
  onToggle,
  onCardHeight,
  trackLabel,
}: {
  item: Item & { kind: 'row' };
  expanded: boolean;
  meter: Reading['meter'];
  evidence: ReadonlyMap<string, EvidenceItem> | null;
  onToggle: () => void;
  onCardHeight: (height: number) => void;
  trackLabel: string | null;
}) {
  const m = item.movement;
  const fold = item.fold;
  const line = fold ? fold.line : item.underTrack ? m.trackLine : m.line;
  const d = m.decision;
  const at = fold ? fold.atMs : d.atMs;
  return (
    <div
      className={[
        'changelog-row',
        item.hit ? 'is-hit' : '',
        expanded ? 'is-open' : '',
        item.run && item.run.size > 1 ? 'is-in-run' : '',
        item.run?.first && item.run.size > 1 ? 'is-run-first' : '',
        item.run?.last && item.run.size > 1 ? 'is-run-last' : '',
        fold ? 'is-fold' : '',
        item.inFold ? 'is-in-fold' : '',
      ]
        .filter(Boolean)
        .join(' ')}
      role="listitem"
    >
      <button type="button" id={item.key} data-key={item.key} className="changelog-row__line" aria-expanded={fold ? fold.open : expanded} title={fold?.title} onClick={onToggle}>
        <span className={['changelog-row__time', item.repeatTime ? 'is-repeat' : ''].filter(Boolean).join(' ')} title={`${formatShortDate(at)} · ${formatClockSeconds(at)}`}>
          {clock(at)}
        </span>
        <span className={`changelog-row__icon is-${m.type}`} aria-hidden="true" />
        {!item.underTrack && (
          // Inside a run the track is named once, on its first row.
          <span className={['changelog-row__track', item.run && !item.run.first ? 'is-repeat' : ''].filter(Boolean).join(' ')}>{(d.track ?? 'Set').replace(/^\d{1,3}-/, '')}</span>
        )}
        <span className="changelog-row__what">{whatText(line)}</span>
        {line.was !== null && <span className="changelog-row__was">{line.was}</span>}
        {line.was !== null && line.now !== null && <span aria-hidden="true">→</span>}
        {line.now !== null && <span className="changelog-row__now">{line.now}</span>}
        {fold ? <span className="changelog-row__count"> ×{fold.size}</span> : d.count > 1 && <span className="changelog-row__count">×{d.count}</span>}
      </button>
      {expanded && !fold && <MovementCard movement={m} meter={meter} evidence={evidence} hit={item.hit} onHeight={onCardHeight} trackLabel={trackLabel} />}
    </div>
  );
}
