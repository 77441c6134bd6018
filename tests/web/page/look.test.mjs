// The page's look inside the test shell: the palette chosen by the three root
// attributes, the appearance and language settings with their storage, the
// type scale, reduced motion and forced colours, and a screenshot of every
// theme in both modes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { clock, distDir, eventually, launch, settingsCommands, settle, startShellServer } from './harness.mjs';

const native = { keepInTray: true, openWithAbleton: false };
const commands = {
  is_onboarding_complete: () => ({ ok: true }),
  get_connection_status: () => ({
    ok: { connected: true, last_heartbeat_ms: clock.now(), last_message: 'heartbeat', bridge_version: '1.5.0', open_als_path: '/music/Night Drive.als' },
  }),
  list_saved_sessions: () => ({ ok: [] }),
  list_projects: () => ({ ok: [] }),
  detect_bridge_install_targets: () => ({ ok: { installed_dir: '/remote', script_version: '1.5.0', installed_script_version: '1.5.0' } }),
  organize_folder_summaries: () => ({ ok: [] }),
  ...settingsCommands(native),
};

let server;
let browser;
let page;

const root = (name) => page.evaluate((n) => document.documentElement.getAttribute(n), name);
const attributes = async () => ({ theme: await root('data-tarrow-theme'), mode: await root('data-tarrow-mode'), contrast: await root('data-tarrow-contrast') });
const stored = (key) => page.evaluate((k) => localStorage.getItem(k), key);
const panel = () => page.getByRole('dialog', { name: /^(Settings|Einstellungen)$/ });

async function openSettings() {
  await page.keyboard.press('Control+Comma');
  await panel().waitFor();
}

async function closeSettings() {
  await page.keyboard.press('Escape');
  await panel().waitFor({ state: 'detached' });
}

async function enterFrame() {
  await page.goto(server.url);
  await page.locator('.tarrow-surface-stage').waitFor();
}

// A token's value as the browser resolves it on an element under `scope`.
function resolvedTokens(names, scope = ':root') {
  return page.evaluate(
    ({ names, scope }) => {
      const host = document.querySelector(scope) ?? document.documentElement;
      const probe = document.createElement('span');
      host.appendChild(probe);
      const out = {};
      for (const name of names) {
        probe.style.backgroundColor = `var(${name})`;
        out[name] = getComputedStyle(probe).backgroundColor;
      }
      probe.remove();
      return out;
    },
    { names, scope },
  );
}

