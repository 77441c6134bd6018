// Page storage that never throws: a storage the browser refuses reads as
// missing and drops writes, as every page setting expects.

export function readStorage(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// Answers whether the value was stored.
export function writeStorage(key: string, value: string): boolean {
  try {
    if (!globalThis.localStorage) return false;
    globalThis.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStorage(key: string): void {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch {
    // nothing to do: the key simply stays
  }
}

// Distinguishes "missing" from "unreadable" for the few keys where that matters.
export function probeStorage(key: string): { ok: true; value: string | null } | { ok: false } {
  try {
    if (!globalThis.localStorage) return { ok: false };
    return { ok: true, value: globalThis.localStorage.getItem(key) };
  } catch {
    return { ok: false };
  }
}
