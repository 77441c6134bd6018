import { describe, expect, it } from 'vitest';
import type { ProjectSummary, SavedSession } from '../src/records';
import {
  deletionOrder,
  figuresOf,
  filterProjects,
  formatSize,
  liesInFolder,
  nextSort,
  openSetMismatch,
  partialDeleteText,
  projectSessionRows,
  sessionLabel,
  sortProjects,
} from '../src/projects/projectsModel';

const hour = 3_600_000;
const capture = (over: Partial<SavedSession>): SavedSession => ({
  id: 'c',
  project_id: 'p',
  als_path: null,
  started_at_ms: 0,
  ended_at_ms: 1,
  last_updated_at_ms: 1,
  event_count: 3,
  creative_event_count: 2,
  heartbeat_count: 0,
  ...over,
});
const project = (over: Partial<ProjectSummary>): ProjectSummary => ({
  id: 'p',
  display_name: 'P',
  ableton_path: null,
  archived_at_ms: null,
  last_updated_at_ms: 0,
  ...over,
});

describe('session labels', () => {
  it.each([
    [{ als_path: 'D:\\Songs\\Intro.ALS', display_name: 'session12345678' }, 'Intro'],
    [{ als_path: null, display_name: 'session 12345678', capture_name: 'Vocal pass' }, 'Vocal pass'],
    [{ als_path: null, display_name: 'Session_20260101', capture_name: '0' }, 'Untitled capture'],
    [{ als_path: '0', display_name: 'Late mix' }, 'Late mix'],
  ])('%j is %s', (c, want) => {
    expect(sessionLabel({ capture_name: null, ...c } as Parameters<typeof sessionLabel>[0])).toBe(want);
  });
});

describe('library order', () => {
  const by = (names: string[], key: 'name', dir: 'asc' | 'desc') =>
    sortProjects(
      names.map((n, i) => project({ id: String(i), display_name: n, last_updated_at_ms: i })),
      key,
      dir,
      figuresOf,
      () => undefined,
    ).map((p) => p.display_name);
  it('sorts names by collation with numbers as numbers and case ignored', () => {
    expect(by(['Track 10', 'track 2', 'Track 1'], 'name', 'asc')).toEqual(['Track 1', 'track 2', 'Track 10']);
  });
  it('breaks ties by last update, older first when ascending', () => {
    const list = sortProjects(
      [project({ id: 'new', display_name: 'Same', last_updated_at_ms: 9 }), project({ id: 'old', display_name: 'same', last_updated_at_ms: 1 })],
      'name',
      'asc',
      figuresOf,
      () => undefined,
    );
    expect(list.map((p) => p.id)).toEqual(['old', 'new']);
  });
  it('turns the order round when the same head is chosen again', () => {
    const once = nextSort({ key: 'updated', direction: 'desc' }, 'takes');
    expect(once).toEqual({ key: 'takes', direction: 'desc' });
    expect(nextSort(once, 'takes')).toEqual({ key: 'takes', direction: 'asc' });
    expect(nextSort(once, 'name')).toEqual({ key: 'name', direction: 'asc' });
  });
  it('finds a project by the label of one of its captures', () => {
    const p = project({ display_name: 'Album', captures: [capture({ als_path: 'C:/Songs/Night Drive.als' })] });
    expect(filterProjects([p, project({ id: 'q', display_name: 'Other' })], '  NIGHT ')).toEqual([p]);
  });
});

describe('sizes', () => {
  it.each([
    [512, '512 B'],
    [1_572_864, '1.5 MB'],
    [20 * 1024, '20 KB'],
    [12 * 1024 * 1024, '12 MB'],
    [3 * 1024 ** 5, '3072 TB'],
  ])('%d bytes read %s', (bytes, want) => expect(formatSize(bytes)).toBe(want));
});

describe('folders', () => {
  it('tells the open set in its project folder from one in another', () => {
    const session = capture({ project_path: 'C:\\Music\\Song\\Song.als', project_name: 'Song' });
    expect(openSetMismatch(session, project({ ableton_path: 'c:/music/song/' }))).toBeNull();
    expect(openSetMismatch(session, project({ display_name: 'Other', ableton_path: 'C:\\Music\\Other' }))).toEqual({ open: 'Song', bound: 'Other' });
  });
  it('compares names when a folder is missing, and says nothing without both', () => {
    const session = capture({ project_path: null, project_name: 'Song' });
    expect(openSetMismatch(session, project({ ableton_name: 'song ' }))).toBeNull();
    expect(openSetMismatch(session, project({ ableton_name: '0' }))).toBeNull();
  });
  it.each([
    ['D:\\Music\\Song A', true],
    ['d:/music/song b/', true],
    ['\\\\?\\D:\\Music\\Song C', true],
    ['D:\\Musical', false],
  ])('%s lies in D:\\Music: %s', (path, want) => expect(liesInFolder(path, 'D:\\Music')).toBe(want));
});

describe('session rows', () => {
  it('makes one row of a sitting and its own row of a scanned take', () => {
    const set = 'C:/Songs/Song.als';
    const captures = [
      capture({ id: 'a', als_path: set, started_at_ms: 0, ended_at_ms: hour, last_updated_at_ms: hour }),
      capture({ id: 'b', als_path: set, started_at_ms: 2 * hour, ended_at_ms: 3 * hour, last_updated_at_ms: 3 * hour }),
      capture({ id: 'c', als_path: set, started_at_ms: 4 * hour, ended_at_ms: 5 * hour, last_updated_at_ms: 5 * hour }),
      capture({ id: 'disk', als_path: set, take_origin: 'scanned', started_at_ms: 10 * hour, creative_event_count: 0 }),
    ];
    const rows = projectSessionRows(captures, 6 * hour);
    expect(rows.map((r) => [r.capture.id, r.runMs])).toEqual([
      ['disk', 0],
      ['a', 5 * hour],
    ]);
  });
  it('deletes the other captures of a sitting first and the chosen one last', () => {
    const sittings = [{ captureIds: ['a', 'b', 'c'], startedAtMs: 0, endedAtMs: 1, eventCount: 0, alsPath: null }];
    expect(deletionOrder('a', sittings)).toEqual(['b', 'c', 'a']);
    expect(deletionOrder('x', sittings)).toEqual(['x']);
    expect(partialDeleteText(1, 3, ' disk is full ')).toBe('1 of 3 captures in this session were already deleted. disk is full');
  });
});
