// What every browser test file of the page imports, and the one way to write
// one:
//
// - A file is tests/web/page/<screen>.test.mjs (the page in the test shell,
//   commands answered by the file's own script) or <screen>_program.test.mjs
//   (the page inside the real tarrow-studio). Every *.test.mjs here is its own
//   ctest test, web_page_<name>, run beside the others after the page's build
//   (web_page_build); run one with `cd build && ctest -R web_page_<name>`.
// - Import everything from this module, never from the modules behind it.
// - One browser per file: `browser = await launch()` in `before`,
//   `page = await browser.page()`, `await browser.close()` in `after`.
//   Screenshots with `browser.shot(page, name)`; start names with the file's.
// - The test shell: `server = await startShellServer(distDir(), commands)`,
//   `page.goto(server.url)`, `server.close()` in `after`. The real program:
//   `program = await startProgram()` (own data, runtime and log folders, own
//   ports read from what it prints), `page.goto(program.url)`, telemetry with
//   `program.telemetry([...])`, `program.remove()` in `after`; give each test
//   `{ skip }` with `programSkip as skip`.
// - Time: build every time from `clock.now()` (or `clock.start`), never from
//   Date.now() or new Date(): the page, the program and the file share that
//   fixed clock, so a test means the same on every day at every hour. Times
//   inside page.evaluate are the page's clock and need nothing.
// - Time limit: a file fails with its reason after `defaultLimitMinutes`;
//   one that needs longer calls `timeLimit(minutes)` at its top and says why.
//   Wait for states (`locator.waitFor`, `page.waitForFunction`), not for time.
export { clock, day, hour, minute } from './clock.mjs';
export { atExpiry, defaultLimitMinutes, step, timeLimit } from './limit.mjs';
export { distDir, harnessDir, launch, quietStorage, repoRoot, screenshotDir, seriousViolations, settle } from './browser.mjs';
export { pagePolicy, settingsCommands, startShellServer, startStaticServer } from './server.mjs';
export { edit, heartbeat, liveFor, programSkip, source, startProgram } from './program.mjs';
