// What every browser test file of the page imports, and the one way to write
// one:
//
// - A file is tests/web/page/<screen>.test.mjs (the page in the test shell,
//   commands answered by the file's own script) or <screen>_program.test.mjs
//   (the page inside the real tarrow-studio). Every *.test.mjs here is its own
//   ctest test, web_page_<name>, run side by side with the others after one
//   build of the page (web_page_build); run one with
//   `cd build && ctest -R web_page_<name> --output-on-failure`. Keep a file
//   to a few minutes; split a long one (see a11y.mjs) so the parts run at once.
// - Import everything from this module (or a shared module of your screen's
//   files that does), never from the modules behind it.
// - One browser per file: `browser = await launch()` in `before`,
//   `page = await browser.page()`, `await browser.close()` in `after`.
//   Screenshots with `await browser.shot(page, '<file>-<state>')`.
// - The test shell: `server = await startShellServer(distDir(), commands)`,
//   `await page.goto(server.url)`, `await server.close()` in `after`;
//   `commands` maps a command name to `(args) => ({ ok: value })`,
//   `({ error: text })`, `({ json: text })` (a JSON text made once) or `({ bytes: buffer })` (a binary answer), and `...settingsCommands(state)` answers the frame's.
//   Every command name the page calls must be registered natively or be on
//   tests/web/awaiting-commands.txt (web_page_commands checks it).
// - The real program: `program = await startProgram()` (its own data, runtime
//   and log folders, ports it picks itself and prints), then
//   `await page.goto(program.url)`, telemetry with
//   `program.telemetry([heartbeat(set), edit(set), ...liveFor(60, set)], { pace: 1000 })`,
//   commands with `program.invoke(name, args)`, `await program.remove()` in
//   `after`; import `programSkip as skip` and give each test `{ skip }`.
// - Time: build every time from `clock.now()` (or `clock.start`), with
//   `minute`, `hour` and `day`, never from Date.now() or new Date(): the page
//   (Playwright's clock, time zone `clock.timeZone`), the program and the
//   file share that fixed clock, so a test means the same at any hour of any
//   day (web_page_machine_clock checks it). Code inside page.evaluate runs on
//   the page's clock and needs nothing.
// - Time limit: a file fails after `defaultLimitMinutes` with the test it was
//   in and what the program printed; one that needs longer calls
//   `timeLimit(minutes)` at its top with a comment saying why. Wait for states
//   (`locator.waitFor`, `page.waitForFunction`); wait a fixed time only to show
//   that something does not happen.
// - A read after an action waits for the state it expects: a locator with
//   the expected text (`locator.filter({ hasText }).waitFor()`), or the
//   assertions over it in `await eventually(async () => { ... })`, which
//   reads again until they pass. A state waited for says nothing of another
//   drawn apart from it (a heading shown is not yet the figures under it).
export { clock, day, hour, minute } from './clock.mjs';
export { atExpiry, defaultLimitMinutes, step, timeLimit } from './limit.mjs';
export { advanceUntil, distDir, eventually, harnessDir, holdTimers, launch, quietStorage, releaseTimers, repoRoot, screenshotDir, seriousViolations, settle, until } from './browser.mjs';
export { pagePolicy, settingsCommands, startShellServer, startStaticServer } from './server.mjs';
export { edit, heartbeat, liveFor, programSkip, source, startProgram } from './program.mjs';
