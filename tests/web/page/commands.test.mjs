// Every command the page calls reaches a command of the program. The names
// come from the page's own code, read with the TypeScript checker: every
// argument given to a parameter named `cmd` (the bridge's invokeCommand and
// whatever hands it on), followed through constants and lookup tables; the
// registered names from the program's own table (tarrow-command
// --list-commands). Names still waiting for the change that registers them
// are listed in tests/web/awaiting-commands.txt.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { promisify } from 'node:util';
import { repoRoot } from './harness.mjs';

const web = path.join(repoRoot, 'web');
const ts = createRequire(path.join(web, 'package.json'))('typescript');
const commandBin = process.env.TARROW_COMMAND_BIN;
const skip = commandBin ? false : 'TARROW_COMMAND_BIN is not set';
const awaitingFile = path.join(repoRoot, 'tests', 'web', 'awaiting-commands.txt');

// The values an expression can have before the page runs, or null.
function possibleValues(checker, expr) {
  const type = checker.getTypeAtLocation(expr);
  const literals = type.isUnion() ? type.types : [type];
  if (literals.every((t) => t.isStringLiteral())) return literals.map((t) => t.value);
  if (ts.isParenthesizedExpression(expr) || ts.isAsExpression(expr) || ts.isSatisfiesExpression(expr) || ts.isNonNullExpression(expr))
    return possibleValues(checker, expr.expression);
  if (ts.isConditionalExpression(expr)) {
    const a = possibleValues(checker, expr.whenTrue);
    const b = possibleValues(checker, expr.whenFalse);
    return a && b ? [...a, ...b] : null;
  }
  if (ts.isIdentifier(expr)) {
    const init = constantInitializer(checker, expr);
    return init ? possibleValues(checker, init) : null;
  }
  if (ts.isPropertyAccessExpression(expr) || ts.isElementAccessExpression(expr)) {
    const members = memberInitializers(checker, expr);
    if (!members) return null;
    const values = members.map((m) => possibleValues(checker, m));
    return values.every(Boolean) ? values.flat() : null;
  }
  return null;
}

function constantInitializer(checker, identifier) {
  const symbol = checker.getSymbolAtLocation(identifier);
  const decl = symbol?.valueDeclaration;
  if (!decl || !ts.isVariableDeclaration(decl) || !decl.initializer) return null;
  return ts.getCombinedNodeFlags(decl) & ts.NodeFlags.Const ? decl.initializer : null;
}

// The object literals an expression can be: a constant's, or a member of one.
function possibleObjects(checker, expr) {
  if (ts.isObjectLiteralExpression(expr)) return [expr];
  if (ts.isParenthesizedExpression(expr) || ts.isAsExpression(expr) || ts.isSatisfiesExpression(expr)) return possibleObjects(checker, expr.expression);
  if (ts.isIdentifier(expr)) {
    const init = constantInitializer(checker, expr);
    return init ? possibleObjects(checker, init) : null;
  }
  if (ts.isPropertyAccessExpression(expr) || ts.isElementAccessExpression(expr)) {
    const members = memberInitializers(checker, expr);
    if (!members) return null;
    const objects = members.map((m) => possibleObjects(checker, m));
    return objects.every(Boolean) ? objects.flat() : null;
  }
  return null;
}

// The initializers of the members `obj.name` or `obj[key]` can stand for;
// a key not known before the page runs stands for every member.
function memberInitializers(checker, expr) {
  const objects = possibleObjects(checker, expr.expression);
  if (!objects) return null;
  let names = null;
  if (ts.isPropertyAccessExpression(expr)) names = [expr.name.text];
  else if (ts.isStringLiteralLike(expr.argumentExpression)) names = [expr.argumentExpression.text];
  const found = [];
  for (const object of objects) {
    for (const p of object.properties) {
      if (!ts.isPropertyAssignment(p)) return null;
      const name = ts.isIdentifier(p.name) || ts.isStringLiteralLike(p.name) ? p.name.text : null;
      if (name === null) return null;
      if (!names || names.includes(name)) found.push(p.initializer);
    }
  }
  return found.length > 0 ? found : null;
}

// Every command name the code of `files` calls, with where, and the calls
// whose name cannot be told from the code.
function commandCalls(program, files) {
  const checker = program.getTypeChecker();
  const calls = new Map();
  const unknown = [];
  for (const file of program.getSourceFiles()) {
    if (!files(path.resolve(file.fileName))) continue;
    const visit = (node) => {
      if (ts.isCallExpression(node)) {
        const signature = checker.getResolvedSignature(node);
        signature?.parameters.forEach((parameter, i) => {
          const arg = node.arguments[i];
          if (parameter.name !== 'cmd' || !arg) return;
          const where = `${path.relative(repoRoot, file.fileName)}:${file.getLineAndCharacterOfPosition(arg.getStart()).line + 1}`;
          // A name handed on from a parameter that is itself named cmd is
          // checked where that function is called.
          const declaration = ts.isIdentifier(arg) ? checker.getSymbolAtLocation(arg)?.valueDeclaration : undefined;
          if (declaration && ts.isParameter(declaration) && declaration.name.getText() === 'cmd') return;
          const values = possibleValues(checker, arg);
          if (!values) {
            unknown.push(`${where}: ${arg.getText()}`);
            return;
          }
          for (const name of values) calls.set(name, [...(calls.get(name) ?? []), where]);
        });
      }
      ts.forEachChild(node, visit);
    };
    visit(file);
  }
  return { calls, unknown };
}

