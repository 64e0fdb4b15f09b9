// The journal of inbound records that a session file is saved from.
//
// Bounded twice: by entries and by the characters of record text (counted as
// received), oldest first out. Trimming advances a head index and compacts now
// and then, so an append costs O(1) amortised however full the journal is.
// An opened session's records are held whole, whatever the bounds: the file
// already bounds them, and a save must write every one of them again. The
// next live record trims the journal back to its bounds.

import type { JsonObject } from '../protocol/values';

export const JOURNAL_CHARS = 64 * 1024 * 1024;

export interface JournalEntry {
  /** The connection as saved: a live entry's `ConnId`, a replayed one's recorded `c`. */
  c: unknown;
  /** The device the connection served when the record arrived. */
  d: string;
  /** Time of receipt; a replayed entry keeps its recorded value. */
  at: unknown;
  /** The record object exactly as parsed; never changed after filing. */
  m: JsonObject;
  /** Characters of the record text, as received. */
  size: number;
  /** The `hello` that bound the connection for this record (the entry itself for a `hello`). */
  hello: JournalEntry | null;
  seq: number;
}

export class Journal {
  private list: JournalEntry[] = [];
  private head = 0;
  private chars = 0;
  private seq = 0;
  /** The latest `hello` of each connection, so that its later records can name it. */
  private hellos = new Map<string, JournalEntry>();

  constructor(
    readonly maxEntries: number,
    readonly maxChars = JOURNAL_CHARS,
  ) {}

  get length(): number {
    return this.list.length - this.head;
  }

  get size(): number {
    return this.chars;
  }

  clear(): void {
    this.list = [];
    this.head = 0;
    this.chars = 0;
    this.hellos.clear();
  }

  /** Forgets a closed connection; its entries keep their `hello`. */
  forget(conn: string): void {
    this.hellos.delete(conn);
  }

  /**
   * Appends a record that came on `conn` (the key of its `hello` chain) for device `d`;
   * a replayed one (`bounded` false) trims nothing.
   */
  append(conn: string, c: unknown, d: string, at: unknown, m: JsonObject, size: number, bounded = true): void {
    const entry: JournalEntry = { c, d, at, m, size, hello: null, seq: ++this.seq };
    if (m.t === 'hello') {
      entry.hello = entry;
      this.hellos.set(conn, entry);
    } else {
      entry.hello = this.hellos.get(conn) ?? null;
    }
    this.list.push(entry);
    this.chars += size;
    if (bounded) this.trim();
  }

  private trim(): void {
    while (this.length > this.maxEntries || (this.chars > this.maxChars && this.length > 0)) {
      this.chars -= this.list[this.head].size;
      this.head++;
    }
    if (this.head > 1024 && this.head * 2 > this.list.length) {
      this.list = this.list.slice(this.head);
      this.head = 0;
    }
  }

  /**
   * The entries of the devices that `keep` accepts, in journal order, led by the
   * trimmed `hello` of every connection whose later records they hold, so that no
   * connection loses its records when the file is opened.
   */
  select(keep: (device: string) => boolean): JournalEntry[] {
    const first = this.head < this.list.length ? this.list[this.head].seq : this.seq + 1;
    const revived = new Set<JournalEntry>();
    const kept: JournalEntry[] = [];
    for (let i = this.head; i < this.list.length; i++) {
      const e = this.list[i];
      if (!keep(e.d)) continue;
      if (e.hello && e.hello.seq < first) revived.add(e.hello);
      kept.push(e);
    }
    if (revived.size === 0) return kept;
    return [...[...revived].sort((a, b) => a.seq - b.seq), ...kept];
  }
}
