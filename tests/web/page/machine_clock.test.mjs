// No browser test reads the machine's clock: times come from the tests'
// fixed clock (clock.mjs), which the page and the program share, so a test
// passes the same at 00:30 as at 14:30. Code that runs inside the page
// (page.evaluate and the like) reads the page's clock and is left alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { repoRoot } from './harness.mjs';

const ts = createRequire(path.join(repoRoot, 'web', 'package.json'))('typescript');
const here = path.join(repoRoot, 'tests', 'web', 'page');
const inPage = new Set(['evaluate', 'evaluateHandle', 'evaluateAll', 'waitForFunction', 'addInitScript', '$eval', '$$eval']);

// Where `source` reads the machine's clock outside code handed to the page.
function machineClockReads(name, source) {
  const file = ts.createSourceFile(name, source, ts.ScriptTarget.ES2022, true, ts.ScriptKind.JS);
  const found = [];
  const visit = (node, handedToPage) => {
    if (ts.isCallExpression(node) && ts.isPropertyAccessExpression(node.expression) && inPage.has(node.expression.name.text)) {
      const pageCode = (child) => node.arguments.includes(child) && (ts.isArrowFunction(child) || ts.isFunctionExpression(child) || ts.isStringLiteralLike(child));
      ts.forEachChild(node, (child) => visit(child, handedToPage || pageCode(child)));
      return;
    }
    const dateNow = ts.isCallExpression(node) && node.expression.getText() === 'Date.now';
    const newDate = ts.isNewExpression(node) && node.expression.getText() === 'Date' && (node.arguments?.length ?? 0) === 0;
    if ((dateNow || newDate) && !handedToPage) found.push(`${name}:${file.getLineAndCharacterOfPosition(node.getStart()).line + 1}: ${node.getText()}`);
    ts.forEachChild(node, (child) => visit(child, handedToPage));
  };
  visit(file, false);
  return found;
}

test('the reading tells the machine clock from the page clock', () => {
  const cases = [
    { code: 'const t = Date.now();', reads: 1 },
    { code: 'const d = new Date();', reads: 1 },
    { code: 'const d = new Date(clock.now());', reads: 0 },
    { code: 'await page.evaluate(() => Date.now());', reads: 0 },
    { code: 'await page.waitForFunction((old) => new Date() > old, Date.now());', reads: 1 },
  ];
  for (const c of cases) assert.equal(machineClockReads('sample.mjs', c.code).length, c.reads, c.code);
});

test('no browser test or helper builds a time from the machine clock', () => {
  const reads = readdirSync(here)
    .filter((name) => name.endsWith('.mjs') && name !== 'clock.mjs')
    .flatMap((name) => machineClockReads(name, readFileSync(path.join(here, name), 'utf8')));
  assert.deepEqual(reads, [], 'build these times from clock.now() of harness.mjs');
});
