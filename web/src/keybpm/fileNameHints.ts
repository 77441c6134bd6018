// What a sample's file name says about its tempo and key. Producers and
// sample packs write both into names ("Loop 124bpm", "Bass F# minor"), and a
// name is a better witness than the audio when it speaks.
import type { Mode } from './reading';

const extension = /\.[a-z0-9]{2,5}$/i;
const separators = /[\s_\-.()[\]{}+,&]+/u;

export function stripExtension(fileName: string): string {
  return fileName.replace(extension, '');
}

export function fileNameTokens(fileName: string): string[] {
  return stripExtension(fileName)
    .split(separators)
    .filter((t) => t.length > 0);
}

const bpmAfter = /(\d{2,3}(?:\.\d+)?)\s*bpm/i;
const bpmBefore = /bpm\s*(\d{2,3}(?:\.\d+)?)/i;

export function tempoFromFileName(fileName: string): number | null {
  const name = stripExtension(fileName);
  const written = bpmAfter.exec(name) ?? bpmBefore.exec(name);
  if (written) {
    const value = Number(written[1]);
    if (value >= 40 && value <= 250) return value;
  }
  for (const token of fileNameTokens(fileName)) {
    if (!/^\d{2,3}$/.test(token)) continue;
    const value = Number(token);
    if (value >= 60 && value <= 200) return value;
  }
  return null;
}

export interface NameKey {
  tonic: number;
  mode: Mode | null;
}

const keyToken = /^([a-g])(#|♯|b|♭|sharp|flat)?(m|min|minor|maj|major)?$/iu;
const modeWord = /^(m|min|minor|maj|major)$/i;
const naturals: Record<string, number> = { c: 0, d: 2, e: 4, f: 5, g: 7, a: 9, b: 11 };

const modeOf = (quality: string): Mode => (quality.toLowerCase().startsWith('maj') ? 'major' : 'minor');

export function keyFromFileName(fileName: string): NameKey | null {
  const tokens = fileNameTokens(fileName);
  for (let i = 0; i < tokens.length; i++) {
    const match = keyToken.exec(tokens[i]);
    if (!match) continue;
    const [, letter, accidental, quality] = match;
    // Two capitals such as EB are not E flat.
    if (accidental === 'B') continue;
    let tonic = naturals[letter.toLowerCase()];
    if (accidental) {
      const a = accidental.toLowerCase();
      tonic += a === '#' || a === '♯' || a === 'sharp' ? 1 : -1;
    }
    tonic = ((tonic % 12) + 12) % 12;
    const upper = letter === letter.toUpperCase();
    if (quality) {
      // "am" and "dm" are words as often as keys; "amin" and "cmaj" are not.
      if (!upper && quality.length < 3) continue;
      return { tonic, mode: modeOf(quality) };
    }
    const next = tokens[i + 1];
    if (next !== undefined && modeWord.test(next) && next.toLowerCase() !== 'm') return { tonic, mode: modeOf(next) };
    if (!upper) continue;
    if (accidental) return { tonic, mode: null };
    if (i > 0 && tokens[i - 1].toLowerCase() === 'key') return { tonic, mode: null };
  }
  return null;
}
