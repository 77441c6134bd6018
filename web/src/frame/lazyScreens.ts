// The six screens that load on first use, each in a chunk of its own.
import { lazy, type ComponentType } from 'react';
import type { LazySurfaceId } from '../navigation/surfaces';

// Screen modules are typed loosely here: each one's inputs belong to its owner.
type AnyScreen = ComponentType<Record<string, unknown>>;

export const chunkLoaders: Record<LazySurfaceId, () => Promise<{ default: AnyScreen }>> = {
  signature: () => import('../signature/SignatureScreen') as Promise<{ default: AnyScreen }>,
  organizer: () => import('../release/ReleaseScreen') as Promise<{ default: AnyScreen }>,
  planner: () => import('../planner/PlannerScreen') as Promise<{ default: AnyScreen }>,
  notes: () => import('../notes/NotesScreen') as Promise<{ default: AnyScreen }>,
  keybpm: () => import('../keybpm/KeyBpmScreen') as Promise<{ default: AnyScreen }>,
  calculator: () => import('../calculator/CalculatorScreen') as Promise<{ default: AnyScreen }>,
};

// The chunks loaded so far. A screen whose chunk is here is handed to React
// at once, in a thenable that answers before React waits on it: React shows
// a screen it had to wait for no sooner than 300 ms after the wait began,
// which a chunk loaded in the background would otherwise still cost on the
// screen's first opening.
const loaded: Partial<Record<LazySurfaceId, { default: AnyScreen }>> = {};

export function loadChunk(id: LazySurfaceId): PromiseLike<{ default: AnyScreen }> {
  const chunk = loaded[id];
  if (chunk) return { then: (resolve) => Promise.resolve(resolve ? resolve(chunk) : chunk) } as PromiseLike<{ default: AnyScreen }>;
  return chunkLoaders[id]().then((m) => (loaded[id] = m));
}

const lazyScreen = (id: LazySurfaceId) => lazy(() => loadChunk(id) as Promise<{ default: AnyScreen }>);

export const lazyScreens: Record<LazySurfaceId, ReturnType<typeof lazy<AnyScreen>>> = {
  signature: lazyScreen('signature'),
  organizer: lazyScreen('organizer'),
  planner: lazyScreen('planner'),
  notes: lazyScreen('notes'),
  keybpm: lazyScreen('keybpm'),
  calculator: lazyScreen('calculator'),
};

export const idlePreloadFallbackMs = 1_500;

// Loads every chunk at the page's next idle moment; a failure here is ignored,
// the screen's own load will meet it again and report it.
export function preloadChunksWhenIdle(): () => void {
  const run = () => {
    for (const id of Object.keys(chunkLoaders) as LazySurfaceId[]) Promise.resolve(loadChunk(id)).catch(() => {});
  };
  const w = window as Window & {
    requestIdleCallback?: (cb: () => void) => number;
    cancelIdleCallback?: (handle: number) => void;
  };
  if (w.requestIdleCallback) {
    const handle = w.requestIdleCallback(run);
    return () => w.cancelIdleCallback?.(handle);
  }
  const timer = setTimeout(run, idlePreloadFallbackMs);
  return () => clearTimeout(timer);
}
