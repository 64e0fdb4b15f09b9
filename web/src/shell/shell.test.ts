import { describe, expect, it, vi } from 'vitest';
import { normalizeProxySettings as loadProxySettings } from '../settings/proxySettings';
import { shortcutFor, type KeyLike } from './shortcuts';
import { pluginIcon, shownTab } from './tabs';
import { setUsageSink, track, waitingUsage } from './usage';
import { Bell, Database, Puzzle } from 'lucide-react';
import { telemetry } from '../telemetry/telemetry';
import { startPage } from './startup';

// Every call the page makes to the core, in order, with whether the shell had rendered.
const log: { op: string; name: string; args?: unknown; rendered: boolean }[] = [];
const rendered = () => (document.getElementById('root')?.childElementCount ?? 0) > 0;
vi.mock('../core/bridge', () => ({
  UNAVAILABLE: 'unavailable',
  inShell: () => true,
  invoke: async (cmd: string, args: unknown) => {
    log.push({ op: 'invoke', name: cmd, args, rendered: rendered() });
    if (cmd === 'start_server') return { ok: false, text: 'Address in use (os error 98)', port: 9797 };
    return null;
  },
  listen: async (event: string) => {
    log.push({ op: 'listen', name: event, rendered: rendered() });
    return () => {};
  },
  appVersion: async () => '1.2.3',
  setWindowTheme: async (theme: string) => void log.push({ op: 'invoke', name: 'shell:set_theme', args: theme, rendered: rendered() }),
  setWindowIcon: async () => {},
  saveDialog: async () => null,
  updateCheck: async (timeoutMs: number) => {
    log.push({ op: 'invoke', name: 'shell:update_check', args: { timeoutMs }, rendered: rendered() });
    return null;
  },
  updateInstall: async () => {},
  restart: async () => {},
}));

const key = (k: Partial<KeyLike>): KeyLike => ({ key: '', code: '', ctrlKey: true, metaKey: false, shiftKey: false, altKey: false, ...k });
const altGraph = (state: string) => state === 'AltGraph';

describe('keyboard shortcuts', () => {
  it.each<[string, Partial<KeyLike>, unknown]>([
    ['Ctrl+K', { key: 'k', code: 'KeyK' }, { kind: 'clear' }],
    ['Command+K', { key: 'k', code: 'KeyK', ctrlKey: false, metaKey: true }, { kind: 'clear' }],
    ['K without Ctrl', { key: 'k', code: 'KeyK', ctrlKey: false }, null],
    ['Ctrl+Shift+K', { key: 'K', code: 'KeyK', shiftKey: true }, null],
    ['Ctrl+Shift+P', { key: 'P', code: 'KeyP', shiftKey: true }, { kind: 'pause' }],
    ['Ctrl+P', { key: 'p', code: 'KeyP' }, null],
    ['Ctrl+R', { key: 'r', code: 'KeyR' }, { kind: 'reload' }],
    ['Ctrl+R on a Russian layout', { key: 'к', code: 'KeyR' }, { kind: 'reload' }],
    ['Ctrl+K on a Russian layout', { key: 'л', code: 'KeyK' }, { kind: 'clear' }],
    ['Ctrl+comma on a Russian layout', { key: 'б', code: 'Comma' }, { kind: 'settings' }],
    ['a typed shortcut letter wins over the physical key', { key: 'o', code: 'KeyS' }, { kind: 'open' }],
    ['Ctrl+S', { key: 's', code: 'KeyS' }, { kind: 'save' }],
    ['Ctrl+,', { key: ',', code: 'Comma' }, { kind: 'settings' }],
    ['Ctrl+Shift+E', { key: 'E', code: 'KeyE', shiftKey: true }, { kind: 'har' }],
    ['Ctrl+2', { key: '2', code: 'Digit2' }, { kind: 'tab', index: 1 }],
    ['Ctrl+2 on a layout without digits', { key: 'é', code: 'Digit2' }, { kind: 'tab', index: 1 }],
    ['Ctrl+Shift+2', { key: '@', code: 'Digit2', shiftKey: true }, null],
    ['Ctrl+0', { key: '0', code: 'Digit0' }, null],
    // AltGr as Windows web views report it: Ctrl+Alt, and AltGraph where the modifier state is known.
    ['AltGr+7 typing { on a German layout', { key: '{', code: 'Digit7', altKey: true }, null],
    ['AltGr+8 typing [ on a German layout', { key: '[', code: 'Digit8', altKey: true, getModifierState: altGraph }, null],
    ['AltGr+2 typing ~ on a French layout', { key: '~', code: 'Digit2', altKey: true }, null],
    ['AltGr+S typing ś on a Polish layout', { key: 'ś', code: 'KeyS', altKey: true, getModifierState: altGraph }, null],
    ['AltGr+O typing ó on a Polish layout', { key: 'ó', code: 'KeyO', altKey: true }, null],
    ['Ctrl+Alt+K', { key: 'k', code: 'KeyK', altKey: true }, null],
    ['Ctrl+Shift+Alt+P', { key: 'P', code: 'KeyP', shiftKey: true, altKey: true }, null],
    ['Ctrl+K with AltGraph reported alone', { key: 'k', code: 'KeyK', getModifierState: altGraph }, null],
    ['Ctrl+K with another modifier state', { key: 'k', code: 'KeyK', getModifierState: (s) => s === 'CapsLock' }, { kind: 'clear' }],
  ])('%s', (_, k, action) => {
    expect(shortcutFor(key(k))).toEqual(action);
  });
});

