// Every import of the page's modules points down the levels ARCHITECTURE.md
// draws, and no folder imports one that imports it back.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const root = path.resolve(__dirname, '../src');

// Bottom first; a folder imports from its own level and below.
const levels: string[][] = [
  ['records.ts', 'shared', 'styles'],
  ['bridge', 'preview'],
  ['i18n', 'errors', 'navigation', 'polling', 'journey', 'appearance', 'capture', 'organize', 'share', 'songExport', 'support', 'setup', 'updates'],
  ['history'],
  ['tour', 'prompts', 'recognition'],
  ['projects', 'changelog', 'report', 'release', 'planner', 'notes', 'keybpm', 'signature', 'calculator', 'settings', 'achievements'],
  ['frame', 'main.tsx'],
];
const levelOf = new Map(levels.flatMap((names, level) => names.map((n) => [n, level] as const)));

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = path.join(dir, name);
    if (statSync(p).isDirectory()) return sources(p);
    return /\.(ts|tsx)$/.test(name) && !/\.d\.ts$/.test(name) ? [p] : [];
  });
}

const topOf = (file: string) => path.relative(root, file).split(path.sep)[0];

// Folder → the folders it imports, each with one file that does.
function folderImports(): Map<string, Map<string, string>> {
  const arrows = new Map<string, Map<string, string>>();
  for (const file of sources(root)) {
    const from = topOf(file);
    for (const m of readFileSync(file, 'utf8').matchAll(/(?:from\s+|import\s*\(\s*)['"](\.{1,2}\/[^'"]+)['"]/g)) {
      const to = topOf(path.resolve(path.dirname(file), m[1]));
      const top = to === 'records' ? 'records.ts' : to;
      if (top === from) continue;
      if (!arrows.has(from)) arrows.set(from, new Map());
      arrows.get(from)!.set(top, path.relative(root, file));
    }
  }
  return arrows;
}

describe('the page modules', () => {
  const arrows = folderImports();

  it('sit each on one level', () => {
    const folders = readdirSync(root).filter((n) => statSync(path.join(root, n)).isDirectory() || /\.(ts|tsx)$/.test(n));
    expect(folders.filter((n) => !levelOf.has(n) && !/\.d\.ts$/.test(n))).toEqual([]);
  });

  it('import only from their own level and below', () => {
    const up: string[] = [];
    for (const [from, tos] of arrows) {
      for (const [to, file] of tos) if ((levelOf.get(to) ?? 0) > (levelOf.get(from) ?? 0)) up.push(`${file} → ${to}`);
    }
    expect(up).toEqual([]);
  });

  it('never import a folder that imports them back', () => {
    const back: string[] = [];
    for (const [from, tos] of arrows) {
      for (const [to, file] of tos) {
        const reverse = arrows.get(to)?.get(from);
        if (reverse && from < to) back.push(`${file} → ${to}, ${reverse} → ${from}`);
      }
    }
    expect(back).toEqual([]);
  });
});