function pageCommandCalls() {
  const config = ts.getParsedCommandLineOfConfigFile(path.join(web, 'tsconfig.json'), {}, { ...ts.sys, onUnRecoverableConfigFileDiagnostic: () => {} });
  const src = path.join(web, 'src') + path.sep;
  return commandCalls(ts.createProgram(config.fileNames, config.options), (file) => file.startsWith(src));
}

// The reading over one made-up module, so each way of naming a command is
// shown to be followed (or reported) without the page having to use it.
function sampleCommandCalls(source) {
  const name = path.join(web, 'src', 'sample.ts');
  const options = { strict: true, target: ts.ScriptTarget.ES2022, noLib: true };
  const host = ts.createCompilerHost(options);
  const read = host.getSourceFile;
  host.getSourceFile = (file, ...rest) => (path.resolve(file) === name ? ts.createSourceFile(file, source, ts.ScriptTarget.ES2022, true) : read(file, ...rest));
  const found = commandCalls(ts.createProgram([name], options, host), (file) => file === name);
  return { calls: [...found.calls.keys()].sort(), unknown: found.unknown.map((u) => u.replace(/^.*?: /, '')) };
}

function awaitingList() {
  return readFileSync(awaitingFile, 'utf8')
    .split('\n')
    .map((line) => line.replace(/#.*/, '').trim())
    .filter(Boolean);
}

let page;
let registered;
let awaiting;

before(async () => {
  page = pageCommandCalls();
  awaiting = awaitingList();
  if (skip) return;
  const { stdout } = await promisify(execFile)(commandBin, ['--list-commands']);
  registered = new Set(stdout.split('\n').filter(Boolean));
});

test('the page names every command it calls in a way its code shows', () => {
  assert.deepEqual(page.unknown, [], 'name these commands with a string literal or a constant');
  // The reading finds calls made directly, through a handed-on call and through a table.
  for (const name of ['is_onboarding_complete', 'list_saved_sessions', 'create_project', 'get_keep_in_tray', 'plugin:app|version'])
    assert.ok(page.calls.has(name), `the reading of the page missed ${name}`);
});

test('the reading follows names through constants, tables, choices and handed-on calls, and reports the rest', () => {
  const bridge = `
    declare function invokeCommand(cmd: string, args?: object): Promise<unknown>;
    function forward(cmd: string) { return invokeCommand(cmd); }
  `;
  const cases = [
    { code: `invokeCommand('direct_call');`, calls: ['direct_call'], unknown: [] },
    { code: `const NAME = 'from_constant'; invokeCommand(NAME);`, calls: ['from_constant'], unknown: [] },
    { code: `const t: Record<string, { get: string }> = { a: { get: 'table_a' }, b: { get: 'table_b' } }; declare const k: string; invokeCommand(t[k].get);`, calls: ['table_a', 'table_b'], unknown: [] },
    { code: `declare const on: boolean; invokeCommand(on ? 'choice_on' : 'choice_off');`, calls: ['choice_off', 'choice_on'], unknown: [] },
    { code: `forward('handed_on');`, calls: ['handed_on'], unknown: [] },
    { code: `const call = invokeCommand; call('through_alias');`, calls: ['through_alias'], unknown: [] },
    { code: `declare const picked: string; invokeCommand(picked);`, calls: [], unknown: ['picked'] },
    { code: `declare const id: string; invokeCommand(\`made_\${id}\`);`, calls: [], unknown: ['`made_${id}`'] },
    // a wrapper whose parameter has another name hides its callers' names
    { code: `function quietly(command: string) { return invokeCommand(command); } quietly('hidden');`, calls: [], unknown: ['command'] },
  ];
  for (const c of cases) assert.deepEqual(sampleCommandCalls(bridge + c.code), { calls: c.calls, unknown: c.unknown }, c.code);
});

test('every command the page calls is registered by the program, or waits on the awaiting list', { skip }, () => {
  const missing = [...page.calls]
    .filter(([name]) => !registered.has(name) && !awaiting.includes(name))
    .map(([name, where]) => `${name} (called at ${where.join(', ')})`);
  assert.deepEqual(missing, [], 'the program registers no command of these names');
});

test('the awaiting list holds only names the page calls and the program does not register yet', { skip }, () => {
  const stale = [
    ...awaiting.filter((name) => registered.has(name)).map((name) => `${name}: registered now: take it off the awaiting list`),
    ...awaiting.filter((name) => !page.calls.has(name)).map((name) => `${name}: the page no longer calls it: take it off the awaiting list`),
    ...awaiting.filter((name, i) => awaiting.indexOf(name) !== i).map((name) => `${name}: listed twice`),
  ];
  assert.deepEqual(stale, [], awaitingFile);
});
