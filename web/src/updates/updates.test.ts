import { describe, expect, it, vi } from 'vitest';
import type { UpdateInfo, UpdateProgress } from '../core/bridge';
import { parseMarkdown } from './markdown';
import { SIX_HOURS, UpdaterStore, type UpdaterDeps } from './updater';
import { compareVersions } from './version';

describe('compareVersions', () => {
  it.each([
    ['0.10.1', '0.9.9', 1],
    ['0.9.9', '0.10.1', -1],
    ['v1.2', '1.2.0', 0],
    ['1.2.0-beta', '1.2.0', 0],
    ['1.2.0-rc.1', '1.2.0', 1],
    ['V1.2', '1.2', -1], // only a lower-case v is dropped
    ['1.x.3', '1.0.3', 0],
    ['2', '10', -1],
  ])('%s against %s is %d', (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });
});

describe('parseMarkdown', () => {
  it('reads a heading and a list of a bold word and a link', () => {
    expect(parseMarkdown('## Title\n- **bold** word\n- see [docs](https://x.test/a)')).toEqual([
      { kind: 'heading', level: 2, spans: [{ kind: 'text', text: 'Title' }] },
      {
        kind: 'list',
        items: [
          [{ kind: 'bold', text: 'bold' }, { kind: 'text', text: ' word' }],
          [{ kind: 'text', text: 'see ' }, { kind: 'link', text: 'docs' }],
        ],
      },
    ]);
  });

  it('ends lists at other lines, drops carriage returns and keeps the rest as plain text', () => {
    expect(parseMarkdown('* a\r\n  - b  \r\n\r\n- c\n##### five\n1. one\n<b>x</b> `**not bold**`')).toEqual([
      { kind: 'list', items: [[{ kind: 'text', text: 'a' }], [{ kind: 'text', text: 'b' }]] },
      { kind: 'list', items: [[{ kind: 'text', text: 'c' }]] },
      { kind: 'paragraph', spans: [{ kind: 'text', text: '##### five' }] },
      { kind: 'paragraph', spans: [{ kind: 'text', text: '1. one' }] },
      { kind: 'paragraph', spans: [{ kind: 'text', text: '<b>x</b> ' }, { kind: 'code', text: '**not bold**' }] },
    ]);
  });
});

