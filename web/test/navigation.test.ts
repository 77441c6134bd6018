import { describe, expect, it } from 'vitest';
import { automaticEntry, initialNav, openChangelogForCapture, reportTargetChoice } from '../src/navigation/navigation';
import { decideKey } from '../src/frame/keyboard';
import { scriptState, setupNoticeShows } from '../src/polling/scriptState';
import type { ProjectSummary, SavedSession } from '../src/records';

const project = (id: string, updated = 0): ProjectSummary => ({ id, display_name: id, ableton_path: null, archived_at_ms: null, last_updated_at_ms: updated });
const take = (id: string, extra: Partial<SavedSession> = {}): SavedSession => ({
  id, project_id: 'P', als_path: '/a.als', started_at_ms: 0, ended_at_ms: 10, last_updated_at_ms: 10,
  event_count: 1, creative_event_count: 1, heartbeat_count: 0, capture_status: 'ended', ...extra,
});

describe('automatic entry', () => {
  it('lands on the Changelog of the project of the last capture', () => {
    const lib = {
      sessions: [take('old', { project_id: 'Q', last_updated_at_ms: 5 }), take('live', { project_id: 'P', ended_at_ms: null, last_updated_at_ms: 50 })],
      projects: [project('P', 1), project('Q', 99)],
      connected: true,
    };
    expect(automaticEntry(initialNav, lib)).toMatchObject({ surface: 'timeline', currentProjectId: 'P', selectedCaptureId: 'live', entered: true });
  });

  it('lands on Projects without projects', () => {
    expect(automaticEntry(initialNav, { sessions: [], projects: [], connected: false })).toMatchObject({ surface: 'projects', entered: true, currentProjectId: null });
  });

  it('ignores a project id that the project list does not know', () => {
    const lib = { sessions: [take('a', { project_id: 'gone', ended_at_ms: null })], projects: [project('P', 3)], connected: false };
    expect(automaticEntry(initialNav, lib).currentProjectId).toBe('P');
  });
});

describe('report target choice', () => {
  const sessions = [
    take('scan', { take_origin: 'scanned', project_id: 'P', last_updated_at_ms: 900 }),
    take('recorded', { project_id: 'P', last_updated_at_ms: 100 }),
    take('live', { project_id: 'Q', ended_at_ms: null, capture_status: 'active', last_updated_at_ms: 50 }),
  ];
  const projects = [project('P'), project('Q')];

  it('opens the live take while Live is connected', () => {
    expect(reportTargetChoice(initialNav, { sessions, projects, connected: true })).toMatchObject({
      surface: 'recap', selectedCaptureId: 'live', reportCaptureId: 'live', currentProjectId: 'Q', reportScope: 'sitting', reportTab: 'log',
    });
  });

  it('opens the latest recorded take with a project while disconnected', () => {
    expect(reportTargetChoice(initialNav, { sessions, projects, connected: false }).selectedCaptureId).toBe('recorded');
  });

  it('keeps the selected project and prefers takes that were not scanned', () => {
    const nav = { ...initialNav, currentProjectId: 'P' };
    expect(reportTargetChoice(nav, { sessions, projects, connected: true })).toMatchObject({ selectedCaptureId: 'recorded', reportScope: 'project', reportProjectId: 'P' });
  });
});

describe('focus requests', () => {
  it('are numbered over the page life and cleared without a scope', () => {
    const sessions = [take('a')];
    const first = openChangelogForCapture(initialNav, sessions, 'a', undefined, 'edits');
    const second = openChangelogForCapture(first, sessions, 'a', undefined, 'edits');
    expect(second.focusRequest).toEqual({ captureId: 'a', scope: 'edits', sequence: 2 });
    expect(openChangelogForCapture(second, sessions, 'a').focusRequest).toBeNull();
  });
});

describe('keyboard', () => {
  const key = (init: Partial<KeyboardEvent> & { target?: unknown }) =>
    decideKey({ key: '', code: '', altKey: false, ctrlKey: false, metaKey: false, target: null, ...init } as KeyboardEvent, false);
  it('takes Alt with a digit, also from the number pad', () => {
    expect(key({ altKey: true, code: 'Numpad5', key: '5' })).toEqual({ type: 'surface', digit: 5 });
    expect(key({ altKey: true, code: 'Digit2', key: '™' })).toEqual({ type: 'surface', digit: 2 });
  });
  it('ignores Alt+0, Alt with a letter and Ctrl+Alt+digit', () => {
    expect(key({ altKey: true, code: 'Digit0', key: '0' })).toBeNull();
    expect(key({ altKey: true, code: 'KeyA', key: 'a' })).toBeNull();
    expect(key({ altKey: true, ctrlKey: true, code: 'Digit1', key: '1' })).toBeNull();
  });
  it('opens settings with Ctrl or Meta and comma, and closes them with Escape', () => {
    expect(key({ ctrlKey: true, key: ',' })).toEqual({ type: 'open-settings' });
    expect(key({ metaKey: true, key: ',' })).toEqual({ type: 'open-settings' });
    expect(decideKey({ key: 'Escape', code: 'Escape', altKey: false, ctrlKey: false, metaKey: false, target: null }, true)).toEqual({ type: 'close-settings' });
    expect(key({ key: 'Escape' })).toBeNull();
  });
});

describe('script state', () => {
  it('asks for a restart when the running script differs from the shipped one', () => {
    expect(scriptState(true, '1.4.0', { installedDir: '/x', shippedVersion: '1.5.0' })).toBe('restart-required');
    expect(scriptState(true, '1.5.0', { installedDir: '/x', shippedVersion: '1.5.0' })).toBe('ready');
    expect(scriptState(true, null, { installedDir: '/x', shippedVersion: '1.5.0' })).toBe('ready');
    expect(scriptState(false, null, { installedDir: '/x', shippedVersion: '1.5.0' })).toBe('installed-not-wired');
    expect(scriptState(false, null, null)).toBe('first-run');
    expect(setupNoticeShows('installed-not-wired', true)).toBe(false);
    expect(setupNoticeShows('installed-not-wired', false)).toBe(true);
    expect(setupNoticeShows('restart-required', true)).toBe(true);
    expect(setupNoticeShows('first-run', false)).toBe(false);
  });
});
