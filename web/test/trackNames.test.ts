import { describe, expect, it } from 'vitest';
import { trackHeadingOf } from '../src/changelog/trackNames';

describe("a card's track", () => {
  it.each([
    ['alone in its sitting', '2-Lead', ['1-Bass', '2-Lead'], 'Lead'],
    ['beside a track of the same rest', '6-Vox', ['6-Vox', '7-vox', '1-Bass'], '6-Vox'],
    ['without a number', 'Drums', ['1-Bass'], 'Drums'],
    ['that is only a number', '3-', ['1-Bass'], '3-'],
  ])('%s', (_, name, names, heading) => {
    expect(trackHeadingOf(name, names)).toBe(heading);
  });
});
