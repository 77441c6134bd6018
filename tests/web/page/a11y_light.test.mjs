// No serious accessibility violation in each theme's light mode.
import { checkLooks, themes } from './a11y.mjs';

checkLooks(themes.map((theme) => [theme, 'light', false]));
