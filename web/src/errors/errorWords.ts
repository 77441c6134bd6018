// Turns whatever a command rejected with into the words the user reads: the
// error text, its bracketed code, the plain message, and the cause table.
import { isMacPlatform } from '../shared/platform';
import type { Failure } from './failure';

export const defaultRecovery = 'Try again. If it keeps happening, use Report a problem so the details reach us.';

// "[STEP]" or "[STEP/CAUSE]" at the very start, then any white space.
const codePattern = /^\[([A-Z][A-Z0-9_]*)(?:\/([A-Z][A-Z_]*))?\]\s*/;

export interface ErrorCode {
  step: string;
  cause?: string;
}

// The JSON form of a value, or its plain text form when it has none.
export function jsonText(value: unknown): string {
  try {
    const text = JSON.stringify(value);
    if (typeof text === 'string') return text;
  } catch {
    // no JSON form: use the plain text form below
  }
  return String(value);
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message || error.name;
  if (typeof error === 'string') return error.replace(/^Error:\s*/, '');
  if (error && typeof error === 'object') {
    const { message, name } = error as { message?: unknown; name?: unknown };
    if (typeof message === 'string') {
      if (message) return message;
      if (typeof name === 'string') return name;
      return message;
    }
  }
  return jsonText(error);
}

export function errorCode(error: unknown): ErrorCode | undefined {
  const match = codePattern.exec(errorText(error));
  if (!match) return undefined;
  return match[2] ? { step: match[1], cause: match[2] } : { step: match[1] };
}

export function plainMessage(error: unknown): string {
  return errorText(error).replace(codePattern, '');
}

interface CauseRow {
  numbers: number[];
  words: RegExp | null;
  causes: string[];
  cause: string;
  recovery: string;
}

function osErrorPattern(numbers: number[]): RegExp | null {
  if (numbers.length === 0) return null;
  return new RegExp(`os error (?:${numbers.join('|')})\\b`, 'i');
}

function rows(mac: boolean): CauseRow[] {
  return [
    {
      numbers: mac ? [2] : [2, 3],
      words: /ENOENT|cannot find the (file|path)|no such file|(file|path) not found/i,
      causes: ['NOT_FOUND'],
      cause: "The file isn't where Tarrow last saw it. It may have been moved, renamed or deleted.",
      recovery: mac ? 'Check the file in Finder, then try again.' : 'Check the file in your file manager, then try again.',
    },
    {
      numbers: mac ? [1, 13] : [5, 13],
      words: /EACCES|EPERM|access is denied|permission denied|not permitted/i,
      causes: ['PERMISSION_DENIED'],
      cause: mac ? "macOS didn't let Tarrow open the file." : "The system didn't let Tarrow open the file.",
      recovery: mac
        ? "Check the folder isn't locked and that Tarrow is allowed to use it in System Settings › Privacy & Security, then try again."
        : "Close any app using it and check the folder isn't read-only, then try again.",
    },
    {
      numbers: mac ? [16, 35] : [32, 33],
      words: /EBUSY|resource busy|being used by another process|database is locked|SQLITE_BUSY/i,
      causes: ['IN_USE', 'DB_LOCKED'],
      cause: 'Another app, or another part of Tarrow, is using the file right now.',
      recovery: 'Wait a moment, then try again.',
    },
    {
      numbers: mac ? [28] : [39, 112],
      words: /ENOSPC|not enough space|no space left|disk (is )?full/i,
      causes: ['DISK_FULL'],
      cause: 'The disk is full.',
      recovery: 'Free some space on the drive, then try again.',
    },
    {
      numbers: [],
      words: /QuotaExceeded|quota/i,
      causes: [],
      cause: "Tarrow's local storage is full.",
      recovery: 'Remove releases or mixes you no longer need, then try again.',
    },
  ];
}

const windowsRows = rows(false);
const macRows = rows(true);

export function causeRows(mac: boolean = isMacPlatform()): readonly CauseRow[] {
  return mac ? macRows : windowsRows;
}

function rowMatches(row: CauseRow, text: string): boolean {
  const numbers = osErrorPattern(row.numbers);
  if (numbers && numbers.test(text)) return true;
  return row.words !== null && row.words.test(text);
}

// The cause listed by the code wins; without one, the first row whose test
// matches the text after the code.
export function findCauseRow(error: unknown, mac: boolean = isMacPlatform()): CauseRow | undefined {
  const table = causeRows(mac);
  const cause = errorCode(error)?.cause;
  if (cause) {
    const byCause = table.find((row) => row.causes.includes(cause));
    if (byCause) return byCause;
  }
  const text = plainMessage(error);
  return table.find((row) => rowMatches(row, text));
}

export function describeFailure(
  title: string,
  error: unknown,
  recovery?: string,
  mac: boolean = isMacPlatform(),
): Failure {
  const detail = errorText(error);
  const code = errorCode(error);
  const row = findCauseRow(error, mac);
  const failure: Failure = { title, recovery: recovery ?? row?.recovery ?? defaultRecovery };
  if (row) failure.cause = row.cause;
  if (detail) failure.detail = detail;
  if (code) failure.code = code.cause ? `${code.step}/${code.cause}` : code.step;
  return failure;
}

export function causeSentence(error: unknown, mac: boolean = isMacPlatform()): string | undefined {
  const row = findCauseRow(error, mac);
  if (row) return row.cause;
  const message = plainMessage(error).trim();
  if (!message) return undefined;
  return /[.!?]$/.test(message) ? message : `${message}.`;
}
