import { describe, expect, it } from 'vitest';
import { compactLabel, readCaptureStatus, type CaptureStatusInput } from '../src/capture/readCaptureStatus';

const now = 1_000_000;
const live = { connected: true, last_heartbeat_ms: now };
const open = (extra = {}) => ({ id: 's1', ended_at_ms: null, project_name: 'Night Drive', creative_event_count: 0, ...extra });
const read = (input: Partial<CaptureStatusInput>) => readCaptureStatus({ connection: live, session: null, nowMs: now, ...input });

describe('readCaptureStatus', () => {
  it('counts an unknown heartbeat age as fresh', () => {
    expect(read({ connection: { connected: true, last_heartbeat_ms: null } }).stage).toBe('bridge');
  });

  it('keeps 5,000 ms as connected and turns 5,001 ms unavailable', () => {
    expect(read({ connection: { connected: true, last_heartbeat_ms: now - 5_000 } }).stage).toBe('bridge');
    expect(read({ connection: { connected: true, last_heartbeat_ms: now - 5_001 } })).toEqual({
      stage: 'unavailable',
      title: 'Ableton not connected',
      detail: 'Ableton stopped answering. Tarrow resumes on its own when Live responds.',
      live: false,
    });
  });

  it('asks to open Live when not connected', () => {
    expect(read({ connection: { connected: false, last_heartbeat_ms: now } }).detail).toBe('Open Ableton Live to capture your work automatically.');
  });

  it('reads a set named 0 or blank as no set', () => {
    for (const name of ['0', '   ', '']) {
      expect(read({ session: open({ project_name: name }) })).toMatchObject({
        stage: 'bridge',
        detail: 'Save the set in Live so Tarrow can track its versions.',
        live: true,
      });
    }
    expect(read({}).detail).toBe('Waiting for a saved set. Edits are captured once Live reports one.');
    expect(read({ session: open({ ended_at_ms: 5 }) }).detail).toBe('Waiting for a saved set. Edits are captured once Live reports one.');
  });

  it('says "Edit saved" for eight seconds after a stored batch, and never for a future stamp', () => {
    expect(read({ session: open(), lastSavedAtMs: now - 7_999 })).toMatchObject({
      stage: 'saved',
      detail: 'Your latest edit in Night Drive is in the record.',
    });
    expect(read({ session: open(), lastSavedAtMs: now - 8_000 }).stage).toBe('recognized');
    expect(read({ session: open(), lastSavedAtMs: now + 1 }).stage).toBe('recognized');
  });

  it('tells capturing from listening by creative events', () => {
    const capturing = read({ session: open({ creative_event_count: 3 }) });
    expect(capturing).toEqual({ stage: 'capturing', title: 'Capturing', detail: 'Capturing edits in Night Drive.', setName: 'Night Drive', live: true });
    expect(compactLabel(capturing)).toBe('Capturing · Night Drive');
    const listening = read({ session: open() });
    expect(listening.detail).toBe('Night Drive is open. Capture starts with your next edit.');
    expect(compactLabel(listening)).toBe('Listening · Night Drive');
    expect(compactLabel(read({}))).toBe('Listening to Ableton');
  });
});
