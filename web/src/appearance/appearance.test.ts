import { afterEach, describe, expect, it, vi } from 'vitest';
import { colors, toneOf } from '../format/display';
import { prefersRussian, text } from '../i18n/text';
import {
  accentOf, appearance, applyAppearance, DEFAULT_APPEARANCE, iconFilter, loadAppearance, resetAppearance, resolvedTheme,
  setAppearance, startAppearance, styleVars, subscribeAppearance, windowSync, type Appearance,
} from './appearance';

const settings = (o: Partial<Appearance> = {}): Appearance => ({ ...DEFAULT_APPEARANCE, ...o });
const dark = () => true;
const light = () => false;
const unknown = () => undefined;

describe('style variables', () => {
  it('computes the defaults', () => {
    expect(styleVars(settings(), dark)).toMatchObject({
      '--accent': '#29b8cc',
      '--accent-rgb': '41, 184, 204',
      '--accent-hover': '#43c1d2',
      '--on-accent': '#0d0f12',
      '--surface': '#14171c',
      '--fg': '255, 255, 255',
      '--hairline': 'rgba(255, 255, 255, 0.08)',
      '--border': 'rgba(255, 255, 255, 0.1)',
      '--selection': 'rgba(41, 184, 204, 0.12)',
      '--shadow': '0, 0, 0',
      '--radius': '8px',
      '--radius-sm': '6px',
      '--row-y': '5px',
      '--log-y': '3px',
      '--nav-y': '6px',
      '--tree-h': '19px',
      '--glow': '1',
      '--mono': '"Cascadia Mono", "Cascadia Mono", Consolas, "SF Mono", Menlo, "DejaVu Sans Mono", monospace',
    });
  });

  it.each([
    [{ theme: 'daylight' }, { '--accent': '#0e9fb5', '--accent-hover': '#0d8fa3', '--hairline': 'rgba(15, 23, 42, 0.1)', '--selection': 'rgba(14, 159, 181, 0.14)', '--shadow': '60, 70, 90' }],
    [{ theme: 'paper', accent: '#ABCDEF' }, { '--accent': '#ABCDEF', '--accent-rgb': '171, 205, 239', '--accent-hover': '#9ab9d7', '--on-accent': '#0d0f12', '--well': '#efe9dd' }],
    [{ theme: 'nebula', accent: '#abc' }, { '--accent': '#c084fc', '--json-number': '#f9a8d4' }],
    [{ theme: 'fjord', accent: '#1e3a8a' }, { '--on-accent': '#ffffff', '--accent-hover': '#395298', '--fg': '236, 239, 244' }],
    [{ theme: 'no-such', radius: 7, density: 'compact', glow: false, monoFont: 'Fira Code' }, { '--surface': '#14171c', '--radius-sm': '5px', '--row-y': '3px', '--tree-h': '17px', '--glow': '0', '--mono': expect.stringMatching(/^"Fira Code", "Cascadia Mono"/) }],
    [{ radius: 0, density: 'comfortable' }, { '--radius-sm': '0px', '--log-y': '6px', '--nav-y': '8px' }],
  ])('%j', (o, want) => expect(styleVars(settings(o), dark)).toMatchObject(want));

  it('resolves "system" by the preference, Midnight where it cannot be asked', () => {
    expect([resolvedTheme({ theme: 'system' }, dark).id, resolvedTheme({ theme: 'system' }, light).id, resolvedTheme({ theme: 'system' }, unknown).id])
      .toEqual(['midnight', 'daylight', 'midnight']);
    expect(accentOf({ theme: 'system', accent: '' }, light)).toBe('#0e9fb5');
  });

  it('gives the icon filters', () => {
    expect(iconFilter('accent', '#29b8cc')).toBe('hue-rotate(0deg)');
    expect(iconFilter('accent', '#ef4444')).toBe('hue-rotate(-187deg)');
    expect(iconFilter('mono', '')).toBe('grayscale(1) contrast(1.15)');
    expect(iconFilter('night', '')).toBe('invert(1) hue-rotate(180deg) brightness(0.9)');
    expect(iconFilter('original', '')).toBe('none');
  });
});

