import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ProjectSummary, SavedSession } from '../src/records';
import { chooseTip, dismissTip, folderConnectedOnce, readDismissedTips, tipOrder, type TipId } from '../src/projects/tips';

const hour = 3_600_000;
const day = 24 * hour;
const t0 = new Date(2026, 2, 2, 10, 0).getTime();
const capture = (id: string, project: string, path: string | null, start: number, over: Partial<SavedSession> = {}): SavedSession => ({
  id,
  project_id: project,
  als_path: path,
  take_origin: 'recorded',
  started_at_ms: start,
  ended_at_ms: start + hour,
  last_updated_at_ms: start + hour,
  event_count: 10,
  creative_event_count: 5,
  heartbeat_count: 0,
  ...over,
});
const project = (id: string, name: string, updated: number, captures: SavedSession[], over: Partial<ProjectSummary> = {}): ProjectSummary =>
  ({ id, display_name: name, ableton_path: null, archived_at_ms: null, created_at_ms: 0, last_updated_at_ms: updated, captures, ...over }) as ProjectSummary;

const scanned = (id: string, p: string, path: string) => capture(id, p, path, t0, { take_origin: 'scanned', creative_event_count: 0, event_count: 0 });
const song = 'C:\\Music\\Song\\Song.als';

describe('which tip shows', () => {
  const none = new Set<TipId>();
  const cases: {
    name: string;
    projects: ProjectSummary[];
    dismissed?: TipId[];
    connected?: boolean;
    severalSongs?: ReadonlySet<string> | null;
    tip: object | null;
  }[] = [
    { name: 'an empty library asks to connect a folder', projects: [], tip: { id: 'connect-folder', action: 'Connect Folder' } },
    { name: 'not once a folder was connected, even with no folder facts', projects: [], connected: true, tip: null },
    {
      name: 'versions found on disk leave out the connect tip and count distinct sets',
      projects: [project('p', 'Song', t0, [scanned('a', 'p', song), scanned('b', 'p', 'c:/music/song/song.als'), scanned('c', 'p', 'C:\\Music\\Song\\Song 2.als')])],
      tip: { id: 'versions', text: 'Song has 2 versions.', action: 'Step through them in the Changelog', projectId: 'p' },
    },
    {
      name: 'a folder of several loose songs has no versions: its sets are songs of their own',
      projects: [
        project('m', 'music', t0, ['A', 'B', 'C', 'D', 'E', 'F'].map((n) => scanned(n, 'm', `/music/${n}.als`))),
        project('p', 'Song', t0 - day, [scanned('a', 'p', song), scanned('c', 'p', 'C:\\Music\\Song\\Song 2.als')]),
      ],
      severalSongs: new Set(['m']),
      tip: { id: 'versions', text: 'Song has 2 versions.', projectId: 'p' },
    },
    {
      name: 'no tip about versions until it is known which folders hold several songs',
      projects: [project('m', 'music', t0, ['A', 'B', 'C', 'D', 'E', 'F'].map((n) => scanned(n, 'm', `/music/${n}.als`)))],
      severalSongs: null,
      tip: null,
    },
    {
      name: 'the newest project with an ended session, at the last capture of its latest sitting',
      projects: [
        project('old', 'Old', t0, [capture('o1', 'old', '/m/Old.als', t0)]),
        project('new', 'New', t0 + 10 * day, [
          capture('n1', 'new', '/m/New.als', t0),
          capture('n2', 'new', '/m/New.als', t0 + 5 * day),
          capture('n3', 'new', '/m/New.als', t0 + 5 * day + 2 * hour),
        ]),
      ],
      connected: true,
      tip: { id: 'first-session', text: 'Tarrow caught your session on New.', action: 'See it in the Changelog', captureId: 'n3' },
    },
    {
      name: 'a capture still open is no caught session yet',
      projects: [project('p', 'Live', t0, [capture('a', 'p', song, t0, { ended_at_ms: null })])],
      connected: true,
      tip: null,
    },
    {
      name: 'three sittings once the first two tips were dismissed',
      projects: [project('p', 'Song', t0, [capture('a', 'p', song, t0), capture('b', 'p', song, t0 + day), capture('c', 'p', song, t0 + 2 * day)])],
      dismissed: ['connect-folder', 'first-session'],
      tip: { id: 'sessions', text: '3 sessions on Song so far.', action: 'See the time in the Log', captureId: 'c' },
    },
    {
      name: 'an archived project offers nothing',
      projects: [project('p', 'Gone', t0, [capture('a', 'p', song, t0)], { archived_at_ms: t0 })],
      connected: true,
      tip: null,
    },
    { name: 'every tip dismissed', projects: [project('p', 'Song', t0, [capture('a', 'p', song, t0)])], dismissed: [...tipOrder], tip: null },
  ];
  it.each(cases)('$name', ({ projects, dismissed, connected, severalSongs, tip }) => {
    const got = chooseTip(projects, dismissed ? new Set(dismissed) : none, connected ?? false, severalSongs === undefined ? new Set() : severalSongs);
    if (tip === null) expect(got).toBeNull();
    else expect(got).toMatchObject(tip);
  });
});

describe('the stored tip marks', () => {
  let store: Map<string, string>;
  let refuse = false;
  beforeEach(() => {
    store = new Map();
    refuse = false;
    (globalThis as { localStorage?: unknown }).localStorage = {
      getItem: (k: string) => {
        if (refuse) throw new Error('denied');
        return store.get(k) ?? null;
      },
      setItem: (k: string, v: string) => void store.set(k, v),
      removeItem: (k: string) => void store.delete(k),
    };
  });
  afterEach(() => {
    delete (globalThis as { localStorage?: unknown }).localStorage;
  });

  it.each([
    { stored: undefined, dismissed: [] },
    { stored: '["versions","unknown"]', dismissed: ['versions'] },
    { stored: 'not json', dismissed: [...tipOrder] },
    { stored: '{"versions":true}', dismissed: [...tipOrder] },
  ])('a dismissed list stored as $stored hides $dismissed', ({ stored, dismissed }) => {
    if (stored !== undefined) store.set('tarrow-studio.nudges.dismissed.v1', stored);
    expect([...readDismissedTips()]).toEqual(dismissed);
  });

  it('adds a dismissal to the stored list once, replacing a list that could not be read', () => {
    store.set('tarrow-studio.nudges.dismissed.v1', 'oops');
    dismissTip('versions');
    dismissTip('versions');
    dismissTip('sessions');
    expect(store.get('tarrow-studio.nudges.dismissed.v1')).toBe('["versions","sessions"]');
  });

  it('counts a storage that cannot be read as dismissed everything and connected once', () => {
    refuse = true;
    expect(readDismissedTips().size).toBe(4);
    expect(folderConnectedOnce()).toBe(true);
    refuse = false;
    expect(folderConnectedOnce()).toBe(false);
    store.set('tarrow-studio.nudges.folder-connected.v1', '1');
    expect(folderConnectedOnce()).toBe(true);
  });
});
