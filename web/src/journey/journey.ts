// The usage journey: a short local diary of setup steps, updates and surface
// switches, kept in page storage for the problem report. By rule it holds
// event names, surface ids, versions, counts and coarse folder kinds only:
// never a project name, a path or anything of the music.

export const journeyKey = 'tarrow-studio.beta-journey.v1';
export const journeyLimit = 200;
export const repeatWindowMs = 1_000;
export const screenSwitchesKept = 15;

export type JourneyEventName =
  | 'screen_view'
  | 'setup_opened'
  | 'setup_library_detected'
  | 'setup_waiting_for_live'
  | 'setup_live_connected'
  | 'setup_library_browsed'
  | 'setup_install_started'
  | 'setup_install_succeeded'
  | 'setup_install_failed'
  | 'setup_completed'
  | 'update_available'
  | 'update_started'
  | 'update_failed';

export type JourneyDetails = Record<string, string | number | boolean>;

export interface JourneyEntry {
  at_ms: number;
  name: string;
  details?: JourneyDetails;
}

export type LibraryKind = 'onedrive' | 'windows_default' | 'mac_default' | 'custom_drive' | 'custom_folder' | 'unknown';

interface JourneyStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

// The page's own storage, or none outside a page.
function pageStorage(): JourneyStorage | null {
  if (typeof window === 'undefined') return null;
  try {
    return window.localStorage ?? null;
  } catch {
    return null;
  }
}

function readEntries(storage: JourneyStorage): JourneyEntry[] {
  let text: string | null;
  try {
    text = storage.getItem(journeyKey);
  } catch {
    return [];
  }
  if (text === null) return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? (value.slice(-journeyLimit) as JourneyEntry[]) : [];
  } catch {
    return [];
  }
}

const detailsText = (details: JourneyDetails | undefined) => JSON.stringify(details ?? {});

// Appends one event; a repeat of the last one within a second counts once.
// Storage that cannot be read or written loses the event silently.
export function recordJourneyEvent(
  name: JourneyEventName,
  details?: JourneyDetails,
  now: number = Date.now(),
  storage: JourneyStorage | null = pageStorage(),
): void {
  if (!storage) return;
  const entries = readEntries(storage);
  const last = entries[entries.length - 1];
  if (
    last &&
    typeof last === 'object' &&
    last.name === name &&
    detailsText(last.details) === detailsText(details) &&
    now - last.at_ms < repeatWindowMs
  ) {
    return;
  }
  const entry: JourneyEntry = details === undefined ? { at_ms: now, name } : { at_ms: now, name, details };
  entries.push(entry);
  try {
    storage.setItem(journeyKey, JSON.stringify(entries.slice(-journeyLimit)));
  } catch {
    // recording never interrupts the producer
  }
}

export function readJourney(storage: JourneyStorage | null = pageStorage()): JourneyEntry[] {
  return storage ? readEntries(storage) : [];
}

// The coarse kind of a folder, the only trace of a path the journey keeps.
export function libraryKind(path: string | null | undefined): LibraryKind {
  const p = (path ?? '').trim().replace(/\\/g, '/').toLowerCase();
  if (p === '') return 'unknown';
  if (p.includes('/onedrive/')) return 'onedrive';
  if (/^[a-z]:\/users\/[^/]+\/documents\/ableton\/user library\/?$/.test(p)) return 'windows_default';
  if (/^\/users\/[^/]+\/music\/ableton\/user library\/?$/.test(p)) return 'mac_default';
  if (/^[d-z]:\//.test(p)) return 'custom_drive';
  return 'custom_folder';
}

const two = (n: number) => String(n).padStart(2, '0');

function timeOfDay(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

function detailValue(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return JSON.stringify(value);
}

// The "BETA JOURNEY" section of a problem report, one line per element.
export function journeyReportLines(entries: readonly JourneyEntry[]): string[] {
  const lines = [`BETA JOURNEY (${entries.length})`];
  if (entries.length === 0) {
    lines.push('(no setup or screen steps recorded)');
    return lines;
  }
  const switches = entries.filter((e) => e?.name === 'screen_view');
  const keptSwitches = new Set(switches.slice(-screenSwitchesKept));
  const kept = entries.filter((e) => e?.name !== 'screen_view' || keptSwitches.has(e));
  const dropped = entries.length - kept.length;
  if (dropped > 0) lines.push(`(${dropped} earlier screen switches left out; every setup and update step is kept)`);
  for (const entry of kept) {
    let line = `[${timeOfDay(entry.at_ms)}] ${entry.name}`;
    const details = entry.details && typeof entry.details === 'object' ? Object.entries(entry.details) : [];
    if (details.length > 0) line += ' · ' + details.map(([k, v]) => `${k}=${detailValue(v)}`).join(', ');
    lines.push(line);
  }
  return lines;
}
