// Every browser test file ends within its time limit: when the limit runs
// out, the file says which test it was in and what it was waiting for, the
// programs it started tell what they printed, and the file fails at once
// instead of hanging until the suite's own time-out.
import { after, beforeEach } from 'node:test';
import path from 'node:path';
import { minute } from './clock.mjs';

const file = path.basename(process.argv[1] ?? 'this test file');
const onExpiry = new Set();
let doing = "the file's set-up, before its first test";
let timer;

beforeEach((t) => {
  doing = `test "${t.name}"`;
});
after(() => {
  doing = "the file's clean-up, after its last test";
});

// Names what the file is waiting for, for the message of an expired limit.
export function step(text) {
  doing = text;
}

// Runs `report` (which may print what a program said) when the limit runs
// out; the answer stops that.
export function atExpiry(report) {
  onExpiry.add(report);
  return () => onExpiry.delete(report);
}

function expire(minutes) {
  process.stderr.write(`\n${file}: the file's time limit of ${minutes} minutes ran out during ${doing}.\n`);
  for (const report of onExpiry) {
    try {
      report();
    } catch (error) {
      process.stderr.write(`${error}\n`);
    }
  }
  process.exit(1);
}

// Sets the file's limit, counted from now. Every file starts with the
// default; a file that needs longer says so at its top, with its reason.
export function timeLimit(minutes) {
  clearTimeout(timer);
  timer = setTimeout(() => expire(minutes), minutes * minute);
  timer.unref();
}

// Ten minutes: a file that takes two at rest can take four times that on a
// machine loaded four times over (every file runs at once), and must still
// end before ctest's fifteen.
export const defaultLimitMinutes = 10;
timeLimit(defaultLimitMinutes);