describe('tabs', () => {
  it.each([
    ['bell.fill', Bell],
    ['bell', Bell],
    ['cylinder', Database],
    ['star', Puzzle],
    ['constructor', Puzzle],
  ])('plugin icon %s', (name, icon) => {
    expect(pluginIcon(name)).toBe(icon);
  });

  it('shows Network for an unknown tab or a plugin that is no longer visible', () => {
    expect(shownTab('errors', [])).toBe('errors');
    expect(shownTab('nope', [])).toBe('network');
    expect(shownTab('plugin:flags', ['flags'])).toBe('plugin:flags');
    expect(shownTab('plugin:flags', [])).toBe('network');
  });
});

describe('stored settings of the chains', () => {
  it('proxy settings: the six keys in order, each reduced to its rule', () => {
    expect(JSON.stringify(loadProxySettings(null))).toBe('{"enabled":false,"port":9090,"lan":false,"ssl":"all","hosts":[],"system":false}');
    expect(loadProxySettings({ system: 1, enabled: true, port: 80, ssl: 'list', hosts: [' A.com', 'a.com', '', 7] })).toEqual({
      enabled: true, port: 9090, lan: false, ssl: 'list', hosts: ['a.com', '7'], system: false,
    });
    expect(loadProxySettings({ port: 8080.5, ssl: 'weird', hosts: 'x' })).toMatchObject({ port: 9090, ssl: 'all', hosts: [] });
  });
});

describe('usage events', () => {
  it('wait for the statistics module and then go to it in order', () => {
    track('tab.open', { tab: 'network' });
    track('tab.open', { tab: 'plugin' });
    expect(waitingUsage()).toEqual([
      { event: 'tab.open', props: { tab: 'network' } },
      { event: 'tab.open', props: { tab: 'plugin' } },
    ]);
    const got: unknown[] = [];
    setUsageSink((event, props) => got.push([event, props]));
    track('tab.open', { tab: 'logs' });
    expect(got).toEqual([['tab.open', { tab: 'network' }], ['tab.open', { tab: 'plugin' }], ['tab.open', { tab: 'logs' }]]);
    expect(waitingUsage()).toEqual([]);
    setUsageSink(null);
  });
});

describe('start-up', () => {
  // The chains settle through promises and React's scheduler: each wait is for its
  // event, bounded for a loaded machine and far below a hang; the test's own limit
  // holds all four.
  const settled = (check: () => void) => vi.waitFor(check, { timeout: 10_000 });

  it('runs the chains in their order and starts the device server after the first render', async () => {
    document.body.innerHTML = '<div id="root"></div>';
    // No drawing surface under jsdom: the window icon is skipped.
    HTMLCanvasElement.prototype.getContext = () => null;
    startPage();
    await settled(() => expect(log.some((c) => c.name === 'start_server')).toBe(true));
    const names = log.map((c) => `${c.op} ${c.name}`);
    const at = (n: string) => names.indexOf(n);
    expect(at('invoke shell:set_theme')).toBe(0);
    expect(names.filter((n) => /mcp/.test(n))).toEqual(['listen mcp-request', 'listen mcp-status', 'invoke mcp_configure']);
    expect(names.filter((n) => /proxy/.test(n))).toEqual(['listen proxy-status', 'invoke proxy_configure']);
    expect(names.filter((n) => /vx-|start_server/.test(n))).toEqual([
      'listen vx-open', 'listen vx-message', 'listen vx-handshake', 'listen vx-close', 'listen vx-status', 'invoke start_server',
    ]);
    const start = log.find((c) => c.name === 'start_server')!;
    expect(start.args).toEqual({ port: 9797 });
    expect(start.rendered).toBe(true);
    expect(log.find((c) => c.op === 'listen' && c.name === 'vx-open')!.rendered).toBe(true);
    // The usage statistics took the waiting events over; the first tab is among them.
    await settled(() => expect(telemetry.queue.map((e) => [e.name, e.props])).toContainEqual(['tab.open', { tab: 'network' }]));
    expect(waitingUsage()).toEqual([]);
    // The failed start shows on the waiting page and in the foot.
    await settled(() => expect(document.querySelector('[data-testid=waiting-status]')?.textContent).toBe('Port 9797 is unavailable: Address in use (os error 98)'));
    expect(document.querySelector('.side-foot')?.textContent).toBe('Port 9797 unavailable');
    // The updater starts without waiting for the others: a first start checks at once.
    await settled(() => expect(log.find((c) => c.name === 'shell:update_check')?.args).toEqual({ timeoutMs: 20000 }));
  }, 40_000);
});
