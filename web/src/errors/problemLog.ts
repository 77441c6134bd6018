// The problems the user has seen in this page life, for the problem report.
// Lives in memory; only "Restart Tarrow" carries it across a page reload.
import { jsonText } from './errorWords';

export interface Problem {
  id: string;
  at_ms: number;
  scope: string;
  message: string;
  detail?: string;
}

export const problemCarryKey = 'tarrow-studio.error-log.carry';
const maxEntries = 50;
const repeatWindowMs = 2_000;

export function normaliseDetail(detail: unknown): string | undefined {
  if (detail === undefined || detail === null) return undefined;
  if (typeof detail === 'string') {
    const trimmed = detail.trim();
    return trimmed ? trimmed : undefined;
  }
  if (detail instanceof Error) {
    const stack = detail.stack?.trim();
    return stack ? stack : `${detail.name}: ${detail.message}`;
  }
  return jsonText(detail);
}

function randomBase36(length: number): string {
  let out = '';
  while (out.length < length) out += Math.floor(Math.random() * 36).toString(36);
  return out;
}

function isProblem(value: unknown): value is Problem {
  if (!value || typeof value !== 'object') return false;
  const p = value as Record<string, unknown>;
  return typeof p.id === 'string' && typeof p.at_ms === 'number' && typeof p.scope === 'string' && typeof p.message === 'string';
}

export interface ProblemLogOptions {
  now?: () => number;
  session?: () => Storage | undefined;
}

export class ProblemLog {
  private entries: Problem[] = [];
  private listeners = new Set<() => void>();
  private readonly now: () => number;
  private readonly session: () => Storage | undefined;

  constructor(options: ProblemLogOptions = {}) {
    this.now = options.now ?? Date.now;
    this.session = options.session ?? (() => globalThis.sessionStorage);
  }

  record(scope: string, message: string, detail?: unknown): string {
    const at = this.now();
    const normal = normaliseDetail(detail);
    for (let i = this.entries.length - 1; i >= 0; i--) {
      const e = this.entries[i];
      if (at - e.at_ms >= repeatWindowMs) break;
      if (e.message === message && e.detail === normal) return e.id;
    }
    const entry: Problem = { id: `err-${at.toString(36)}-${randomBase36(5)}`, at_ms: at, scope, message };
    if (normal !== undefined) entry.detail = normal;
    this.entries = [...this.entries, entry].slice(-maxEntries);
    this.notify();
    return entry.id;
  }

  list(): readonly Problem[] {
    return this.entries;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  clear(): void {
    this.entries = [];
    this.notify();
  }

  carry(): void {
    try {
      this.session()?.setItem(problemCarryKey, JSON.stringify(this.entries));
    } catch {
      // the restart still happens; the problems are simply not carried
    }
  }

  restore(): void {
    try {
      const store = this.session();
      if (!store) return;
      const text = store.getItem(problemCarryKey);
      if (text === null) return;
      store.removeItem(problemCarryKey);
      const parsed: unknown = JSON.parse(text);
      if (!Array.isArray(parsed)) return;
      const carried: Problem[] = parsed.filter(isProblem).map((p) => {
        const entry: Problem = { id: p.id, at_ms: p.at_ms, scope: p.scope, message: p.message };
        if (typeof p.detail === 'string') entry.detail = p.detail;
        return entry;
      });
      this.entries = [...carried, ...this.entries].slice(-maxEntries);
      this.notify();
    } catch {
      // a carry that cannot be read is dropped
    }
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

// The page's one log; screens reach it through this module.
export const problemLog = new ProblemLog();
