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

export const lazyScreens: Record<LazySurfaceId, ReturnType<typeof lazy<AnyScreen>>> = {
  signature: lazy(chunkLoaders.signature),
  organizer: lazy(chunkLoaders.organizer),
  planner: lazy(chunkLoaders.planner),
  notes: lazy(chunkLoaders.notes),
  keybpm: lazy(chunkLoaders.keybpm),
  calculator: lazy(chunkLoaders.calculator),
};

export const idlePreloadFallbackMs = 1_500;

// Loads every chunk at the page's next idle moment; a failure here is ignored,
// the screen's own load will meet it again and report it.
export function preloadChunksWhenIdle(): () => void {
  const run = () => {
    for (const load of Object.values(chunkLoaders)) load().catch(() => {});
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
