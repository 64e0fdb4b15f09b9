// Sessions: the journal of inbound records, saving it to a file and opening
// such a file again by filing its records through the normal steps.

import { text } from '../i18n/text';
import { isObj, type JsonObject } from '../protocol/values';
import { saveFailedText, saveTextFile } from './bridges';
import { TrafficStore } from './traffic';
import { Journal } from './journal';
import { CAPS } from './storeBase';

export const SESSION_FORMAT = 'vantrix-session';
export const SESSION_VERSION = 2;
export const SESSION_EXT = 'vantrix';
export const SESSION_ACCEPT = '.vantrix,.json';
/** A session is read whole into the page; larger files are refused before reading. */
export const MAX_SESSION_FILE = 256 * 1024 * 1024;
const MAX_DATE_MS = 8.64e15;

export const ST = {
  notJson: () => text('The file is not valid JSON', 'Файл не является корректным JSON'),
  notSession: () => text('This is not a Vantrix session file', 'Это не файл сессии Vantrix'),
  tooLarge: () => text('The file is larger than 256 MB', 'Файл больше 256 МБ'),
  unreadable: () => text('The file could not be read', 'Не удалось прочитать файл'),
  tooLargeToSave: () =>
    text('Could not save the session: it is too large to write as one file', 'Не удалось сохранить сессию: она слишком велика для одного файла'),
  openFailed: (t: string) => text(`Could not open the session: ${t}`, `Не удалось открыть сессию: ${t}`),
};

export interface SessionFile {
  format: string;
  version: number;
  saved: number;
  messages: { c: unknown; at: unknown; m: JsonObject }[];
}

/** What `openSessionFile` needs of a chosen file. */
export interface ChosenFile {
  name: string;
  size: number;
  text(): Promise<string>;
}

const two = (n: number) => String(n).padStart(2, '0');

/** "<app>-<UTC time>.vantrix", the app reduced to characters every file system takes. */
export function sessionFileName(app: string | undefined, now: number): string {
  const safe = (app ?? '').replace(/[^A-Za-z0-9_.-]+/g, '_') || 'session';
  const d = new Date(now);
  const time = [d.getUTCFullYear(), two(d.getUTCMonth() + 1), two(d.getUTCDate()), two(d.getUTCHours()), two(d.getUTCMinutes()), two(d.getUTCSeconds())].join('-');
  return `${safe}-${time}.${SESSION_EXT}`;
}

/** A time that a date can show (a file may hold any number). */
function validDate(v: unknown): v is number {
  return typeof v === 'number' && Math.abs(v) <= MAX_DATE_MS;
}

function connText(c: unknown): string {
  return c === undefined ? '' : String(c);
}

export abstract class SessionStore extends TrafficStore {
  journal = new Journal(CAPS.journal);

  abstract clearAll(): void;
  abstract showError(message: string): void;

  /** Journals a record right after it was filed, when its connection serves a device. */
  record(conn: string, rec: JsonObject, size: number): void {
    const d = this.connToDevice.get(conn);
    if (d !== undefined) this.journal.append(conn, conn, d, this.now(), rec, size);
  }

  override closed(conn: string): void {
    super.closed(conn);
    this.journal.forget(conn);
  }

  /** The session file of the devices that match the selection. */
  sessionData(): SessionFile {
    const ids = new Set(this.devices.filter((d) => this.matches(d.id)).map((d) => d.id));
    const messages = this.journal.select((d) => ids.has(d)).map((e) => ({ c: e.c, at: e.at, m: e.m }));
    return { format: SESSION_FORMAT, version: SESSION_VERSION, saved: this.now(), messages };
  }

  /** Saves through the save dialog; false when cancelled or failed (a failure is shown). */
  async saveSession(): Promise<boolean> {
    let content: string;
    try {
      content = JSON.stringify(this.sessionData());
    } catch {
      // Past the page's longest string or its memory: no file rather than a part of one.
      this.showError(ST.tooLargeToSave());
      return false;
    }
    try {
      const name = sessionFileName(this.focusDevice()?.app, this.now());
      return await saveTextFile(this.bridge, name, content, SESSION_EXT);
    } catch (e) {
      this.showError(saveFailedText(e));
      return false;
    }
  }

  showSessionError(message: string): void {
    this.showError(ST.openFailed(message));
  }

  /** Reads a chosen file and opens it; every failure goes to the toolbar's error line. */
  async openSessionFile(file: ChosenFile): Promise<void> {
    if (file.size > MAX_SESSION_FILE) return this.showSessionError(ST.tooLarge());
    let content: string;
    try {
      content = await file.text();
    } catch {
      return this.showSessionError(ST.unreadable());
    }
    const error = this.loadSession(content, file.name);
    if (error !== undefined) this.showSessionError(error);
  }

  /** Opens a session file's text; answers an error text, or nothing when it opened. */
  loadSession(content: string, name: string): string | undefined {
    let file: unknown;
    try {
      file = JSON.parse(content);
    } catch {
      return ST.notJson();
    }
    if (!isObj(file) || file.format !== SESSION_FORMAT || !Array.isArray(file.messages)) return ST.notSession();
    this.connToDevice.clear();
    this.deviceToConn.clear();
    this.devices = [];
    this.selectedDevice = null;
    this.paused = false;
    this.clearAll();
    this.journal.clear();
    this.replaying = true;
    // Each record's share of the file stands in for its size as received.
    const share = Math.ceil(content.length / Math.max(1, file.messages.length));
    try {
      for (const el of file.messages) this.replay(el, share);
    } finally {
      this.replaying = false;
    }
    this.connToDevice.clear();
    this.deviceToConn.clear();
    this.devices = this.devices.map((d) => (d.connected ? { ...d, connected: false } : d));
    if (this.sockets.some((s) => s.state === 'open' || s.state === 'connecting')) {
      this.sockets = this.sockets.map((s) => (s.state === 'open' || s.state === 'connecting' ? { ...s, state: 'closed' } : s));
    }
    this.breaks = [];
    this.session = { name, date: typeof file.saved === 'number' ? file.saved : this.now() };
    this.sessionError = '';
    this.changed();
    return undefined;
  }

  /**
   * Files one recorded element and journals it with its recorded `c` and `at`,
   * so that saving the opened session writes the same messages again.
   */
  private replay(el: unknown, size: number): void {
    if (!isObj(el) || !isObj(el.m)) return;
    const m = el.m;
    // Filing never changes a record, so the copy is needed only to add `ts`.
    const rec = !Object.prototype.hasOwnProperty.call(m, 'ts') && typeof el.at === 'number' ? { ...m, ts: el.at } : m;
    const conn = `replay:${connText(el.c)}`;
    // Dated as if received at the recorded time, so that the sender's clock is
    // judged against the clock of the recording; a result is shown at the time of opening.
    const receivedAt = validDate(el.at) && m.t !== 'result' ? el.at : this.now();
    this.handle(conn, rec, true, receivedAt);
    const d = this.connToDevice.get(conn);
    if (d !== undefined) this.journal.append(conn, el.c, d, el.at, m, size, false);
  }
}