// A shell and browser in memory: checks answer what `found` says, installs report `progress`.
function harness(stored: Record<string, unknown> = {}, opts: { now?: number; notes?: unknown } = {}) {
  const storage = new Map<string, string>(Object.entries(stored).map(([k, v]) => [k, JSON.stringify(v)]));
  const calls: string[] = [];
  const timers: (() => void)[] = [];
  let found: UpdateInfo | null | Error = null;
  let progress: UpdateProgress[] = [];
  let installFails: string | null = null;
  const fetched: string[] = [];
  const deps: UpdaterDeps = {
    inShell: () => true,
    appVersion: async () => '0.10.1',
    check: async (timeoutMs) => {
      calls.push(`check ${timeoutMs}`);
      if (found instanceof Error) throw found.message;
      return found;
    },
    install: async (onProgress) => {
      calls.push('install');
      for (const p of progress) onProgress(p);
      if (installFails) throw installFails;
    },
    restart: async () => void calls.push('restart'),
    fetch: async (url) => {
      fetched.push(url);
      return { ok: true, json: async () => opts.notes ?? { releases: [] } };
    },
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
    now: () => opts.now ?? 100 * SIX_HOURS,
    every: (ms, fn) => {
      expect(ms).toBe(SIX_HOURS);
      timers.push(fn);
    },
    russian: false,
  };
  const store = new UpdaterStore(deps);
  return {
    store,
    calls,
    timers,
    fetched,
    stored: (k: string) => JSON.parse(storage.get(k) ?? 'null'),
    find: (f: UpdateInfo | null | Error) => (found = f),
    installReports: (p: UpdateProgress[], fails: string | null = null) => {
      progress = p;
      installFails = fails;
    },
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const NEW = { version: '0.11.0', body: '- fast', date: '2026-12-01' };

describe('start', () => {
  it('stores the running version on a first start and shows nothing', async () => {
    const h = harness();
    await h.store.start();
    expect(h.store.state.whatsNew).toBeNull();
    expect(h.stored('vantrix.updates').seenVersion).toBe('0.10.1');
    expect(h.fetched).toEqual([]);
  });

  it.each([
    ['stored notes of this version', { version: '0.10.1', notes: 'stored' }, 'stored', 0],
    ['stored notes of another version', { version: '0.9.3', notes: 'old' }, 'fetched', 1],
    ['no stored notes', undefined, 'fetched', 1],
  ])('after an update shows what is new once, from %s', async (_name, notes, expected, fetches) => {
    const stored: Record<string, unknown> = { 'vantrix.updates': { seenVersion: '0.9.3' } };
    if (notes) stored['vantrix.updates.notes'] = notes;
    const h = harness(stored, { notes: { releases: [{ version: 'v0.10.1', body: 'fetched' }] } });
    await h.store.start();
    expect(h.store.state.whatsNew).toEqual({ version: '0.10.1', notes: expected });
    expect(h.fetched.length).toBe(fetches);
    const again = harness({ 'vantrix.updates': h.stored('vantrix.updates') });
    await again.store.start();
    expect(again.store.state.whatsNew).toBeNull();
  });

  it('asks the service with its parameters in order and takes an empty text on any failure', async () => {
    const h = harness({}, { notes: { releases: [{ version: '0.10.0', body: 'other' }] } });
    expect(await h.store.fetchNotes('0.10.1')).toBe('');
    expect(h.fetched).toEqual([
      'https://api.vantrix.invalid/v1/whatsnew?platform=linux&locale=en&current=0.10.1&limit=1',
    ]);
    const broken = harness({}, { notes: { releases: 'no' } });
    expect(await broken.store.fetchNotes('0.10.1')).toBe('');
  });

  it('checks when due and then every six hours while automatic checks are on', async () => {
    const due = harness({ 'vantrix.updates': { lastCheck: 0 } });
    await due.store.start();
    await settle();
    expect(due.calls).toEqual(['check 20000']);
    const recent = harness({ 'vantrix.updates': { lastCheck: 100 * SIX_HOURS - 1000 } });
    await recent.store.start();
    expect(recent.calls).toEqual([]);
    recent.timers[0]();
    await settle();
    expect(recent.calls).toEqual(['check 20000']);
    recent.store.setPrefs({ autoCheck: false });
    recent.timers[0]();
    await settle();
    expect(recent.calls).toEqual(['check 20000']);
  });
});

describe('check', () => {
  it.each([
    // manual, skipped, autoInstall -> dialog shown, installed
    [false, '', false, true, false],
    [false, '0.11.0', false, false, false],
    [true, '0.11.0', false, true, false],
    [false, '', true, false, true],
    [false, '0.11.0', true, false, false],
    [true, '0.11.0', true, false, true],
  ])('manual %s, skipped %j, auto-install %s: dialog %s, install %s', async (manual, skipped, autoInstall, shown, installs) => {
    const h = harness({ 'vantrix.updates': { skipped, autoInstall } });
    h.find(NEW);
    await h.store.check(manual);
    await settle();
    expect(h.store.state.available).toEqual({ version: '0.11.0', notes: '- fast', date: '2026-12-01' });
    expect(h.store.state.showUpdate).toBe(shown);
    expect(h.calls.includes('install')).toBe(installs);
    expect(h.stored('vantrix.updates').lastCheck).toBe(100 * SIX_HOURS);
  });

  it('forgets a found version when a later check finds none', async () => {
    const h = harness();
    h.find(NEW);
    await h.store.check(true);
    h.find(null);
    await h.store.check(true);
    expect(h.store.state).toMatchObject({ available: null, upToDate: true, checking: false });
  });

  it('shows a manual failure without backquotes, keeps an automatic one silent, and leaves lastCheck', async () => {
    const h = harness({ 'vantrix.updates': { lastCheck: 5 } });
    h.find(new Error('invalid `timeoutMs`'));
    await h.store.check(false);
    expect(h.store.state.error).toBe('');
    await h.store.check(true);
    expect(h.store.state).toMatchObject({ error: 'invalid timeoutMs', checking: false, upToDate: false });
    expect(h.store.prefs.lastCheck).toBe(5);
  });

  it('does not start during another check or a download', async () => {
    const h = harness();
    h.find(NEW);
    const first = h.store.check(true);
    await h.store.check(true);
    await first;
    expect(h.calls).toEqual(['check 20000']);
  });
});

describe('install', () => {
  it.each([
    ['a known size', [{ kind: 'Started', contentLength: 300 }], 300],
    ['an unknown size', [{ kind: 'Started' }], 0],
  ] as const)('counts progress of %s, stores the notes first and restarts', async (_n, started, total) => {
    const h = harness();
    h.find(NEW);
    await h.store.check(true);
    const seen: [number, number][] = [];
    h.store.subscribe(() => seen.push([h.store.state.downloaded, h.store.state.total]));
    h.installReports([...started, { kind: 'Progress', chunkLength: 100 }, { kind: 'Progress', chunkLength: 200 }, { kind: 'Finished' }]);
    await h.store.install();
    expect(h.stored('vantrix.updates.notes')).toEqual({ version: '0.11.0', notes: '- fast' });
    expect(seen).toContainEqual([300, total]);
    expect(h.calls.slice(-2)).toEqual(['install', 'restart']);
  });

  it('shows a failed install, keeps the update and can try again', async () => {
    const h = harness();
    h.find(NEW);
    await h.store.check(true);
    h.installReports([{ kind: 'Started', contentLength: 10 }], "The update's `signature` does not match");
    await h.store.install();
    expect(h.store.state).toMatchObject({ downloading: false, error: "The update's signature does not match" });
    expect(h.store.state.available?.version).toBe('0.11.0');
    h.installReports([]);
    await h.store.install();
    expect(h.calls.filter((c) => c === 'install').length).toBe(2);
    expect(h.calls.at(-1)).toBe('restart');
  });

  it('skips, postpones and reopens the dialog', async () => {
    const h = harness();
    h.store.open();
    expect(h.store.state.showUpdate).toBe(false);
    h.find(NEW);
    await h.store.check(true);
    h.store.later();
    expect(h.store.state.showUpdate).toBe(false);
    h.store.open();
    expect(h.store.state.showUpdate).toBe(true);
    h.store.skip();
    expect(h.store.state.showUpdate).toBe(false);
    expect(h.stored('vantrix.updates').skipped).toBe('0.11.0');
  });

  it('does nothing outside the shell', async () => {
    const check = vi.fn();
    const store = new UpdaterStore({ inShell: () => false, check, storage: null });
    await store.start();
    await store.check(true);
    expect(check).not.toHaveBeenCalled();
    expect(store.state.current).toBe('');
  });
});