const rgb = (hex) => {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255})`;
};

function setRoot(theme, mode, contrast) {
  return page.evaluate(
    ([t, m, c]) => {
      const el = document.documentElement;
      el.setAttribute('data-tarrow-theme', t);
      el.setAttribute('data-tarrow-mode', m);
      el.setAttribute('data-tarrow-contrast', c);
    },
    [theme, mode, contrast],
  );
}

before(async () => {
  server = await startShellServer(distDir(), commands);
  browser = await launch();
  page = await browser.page();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('with nothing stored the page is dark Studio Blue in normal contrast and English, and stores that', async () => {
  await enterFrame();
  await eventually(async () => {
    assert.deepEqual(await attributes(), { theme: 'studio-blue', mode: 'dark', contrast: 'normal' });
    assert.equal(await root('lang'), 'en');
    assert.equal(await stored('tarrow-studio.theme'), 'studio-blue');
    assert.equal(await stored('tarrow-studio.mode'), 'dark');
    assert.equal(await stored('tarrow-studio.high-contrast'), 'false');
    assert.equal(await stored('tarrow-studio.language'), 'en');
  });
});

test('each theme, mode and contrast takes its palette from the heaviest block that applies', async () => {
  const cases = [
    ['midnight', 'dark', 'normal', { '--ink': '#05060f', '--signal': '#8578ff', '--paper': '#d1e4fa' }],
    ['studio-blue', 'dark', 'normal', { '--ink': '#090c14', '--line': 'rgba(205, 208, 219, 0.14)', '--line-soft': 'rgba(205, 208, 219, 0.08)' }],
    ['studio-blue', 'light', 'normal', { '--ink': '#edf1f8', '--line': 'rgba(60, 78, 120, 0.16)', '--action-fill': '#2b57b4' }],
    ['analog', 'dark', 'normal', { '--signal': '#e3a24a', '--moment': '#8ec5e0', '--line': 'rgba(238, 214, 172, 0.16)' }],
    ['graphite', 'light', 'normal', { '--paper': '#2b2b2f', '--signal': '#3d4250' }],
    ['midnight', 'light', 'normal', { '--ink': '#eef1f7', '--signal': '#5a4ddb', '--on-bright': '#ffffff' }],
    ['studio-blue', 'dark', 'high', { '--ink': '#05070e', '--panel': '#101a2b', '--signal': '#5e93ff', '--line': '#899dbb' }],
    ['graphite', 'light', 'high', { '--paper': '#0f1420', '--line': '#6f7b92', '--glass-fill': '#f1f3f8', '--signal': '#3d4250' }],
    ['analog', 'light', 'high', { '--paper': '#1c150b', '--paper-strong': '#000000', '--signal': '#8a520a' }],
    ['analog', 'dark', 'high', { '--ink': '#0b0906', '--paper': '#fff7ea', '--signal': '#e3a24a' }],
    ['graphite', 'dark', 'high', { '--ink': '#070708', '--paper': '#f7f7f8', '--glass-edge': '#b2b2b9' }],
    ['midnight', 'light', 'high', { '--ink': '#f7f8fb', '--muted': '#2b3242', '--signal': '#5a4ddb' }],
    // values outside the known ones: a foreign theme looks like Midnight, a foreign mode is dark
    ['teal', 'dim', 'max', { '--ink': '#05060f', '--signal': '#8578ff' }],
  ];
  for (const [theme, mode, contrast, expected] of cases) {
    await setRoot(theme, mode, contrast);
    const got = await resolvedTokens(Object.keys(expected));
    for (const [token, value] of Object.entries(expected)) {
      assert.equal(got[token], value.startsWith('#') ? rgb(value) : value, `${theme} ${mode} ${contrast}: ${token}`);
    }
  }
  await page.reload();
  await page.locator('.tarrow-surface-stage').waitFor();
});

test('high contrast drops the page gradient for the flat ink', async () => {
  await setRoot('studio-blue', 'dark', 'high');
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundImage), 'none');
  await setRoot('studio-blue', 'dark', 'normal');
  assert.match(await page.evaluate(() => getComputedStyle(document.body).backgroundImage), /gradient/);
});

test('a swatch carrying its own theme shows that theme inside a page of another', async () => {
  await setRoot('graphite', 'dark', 'normal');
  await page.evaluate(() => {
    const swatch = document.createElement('span');
    swatch.id = 'probe-swatch';
    swatch.setAttribute('data-tarrow-theme', 'analog');
    swatch.setAttribute('data-tarrow-mode', 'dark');
    swatch.setAttribute('data-tarrow-contrast', 'normal');
    document.body.appendChild(swatch);
  });
  const inside = await resolvedTokens(['--signal', '--canvas-top', '--line'], '#probe-swatch');
  assert.deepEqual(inside, { '--signal': rgb('#e3a24a'), '--canvas-top': rgb('#1a1510'), '--line': 'rgba(238, 214, 172, 0.16)' });
  assert.equal((await resolvedTokens(['--signal']))['--signal'], rgb('#c9ced8'));
  await page.reload();
  await page.locator('.tarrow-surface-stage').waitFor();
});

test('the faces are declared per script subset and only the subsets on the page are loaded', async () => {
  await page.evaluate(() => document.fonts.ready);
  const faces = await page.evaluate(() => [...document.fonts].map((f) => `${f.family.replace(/["']/g, '')} ${f.weight} ${f.style} ${f.display}`));
  const count = (prefix) => faces.filter((f) => f.startsWith(prefix)).length;
  assert.equal(faces.length, 28);
  assert.deepEqual([count('IBM Plex Sans 400'), count('IBM Plex Sans 500'), count('IBM Plex Sans 600')], [6, 6, 6]);
  assert.deepEqual([count('IBM Plex Mono 400'), count('IBM Plex Mono 500')], [5, 5]);
  assert.ok(faces.every((f) => f.endsWith('normal swap')));
  const loaded = await page.evaluate(() =>
    performance.getEntriesByType('resource').map((e) => e.name).filter((n) => /\.woff2?$/.test(n)).map((n) => n.split('/').pop()),
  );
  assert.ok(loaded.some((n) => n.startsWith('ibm-plex-sans-latin-')), loaded.join(' '));
  assert.ok(loaded.every((n) => n.endsWith('.woff2')), loaded.join(' '));
  assert.ok(!loaded.some((n) => /greek|cyrillic|vietnamese/.test(n)), loaded.join(' '));
});

test('the type scale follows the window width between its floor and ceiling', async () => {
  const sizes = () =>
    page.evaluate(() => {
      const probe = document.createElement('span');
      document.body.appendChild(probe);
      const size = (token) => {
        probe.style.fontSize = `var(${token})`;
        return Math.round(parseFloat(getComputedStyle(probe).fontSize) * 100) / 100;
      };
      const out = { body: Math.round(parseFloat(getComputedStyle(document.body).fontSize) * 100) / 100, meta: size('--t-meta'), micro: size('--t-micro') };
      probe.remove();
      return out;
    });
  assert.deepEqual(await sizes(), { body: 15, meta: 13, micro: 11 });
  await page.setViewportSize({ width: 2560, height: 1000 });
  await eventually(async () => assert.deepEqual(await sizes(), { body: 17.14, meta: 15.14, micro: 13.14 }));
  await page.setViewportSize({ width: 1280, height: 800 });
});

test('the frame: the collapsed sidebar and its peek, short windows and narrow windows', async () => {
  const sidebarWidth = () => page.locator('.tarrow-sidebar').evaluate((el) => el.getBoundingClientRect().width);
  const frame = page.locator('.tarrow-frame');
  assert.equal(await sidebarWidth(), 208);
  await page.getByRole('button', { name: 'Collapse sidebar' }).click();
  await page.mouse.move(900, 400);
  await settle(page);
  await page.waitForFunction(() => document.querySelector('.tarrow-sidebar').getBoundingClientRect().width === 72);
  await eventually(async () => assert.match(await frame.getAttribute('class'), /tarrow-frame--sidebar-collapsed/));
  assert.equal(await page.locator('.tarrow-sidebar__item-label').first().isVisible(), false);
  // the pointer resting on the sidebar opens the peek, which widens it again on an opaque ground
  await page.mouse.move(40, 300);
  await page.waitForFunction(() => document.querySelector('.tarrow-frame').classList.contains('is-sidebar-peeked'));
  await page.waitForFunction(() => document.querySelector('.tarrow-sidebar').getBoundingClientRect().width === 208);
  assert.equal(await page.locator('.tarrow-sidebar__item-label').first().isVisible(), true);
  await page.mouse.move(900, 400);
  await page.waitForFunction(() => !document.querySelector('.tarrow-frame').classList.contains('is-sidebar-peeked'));
  await page.getByRole('button', { name: 'Expand sidebar' }).click();
  await page.waitForFunction(() => document.querySelector('.tarrow-sidebar').getBoundingClientRect().width === 208);

  const hint = page.locator('.tarrow-sidebar__item-hint').first();
  const itemPadding = () => page.locator('.tarrow-sidebar__item').first().evaluate((el) => getComputedStyle(el).paddingTop);
  const surfacePadding = () => page.locator('.home-surface').evaluate((el) => getComputedStyle(el).padding);
  await page.setViewportSize({ width: 1280, height: 900 });
  await eventually(async () => {
    assert.equal(await hint.isVisible(), true);
    assert.equal(await itemPadding(), '8px');
    assert.equal(await surfacePadding(), '24px');
  });
  await page.setViewportSize({ width: 1280, height: 800 });
  await eventually(async () => {
    assert.equal(await hint.isVisible(), false);
    assert.equal(await itemPadding(), '7px');
  });
  await page.setViewportSize({ width: 1100, height: 600 });
  await eventually(async () => {
    assert.equal(await itemPadding(), '4px');
    assert.equal(await surfacePadding(), '16px 12px');
  });
  await page.setViewportSize({ width: 1280, height: 800 });
});

test('the mode, theme and contrast switches change the root and survive a reload', async () => {
  await openSettings();
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Close settings');
  await page.getByRole('radio', { name: 'Light' }).click();
  await page.getByRole('radio', { name: 'Analog' }).click();
  await page.getByRole('switch', { name: 'Higher contrast' }).check();
  await eventually(async () => {
    assert.deepEqual(await attributes(), { theme: 'analog', mode: 'light', contrast: 'high' });
    assert.equal(await page.getByRole('radio', { name: 'Analog' }).getAttribute('aria-checked'), 'true');
    assert.ok(await page.getByRole('radio', { name: 'Analog' }).getByText('Selected').isVisible());
  });
  // every theme button previews its own theme in the current mode and contrast
  const swatches = await page.locator('.appearance-swatches').evaluateAll((els) =>
    els.map((el) => [el.dataset.tarrowTheme, el.dataset.tarrowMode, el.dataset.tarrowContrast].join(' ')),
  );
  assert.deepEqual(swatches, ['midnight light high', 'studio-blue light high', 'analog light high', 'graphite light high']);
  await browser.shot(page, 'look-settings-analog-light-high');

  await page.reload();
  await page.locator('.tarrow-surface-stage').waitFor();
  await eventually(async () => {
    assert.deepEqual(await attributes(), { theme: 'analog', mode: 'light', contrast: 'high' });
    assert.equal(await stored('tarrow-studio.high-contrast'), 'true');
  });
  await openSettings();
  await page.getByRole('switch', { name: 'Higher contrast' }).uncheck();
  await eventually(async () => assert.equal(await root('data-tarrow-contrast'), 'normal'));
  await closeSettings();
});

test('the pickers follow the arrow keys, Home and End, with selection following the focus', async () => {
  await openSettings();
  const dark = page.getByRole('radio', { name: 'Dark' });
  await dark.click();
  await dark.press('ArrowLeft');
  const system = page.getByRole('radio', { name: 'Match system' });
  await eventually(async () => {
    assert.equal(await system.getAttribute('aria-checked'), 'true');
    assert.equal(await system.evaluate((el) => el === document.activeElement), true);
    assert.equal(await stored('tarrow-studio.mode'), 'system');
  });
  await system.press('ArrowRight');
  await eventually(async () => assert.equal(await dark.getAttribute('aria-checked'), 'true'));
  // only the selected option is in the tab order
  assert.deepEqual(await page.locator('.appearance-mode__option').evaluateAll((els) => els.map((e) => e.tabIndex)), [0, -1, -1]);

  await page.getByRole('radio', { name: 'Analog' }).focus();
  await page.keyboard.press('End');
  await eventually(async () => assert.equal(await root('data-tarrow-theme'), 'graphite'));
  await page.keyboard.press('ArrowRight');
  await eventually(async () => assert.equal(await root('data-tarrow-theme'), 'midnight'));
  await page.keyboard.press('Home');
  await eventually(async () => assert.equal(await root('data-tarrow-theme'), 'midnight'));
  await page.keyboard.press('ArrowDown');
  await eventually(async () => assert.equal(await root('data-tarrow-theme'), 'studio-blue'));
  await closeSettings();
});

test('"Match system" follows the system appearance while the page is open, and stores "system"', async () => {
  await page.emulateMedia({ colorScheme: 'light' });
  await openSettings();
  await page.getByRole('radio', { name: 'Match system' }).click();
  await eventually(async () => {
    assert.equal(await root('data-tarrow-mode'), 'light');
    assert.equal(await stored('tarrow-studio.mode'), 'system');
  });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForFunction(() => document.documentElement.getAttribute('data-tarrow-mode') === 'dark');
  // the previews follow the same resolution
  await eventually(async () => assert.equal(await page.locator('.appearance-swatches').first().getAttribute('data-tarrow-mode'), 'dark'));
  assert.equal(await stored('tarrow-studio.mode'), 'system');
  await page.getByRole('radio', { name: 'Dark' }).click();
  await eventually(async () => assert.equal(await page.getByRole('radio', { name: 'Dark' }).getAttribute('aria-checked'), 'true'));
  await page.emulateMedia({ colorScheme: 'light' });
  assert.equal(await root('data-tarrow-mode'), 'dark');
  await page.emulateMedia({ colorScheme: null });
  await closeSettings();
});

test('an older stored theme is read as its new name and written back', async () => {
  await page.evaluate(() => {
    localStorage.setItem('tarrow-studio.theme', 'purple');
    localStorage.setItem('tarrow-studio.mode', 'System');
    localStorage.setItem('tarrow-studio.high-contrast', '1');
  });
  await page.reload();
  await page.locator('.tarrow-surface-stage').waitFor();
  await eventually(async () => {
    assert.deepEqual(await attributes(), { theme: 'midnight', mode: 'dark', contrast: 'normal' });
    assert.equal(await stored('tarrow-studio.theme'), 'midnight');
    assert.equal(await stored('tarrow-studio.mode'), 'dark');
  });
});

test('choosing Deutsch changes every translated text at once, sets lang and survives a reload', async () => {
  await openSettings();
  await page.getByRole('tab', { name: 'Language' }).click();
  const picker = page.getByRole('combobox', { name: 'Interface language' });
  assert.deepEqual(
    await picker.locator('option').evaluateAll((els) => els.map((o) => `${o.value}:${o.lang}:${o.textContent}`)),
    ['en:en:English', 'es:es:Español', 'fr:fr:Français', 'de:de:Deutsch', 'pt:pt:Português'],
  );
  await picker.selectOption('de');
  await page.getByRole('heading', { name: 'Sprache', level: 2 }).waitFor();
  await eventually(async () => {
    assert.equal(await root('lang'), 'de');
    assert.equal(await stored('tarrow-studio.language'), 'de');
  });
  assert.ok(await page.getByText('Einige Ansichten gibt es bisher nur auf Englisch.').isVisible());
  assert.ok(await page.getByRole('tab', { name: 'Darstellung' }).isVisible());
  await page.getByRole('tab', { name: 'Was läuft' }).click();
  await page.getByText('Mitgeliefertes Skript').waitFor();
  // what stays English stays English
  assert.ok(await page.getByRole('button', { name: 'Check for updates' }).isVisible());
  await browser.shot(page, 'look-settings-german');
  await closeSettings();
  assert.ok(await page.getByRole('navigation', { name: 'Navigation von Tarrow Studio' }).isVisible());
  assert.ok(await page.getByRole('button', { name: 'Einstellungen', exact: true }).isVisible());
  assert.ok(await page.getByRole('button', { name: 'Verlauf · Versions & sessions' }).isVisible());
  assert.ok(await page.getByRole('button', { name: 'Most Used · Sounds in saved sets' }).isVisible());

  await page.reload();
  await page.locator('.tarrow-surface-stage').waitFor();
  await page.getByRole('button', { name: 'Problem melden' }).waitFor();
  assert.equal(await root('lang'), 'de');
  await page.getByRole('button', { name: 'Zurück zum Startbildschirm' }).click();
  await page.getByRole('heading', { name: 'Willkommen bei Tarrow.' }).waitFor();
  assert.ok(await page.getByRole('button', { name: 'Projekte öffnen' }).isVisible());
  await page.getByRole('button', { name: 'Projekte öffnen' }).click();

  await openSettings();
  await page.getByRole('tab', { name: 'Sprache' }).click();
  await page.getByRole('combobox', { name: 'Sprache der Oberfläche' }).selectOption('fr');
  await page.getByRole('heading', { name: 'Langue', level: 2 }).waitFor();
  await page.getByRole('combobox', { name: 'Langue de l’interface' }).selectOption('en');
  await eventually(async () => assert.equal(await root('lang'), 'en'));
  await closeSettings();
});

test('reduced motion stills the spinner and the live pulse and makes every transition instant', async () => {
  const motion = () =>
    page.evaluate(() => {
      const spinner = document.createElement('span');
      spinner.className = 'px-loading-spinner';
      document.body.appendChild(spinner);
      const dot = document.querySelector('.tarrow-sidebar__status.is-connected .ui-status__dot');
      const button = document.querySelector('.tarrow-sidebar__settings');
      const out = {
        spinner: getComputedStyle(spinner).animationName,
        dot: dot ? getComputedStyle(dot).animationName : 'missing',
        transition: getComputedStyle(button).transitionDuration.split(',')[0].trim(),
      };
      spinner.remove();
      return out;
    });
  await page.locator('.tarrow-sidebar__status.is-connected').waitFor();
  assert.deepEqual(await motion(), { spinner: 'px-loading-spin', dot: 'tarrow-live-pulse', transition: '0.16s' });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await eventually(async () => {
    const reduced = await motion();
    assert.equal(reduced.spinner, 'none');
    assert.equal(reduced.dot, 'none');
    assert.ok(parseFloat(reduced.transition) < 0.001, reduced.transition);
  });
  await page.emulateMedia({ reducedMotion: null });
});

test('under forced colours the switch is the platform check box', async () => {
  await openSettings();
  const look = () => page.getByRole('switch', { name: 'Higher contrast' }).evaluate((el) => getComputedStyle(el).appearance);
  assert.equal(await look(), 'none');
  await page.emulateMedia({ forcedColors: 'active' });
  await eventually(async () => assert.equal(await look(), 'auto'));
  await page.emulateMedia({ forcedColors: null });
  await closeSettings();
});

test('screenshots of every theme in the light and the dark mode', async () => {
  for (const [name, theme] of [
    ['Midnight', 'midnight'],
    ['Studio Blue', 'studio-blue'],
    ['Analog', 'analog'],
    ['Graphite', 'graphite'],
  ]) {
    for (const mode of ['Dark', 'Light']) {
      await openSettings();
      await page.getByRole('radio', { name: mode }).click();
      await page.getByRole('radio', { name }).click();
      await eventually(async () => assert.deepEqual(await attributes(), { theme, mode: mode.toLowerCase(), contrast: 'normal' }));
      await browser.shot(page, `theme-${theme}-${mode.toLowerCase()}-settings`);
      await closeSettings();
      await settle(page);
      await browser.shot(page, `theme-${theme}-${mode.toLowerCase()}-frame`);
    }
  }
});
