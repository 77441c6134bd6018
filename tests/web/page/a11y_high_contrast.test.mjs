// No serious accessibility violation with higher contrast, in four looks.
import { checkLooks } from './a11y.mjs';

checkLooks([
  ['studio-blue', 'dark', true],
  ['analog', 'light', true],
  ['graphite', 'dark', true],
  ['midnight', 'light', true],
]);
