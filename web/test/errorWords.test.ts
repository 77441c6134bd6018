import { describe, expect, it } from 'vitest';
import { causeSentence, defaultRecovery, describeFailure, errorCode, errorText, plainMessage } from '../src/errors/errorWords';

const windows = false;
const mac = true;

const row1 = "The file isn't where Tarrow last saw it. It may have been moved, renamed or deleted.";
const row2Win = "The system didn't let Tarrow open the file.";
const row2Mac = "macOS didn't let Tarrow open the file.";
const row3 = 'Another app, or another part of Tarrow, is using the file right now.';
const row4 = 'The disk is full.';
const row5 = "Tarrow's local storage is full.";

describe('cause table', () => {
  const cases: { name: string; error: unknown; mac: boolean; cause: string | undefined }[] = [
    { name: 'cause NOT_FOUND by code', error: '[PROJECT_RENAME/NOT_FOUND] Renaming the project: gone', mac: windows, cause: row1 },
    { name: 'os error 2 on Windows', error: 'Could not open: (os error 2)', mac: windows, cause: row1 },
    { name: 'os error 3 on Windows', error: 'Could not open (os error 3)', mac: windows, cause: row1 },
    { name: 'os error 3 is not row 1 on a Mac', error: 'Could not open (os error 3)', mac, cause: undefined },
    { name: 'words: no such file', error: 'No such file or directory', mac, cause: row1 },
    { name: 'words: path not found', error: 'The path not found here', mac: windows, cause: row1 },
    { name: 'access denied and os error 5 on Windows', error: 'Access is denied. (os error 5)', mac: windows, cause: row2Win },
    { name: 'access denied on a Mac by words', error: 'Access is denied. (os error 5)', mac, cause: row2Mac },
    { name: 'os error 5 alone is not row 2 on a Mac', error: 'failed (os error 5)', mac, cause: undefined },
    { name: 'os error 1 on a Mac', error: 'failed (os error 1)', mac, cause: row2Mac },
    { name: 'os error 13 on both', error: 'failed (os error 13)', mac: windows, cause: row2Win },
    { name: 'EPERM', error: 'EPERM: operation', mac: windows, cause: row2Win },
    { name: 'IN_USE by code', error: '[PROJECT_SAVE/IN_USE] Saving: busy', mac: windows, cause: row3 },
    { name: 'DB_LOCKED by code', error: '[SESSIONS_LIST/DB_LOCKED] Listing', mac: windows, cause: row3 },
    { name: 'database is locked', error: 'Error: database is locked', mac: windows, cause: row3 },
    { name: 'os error 32 on Windows', error: 'x (os error 32)', mac: windows, cause: row3 },
    { name: 'os error 35 on a Mac', error: 'x (os error 35)', mac, cause: row3 },
    { name: 'DISK_FULL by code', error: '[EXPORT/DISK_FULL] Exporting', mac, cause: row4 },
    { name: 'disk is full', error: 'the disk is full', mac: windows, cause: row4 },
    { name: 'os error 112 on Windows', error: 'x (os error 112)', mac: windows, cause: row4 },
    { name: 'os error 28 on a Mac', error: 'x (os error 28)', mac, cause: row4 },
    { name: 'quota by words only', error: 'QuotaExceededError: storage', mac: windows, cause: row5 },
    { name: 'os error 25 is no row', error: 'Failed (os error 25)', mac: windows, cause: undefined },
    { name: 'os error 112 is not os error 1 on a Mac', error: 'Failed (os error 112)', mac, cause: undefined },
    { name: 'unknown cause falls back to words', error: '[STEP/ODD] permission denied', mac: windows, cause: row2Win },
    { name: 'the code itself is not searched', error: '[NOT_FOUND_STEP] nothing here', mac: windows, cause: undefined },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(describeFailure('T', c.error, undefined, c.mac).cause).toBe(c.cause);
    });
  }
});

describe('describeFailure', () => {
  it('gives the joined code, row 1 and the file manager recovery', () => {
    const f = describeFailure('Could not rename', '[PROJECT_RENAME/NOT_FOUND] Renaming the project “A”: missing', undefined, windows);
    expect(f).toEqual({
      title: 'Could not rename',
      cause: row1,
      recovery: 'Check the file in your file manager, then try again.',
      detail: '[PROJECT_RENAME/NOT_FOUND] Renaming the project “A”: missing',
      code: 'PROJECT_RENAME/NOT_FOUND',
    });
    expect(describeFailure('x', '[PROJECT_RENAME/NOT_FOUND] y', undefined, mac).recovery).toBe('Check the file in Finder, then try again.');
  });

  it('lets the caller recovery win while the cause still comes from the table', () => {
    const f = describeFailure('t', 'disk is full', 'Pick another drive.', windows);
    expect(f.cause).toBe(row4);
    expect(f.recovery).toBe('Pick another drive.');
  });

  it('reads a plain "Error: " text without code', () => {
    const f = describeFailure('t', 'Error: the database is locked right now', undefined, windows);
    expect(f.detail).toBe('the database is locked right now');
    expect(f.cause).toBe(row3);
    expect(f.code).toBeUndefined();
  });

  it('gives the step alone when no cause is attached', () => {
    expect(describeFailure('t', '[PROJECTS_LIST] Listing: boom', undefined, windows).code).toBe('PROJECTS_LIST');
  });

  it('has no detail and the default recovery for an empty text', () => {
    const f = describeFailure('t', '', undefined, windows);
    expect(f.detail).toBeUndefined();
    expect(f.cause).toBeUndefined();
    expect(f.recovery).toBe(defaultRecovery);
    expect(causeSentence('', windows)).toBeUndefined();
  });
});

describe('error words', () => {
  it('reads every kind of rejection', () => {
    expect(errorText(new Error('boom'))).toBe('boom');
    const named = new Error('');
    named.name = 'AbortError';
    expect(errorText(named)).toBe('AbortError');
    expect(errorText('Error:   spaced')).toBe('spaced');
    expect(errorText({ message: 'share failed', code: 401 })).toBe('share failed');
    expect(errorText({ message: '', name: 'ShareError' })).toBe('ShareError');
    expect(errorText({ code: 1 })).toBe('{"code":1}');
    expect(errorText(42)).toBe('42');
    expect(errorText(undefined)).toBe('undefined');
  });

  it('reads the bracketed code only at the start', () => {
    expect(errorCode('[A1_B/IN_USE]  x')).toEqual({ step: 'A1_B', cause: 'IN_USE' });
    expect(errorCode('[STEP] x')).toEqual({ step: 'STEP' });
    expect(errorCode('x [STEP] y')).toBeUndefined();
    expect(errorCode('[step] y')).toBeUndefined();
    expect(errorCode('[STEP/1BAD] y')).toBeUndefined();
    expect(plainMessage('[STEP/IN_USE]   Saving: busy')).toBe('Saving: busy');
  });

  it('makes a cause sentence from the message when no row applies', () => {
    expect(causeSentence('[STEP] Something odd happened', windows)).toBe('Something odd happened.');
    expect(causeSentence('Really?', windows)).toBe('Really?');
    expect(causeSentence('no such file', windows)).toBe(row1);
  });
});
