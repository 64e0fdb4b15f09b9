// The page's updater: preferences under `vantrix.updates`, the check at start and
// every six hours, the offer of a found version, its install with progress and the
// restart, and once after an update the notes of the running version.

import * as core from '../core/bridge';
import { BUILD_PLATFORM, SERVICE_API } from '../core/service';
import { isRussian } from '../i18n/text';
import { updateSlot } from '../shell/actions';
import { STORAGE_KEYS } from '../shell/storageKeys';
import { compareVersions } from './version';

export const SIX_HOURS = 21_600_000;
export const CHECK_TIMEOUT_MS = 20_000;

export interface UpdatePrefs {
  autoCheck: boolean;
  autoInstall: boolean;
  skipped: string;
  lastCheck: number;
  seenVersion: string;
  [other: string]: unknown;
}

export const DEFAULT_PREFS: Readonly<UpdatePrefs> = Object.freeze({
  autoCheck: true,
  autoInstall: false,
  skipped: '',
  lastCheck: 0,
  seenVersion: '',
});

export interface FoundUpdate {
  version: string;
  notes: string;
  date: string;
}

export interface UpdateState {
  current: string;
  checking: boolean;
  available: FoundUpdate | null;
  downloading: boolean;
  downloaded: number;
  total: number;
  error: string;
  upToDate: boolean;
  showUpdate: boolean;
  whatsNew: { version: string; notes: string } | null;
}

const INITIAL: UpdateState = {
  current: '',
  checking: false,
  available: null,
  downloading: false,
  downloaded: 0,
  total: 0,
  error: '',
  upToDate: false,
  showUpdate: false,
  whatsNew: null,
};

/** What the updater needs of the shell and the browser; tests hand in fakes. */
export interface UpdaterDeps {
  inShell: () => boolean;
  appVersion: () => Promise<string>;
  check: (timeoutMs: number) => Promise<core.UpdateInfo | null>;
  install: (onProgress: (p: core.UpdateProgress) => void) => Promise<void>;
  restart: () => Promise<void>;
  fetch: (url: string) => Promise<{ ok: boolean; json: () => Promise<unknown> }>;
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  now: () => number;
  every: (ms: number, fn: () => void) => void;
  russian: boolean;
}

function browserStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

const defaultDeps = (): UpdaterDeps => ({
  inShell: core.inShell,
  appVersion: core.appVersion,
  check: core.updateCheck,
  install: core.updateInstall,
  restart: core.restart,
  fetch: (url) => globalThis.fetch(url),
  storage: browserStorage(),
  now: Date.now,
  every: (ms, fn) => void setInterval(fn, ms),
  russian: isRussian,
});

