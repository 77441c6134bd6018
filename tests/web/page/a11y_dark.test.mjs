// No serious accessibility violation in each theme's dark mode.
import { checkLooks, themes } from './a11y.mjs';

checkLooks(themes.map((theme) => [theme, 'dark', false]));
