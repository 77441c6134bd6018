import { beforeEach, describe, expect, it } from 'vitest';
import { invokeCommand, isDesktopShell, listenEvent } from '../src/bridge/bridge';
import { plannerPreviewKey } from '../src/preview/plannerPreviewStore';

function installStorage() {
  const data = new Map<string, string>();
  (globalThis as { localStorage?: unknown }).localStorage = {
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
  };
  return data;
}

describe('browser preview', () => {
  let data: Map<string, string>;
  beforeEach(() => {
    delete (globalThis as { __TARROW_SHELL__?: unknown }).__TARROW_SHELL__;
    data = installStorage();
  });

  it('refuses what needs the desktop app with the page’s own words', async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(invokeCommand('open_set_in_live', { alsPath: '/a.als' })).rejects.toThrow('Opening a set in Live works in the Tarrow desktop app.');
    await expect(invokeCommand('preview_song_export', { alsPaths: [] })).rejects.toThrow('Exporting a song works in the Tarrow desktop app.');
    await expect(invokeCommand('list_saved_sessions')).rejects.toThrow('list_saved_sessions needs the Tarrow desktop app.');
  });

  it('keeps planner tasks in page storage, in due order', async () => {
    await invokeCommand('create_planner_task', { id: 't2', title: 'Master', dueDate: '2026-03-12', taskType: 'deadline' });
    const first = await invokeCommand<{ completed: boolean; created_at_ms: number; updated_at_ms: number }>('create_planner_task', {
      id: 't1', title: 'Mix', dueDate: '2026-03-10', dueTime: '10:00', taskType: 'session',
    });
    expect(first.completed).toBe(false);
    expect(first.created_at_ms).toBe(first.updated_at_ms);
    await invokeCommand('update_planner_task', { id: 't1', title: 'Mix down', dueDate: '2026-03-10', taskType: 'session', completed: true });
    const list = await invokeCommand<{ id: string; title: string; completed: boolean }[]>('list_planner_tasks');
    expect(list.map((t) => [t.id, t.title, t.completed])).toEqual([['t1', 'Mix down', true], ['t2', 'Master', false]]);
    await invokeCommand('delete_planner_task', { id: 't2' });
    expect(JSON.parse(data.get(plannerPreviewKey) ?? '[]')).toHaveLength(1);
  });

  it('listens to nothing', async () => {
    const stop = await listenEvent('tarrow-capture-activity', () => {
      throw new Error('no event is ever delivered in a preview');
    });
    expect(typeof stop).toBe('function');
    stop();
  });
});

describe('inside the desktop shell', () => {
  it('passes calls and their rejections through unchanged', async () => {
    const seen: unknown[] = [];
    (globalThis as { __TARROW_SHELL__?: unknown }).__TARROW_SHELL__ = {
      invoke: async (cmd: string, args: unknown) => {
        seen.push([cmd, args]);
        throw { message: 'Share service unavailable', code: 503 };
      },
      listen: async () => () => seen.push('stopped'),
    };
    expect(isDesktopShell()).toBe(true);
    await expect(invokeCommand('share_prepare')).rejects.toEqual({ message: 'Share service unavailable', code: 503 });
    const stop = await listenEvent('x', () => {});
    stop();
    stop();
    expect(seen).toEqual([['share_prepare', {}], 'stopped']);
    delete (globalThis as { __TARROW_SHELL__?: unknown }).__TARROW_SHELL__;
  });
});