function parseObject(raw: string | null): Record<string, unknown> | null {
  try {
    const v: unknown = raw === null ? null : JSON.parse(raw);
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** A failure's text as the user sees it: backquotes taken out. */
export function failureText(e: unknown): string {
  const s = typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
  return s.replace(/`/g, '');
}

export class UpdaterStore {
  state: UpdateState = INITIAL;
  prefs: UpdatePrefs;
  version = 0;
  private readonly deps: UpdaterDeps;
  private readonly listeners = new Set<() => void>();

  constructor(deps: Partial<UpdaterDeps> = {}) {
    this.deps = { ...defaultDeps(), ...deps };
    this.prefs = { ...DEFAULT_PREFS, ...parseObject(this.read(STORAGE_KEYS.updates)) };
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getVersion = (): number => this.version;

  setPrefs(change: Partial<UpdatePrefs>): void {
    this.prefs = { ...this.prefs, ...change };
    this.write(STORAGE_KEYS.updates, this.prefs);
    this.notify();
  }

  async start(): Promise<void> {
    if (!this.deps.inShell()) return;
    const current = await this.deps.appVersion();
    this.set({ current });
    const seen = this.prefs.seenVersion;
    if (seen !== '' && compareVersions(current, seen) > 0) {
      const stored = parseObject(this.read(STORAGE_KEYS.updateNotes));
      const notes =
        stored && stored.version === current
          ? (typeof stored.notes === 'string' ? stored.notes : '')
          : await this.fetchNotes(current);
      this.set({ whatsNew: { version: current, notes } });
    }
    this.setPrefs({ seenVersion: current });
    if (this.prefs.autoCheck && this.deps.now() - this.prefs.lastCheck > SIX_HOURS) void this.check(false);
    this.deps.every(SIX_HOURS, () => {
      if (this.prefs.autoCheck) void this.check(false);
    });
  }

  async check(manual: boolean): Promise<void> {
    const s = this.state;
    if (!this.deps.inShell() || s.checking || s.downloading) return;
    this.set({ checking: true, error: '', upToDate: false });
    let found: core.UpdateInfo | null;
    try {
      found = await this.deps.check(CHECK_TIMEOUT_MS);
    } catch (e) {
      this.set({ checking: false, error: manual ? failureText(e) : '' });
      return;
    }
    this.setPrefs({ lastCheck: this.deps.now() });
    if (!found) {
      this.set({ checking: false, available: null, upToDate: true });
      return;
    }
    const available = { version: found.version, notes: found.body ?? '', date: found.date ?? '' };
    const skipped = !manual && this.prefs.skipped === available.version;
    const auto = this.prefs.autoInstall;
    this.set({ checking: false, available, showUpdate: !skipped && !auto });
    if (!skipped && auto) void this.install();
  }

  async install(): Promise<void> {
    const held = this.state.available;
    if (!held || this.state.downloading) return;
    this.set({ downloading: true, downloaded: 0, total: 0, error: '' });
    try {
      this.write(STORAGE_KEYS.updateNotes, { version: held.version, notes: held.notes });
      await this.deps.install((p) => {
        if (p.kind === 'Started') this.set({ total: p.contentLength ?? 0 });
        else if (p.kind === 'Progress') this.set({ downloaded: this.state.downloaded + p.chunkLength });
      });
      await this.deps.restart();
    } catch (e) {
      this.set({ downloading: false, error: failureText(e) });
    }
  }

  skip(): void {
    const a = this.state.available;
    if (!a) return;
    this.setPrefs({ skipped: a.version });
    this.set({ showUpdate: false });
  }

  later(): void {
    this.set({ showUpdate: false });
  }

  open(): void {
    if (this.state.available) this.set({ showUpdate: true });
  }

  closeWhatsNew(): void {
    this.set({ whatsNew: null });
  }

  async showWhatsNew(): Promise<void> {
    const version = this.state.current;
    const notes = await this.fetchNotes(version);
    this.set({ whatsNew: { version, notes } });
  }

  /** The notes of one version from the service; empty when they cannot be had. */
  async fetchNotes(version: string): Promise<string> {
    const query = new URLSearchParams({
      platform: BUILD_PLATFORM,
      locale: this.deps.russian ? 'ru' : 'en',
      current: version,
      limit: '1',
    });
    try {
      const res = await this.deps.fetch(`${SERVICE_API}/v1/whatsnew?${query}`);
      if (!res.ok) return '';
      const answer = (await res.json()) as { releases?: unknown };
      if (!Array.isArray(answer?.releases)) return '';
      for (const r of answer.releases as { version?: unknown; body?: unknown }[]) {
        if (r && typeof r.version === 'string' && compareVersions(r.version, version) === 0) {
          return typeof r.body === 'string' ? r.body : '';
        }
      }
    } catch {
      // Offline or a broken answer: the dialogs say the notes are missing.
    }
    return '';
  }

  private set(change: Partial<UpdateState>): void {
    this.state = { ...this.state, ...change };
    this.notify();
  }

  private notify(): void {
    this.version += 1;
    for (const l of [...this.listeners]) l();
  }

  private read(key: string): string | null {
    try {
      return this.deps.storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  private write(key: string, value: unknown): void {
    try {
      this.deps.storage?.setItem(key, JSON.stringify(value));
    } catch {
      // A refused write is ignored; the setting still holds for this run.
    }
  }
}

export const updater = new UpdaterStore();

updateSlot.current = {
  available: () => updater.state.available?.version ?? null,
  open: () => updater.open(),
};
