// The one clock of the browser tests. Node, the page (Playwright's clock) and
// the program (TARROW_TEST_CLOCK_SHIFT_MS) all start at `clock.start` and run
// on at the machine's pace, so a time a test builds from `clock.now()` means
// the same moment everywhere, and the page's "today" is the same whatever the
// machine's clock says. Never build times from Date.now() in a test file.
export const minute = 60_000;
export const hour = 60 * minute;
export const day = 24 * hour;

// A Wednesday afternoon in June: hours from midnight, days from a month's
// or a year's end, and months from a change of summer time.
const start = Date.parse('2025-06-18T14:30:00Z');
const machineAtStart = Date.now();

export const clock = {
  start,
  // How far the tests' clock is from the machine's.
  shift: start - machineAtStart,
  // The page shows local times in this zone and the program runs in it.
  timeZone: 'UTC',
  now: () => Date.now() + (start - machineAtStart),
};