describe('settings', () => {
  afterEach(() => {
    setAppearance({ language: 'system' });
    resetAppearance();
  });

  it('lays stored settings over the defaults, keeping unknown keys', () => {
    expect(loadAppearance('{"theme":"paper","future":1}')).toMatchObject({ theme: 'paper', future: 1, radius: 8 });
    expect(loadAppearance('{oops')).toEqual(DEFAULT_APPEARANCE);
    expect(loadAppearance('[1]')).toEqual(DEFAULT_APPEARANCE);
  });

  it('stores, applies and announces changes; reset keeps the language', () => {
    const listener = vi.fn();
    const off = subscribeAppearance(listener);
    setAppearance({ theme: 'paper', language: 'ru', altRows: true, scale: 1.2 });
    const root = document.documentElement;
    expect(root.style.getPropertyValue('--surface')).toBe('#f8f4ea');
    expect(root.classList.contains('light') && root.classList.contains('alt-rows')).toBe(true);
    expect(root.style.colorScheme).toBe('light');
    expect(JSON.parse(localStorage.getItem('vantrix.appearance')!)).toMatchObject({ theme: 'paper', language: 'ru' });
    resetAppearance();
    expect(appearance()).toEqual({ ...DEFAULT_APPEARANCE, language: 'ru' });
    expect(root.classList.contains('light')).toBe(false);
    expect(listener).toHaveBeenCalledTimes(2);
    off();
  });

  it('follows the system preference while the theme is "system"', () => {
    let change = () => {};
    const mq = { matches: true, addEventListener: (_: string, f: () => void) => (change = f), removeEventListener: vi.fn() };
    vi.stubGlobal('matchMedia', () => mq);
    const listener = vi.fn();
    const off = subscribeAppearance(listener);
    const stop = startAppearance({ inShell: () => false, setWindowTheme: vi.fn(), setWindowIcon: vi.fn() });
    setAppearance({ theme: 'system' });
    expect(document.documentElement.style.getPropertyValue('--surface')).toBe('#14171c');
    mq.matches = false;
    change();
    expect(document.documentElement.style.getPropertyValue('--surface')).toBe('#f8f9fb');
    expect(listener).toHaveBeenCalledTimes(2);
    setAppearance({ theme: 'dune' });
    change();
    expect(listener).toHaveBeenCalledTimes(3);
    stop();
    off();
    vi.unstubAllGlobals();
  });

  it('marks reduced motion on the root', () => {
    applyAppearance(settings({ reduceMotion: true }));
    expect(document.documentElement.classList.contains('reduce-motion')).toBe(true);
    applyAppearance(settings());
    expect(document.documentElement.classList.contains('reduce-motion')).toBe(false);
  });

  it('sends the window theme and icon only when they change, the icon also at start', async () => {
    const shell = { inShell: () => true, setWindowTheme: vi.fn(async () => {}), setWindowIcon: vi.fn(async () => {}) };
    const paint = vi.fn(async (filter: string) => new TextEncoder().encode(filter));
    const sync = windowSync(shell, paint);
    await sync();
    await sync();
    expect(shell.setWindowTheme.mock.calls).toEqual([['dark']]);
    expect(paint.mock.calls).toEqual([['none']]);
    setAppearance({ theme: 'daylight', icon: 'mono' });
    await sync();
    setAppearance({ theme: 'paper' });
    await sync();
    expect(shell.setWindowTheme.mock.calls).toEqual([['dark'], ['light']]);
    expect(paint.mock.calls).toEqual([['none'], ['grayscale(1) contrast(1.15)']]);
    expect(shell.setWindowIcon).toHaveBeenCalledTimes(2);
    const outside = { ...shell, inShell: () => false, setWindowTheme: vi.fn(async () => {}) };
    await windowSync(outside, paint)();
    expect(outside.setWindowTheme).not.toHaveBeenCalled();
  });
});

describe('language rule', () => {
  it.each([
    [null, ['de-DE', 'kk-KZ'], true],
    [null, ['de', 'en-GB', 'ru'], false],
    [null, ['UZ'], true],
    [null, ['fr'], false],
    [null, [], false],
    ['{"language":"en"}', ['ru-RU'], false],
    ['{"language":"ru"}', ['en-US'], true],
    ['{"language":"system"}', ['ru-RU'], true],
    ['{oops', ['ru'], true],
  ])('stored %s with %j gives Russian: %s', (stored, langs, ru) => expect(prefersRussian(stored, langs)).toBe(ru));

  it('picks English under the test browser', () => {
    expect(text('Live', 'Онлайн')).toBe('Live');
  });
});

// The page's types know no Node; the suite runs under Node from the web folder.
type Fs = { readFileSync(path: string, encoding: 'utf8'): string };
const readSource = (path: string) =>
  (globalThis as unknown as { process: { getBuiltinModule(name: string): Fs } }).process.getBuiltinModule('node:fs').readFileSync(path, 'utf8');

describe('the style sheet for the first paint', () => {
  it('holds every variable the script sets, with the default appearance\'s values', () => {
    const css = readSource('src/styles.css');
    const root = /:root\s*\{([^}]*)\}/.exec(css)![1];
    const declared = Object.fromEntries([...root.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
    const vars = styleVars(settings(), dark);
    for (const [name, value] of Object.entries(vars)) expect([name, declared[name]]).toEqual([name, value]);
    expect(declared['--row-y']).toBe('5px');
  });

  it('has a tone class of the same colour for every colour of the palette', () => {
    const classes = [...readSource('src/styles.css').matchAll(/\.tone-([a-z]+) \{ --tone: ([^;]+); \}/g)];
    expect(Object.fromEntries(classes.map((m) => [m[1], m[2]]))).toEqual(colors);
    expect(Object.values(colors).map(toneOf)).toEqual(Object.keys(colors));
  });
});
