// Traffic rules, breakpoints and repeated requests: the store's operations
// that send `rules`, `bp.resume` and `net.repeat`.

import * as R from '../protocol/inbound';
import { out } from '../protocol/outbound';
import type { BreakEntry, RequestEntry } from '../protocol/types';
import { headerTextToObject, type JsonObject } from '../protocol/values';
import { sendText } from './bridges';
import { FilingStore } from './filing';
import { activeRules, breakpointRule, mockRule, RULES_KEY, urlPattern, type PageRule } from './rules';
import { T } from './texts';

/** Waiting breakpoints per device: the queue is fed by any peer, so it is bounded. */
export const BREAK_CAP = { entries: 1000, bodyChars: 64 * 1024 * 1024 };

/** What the user changed in the breakpoint dialog; an absent field goes back as the app sent it. */
export interface BreakEdits {
  method?: string;
  url?: string;
  status?: number;
  headers?: string;
  body?: string;
}

export interface RepeatValues {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: string;
}

function breakChars(b: BreakEntry): number {
  return b.sent.requestBody.length + b.sent.responseBody.length;
}

export abstract class TrafficStore extends FilingStore {
  /** The last write of the rules to local storage failed: they will be lost at restart. */
  rulesSaveFailed = false;
  /** The proxy reported running; its connection takes every rules broadcast. */
  protected proxyUp = false;

  // ---- rules --------------------------------------------------------------

  setRules(list: PageRule[]): void {
    this.rules = list;
    try {
      if (!this.storage?.setItem) throw new Error('no storage');
      this.storage.setItem(RULES_KEY, JSON.stringify(list));
      this.rulesSaveFailed = false;
    } catch {
      this.rulesSaveFailed = true;
    }
    this.broadcastRules();
    this.changed();
  }

  saveRule(rule: PageRule): void {
    const i = this.rules.findIndex((r) => r.id === rule.id);
    this.setRules(i < 0 ? [...this.rules, rule] : this.rules.map((r, j) => (j === i ? rule : r)));
  }

  deleteRule(id: string): void {
    this.setRules(this.rules.filter((r) => r.id !== id));
  }

  urlPattern(url: string): string {
    return urlPattern(url);
  }

  mockRule(entry: RequestEntry): PageRule {
    return mockRule(this.uuid(), entry);
  }

  breakpointRule(entry: RequestEntry): PageRule {
    return breakpointRule(this.uuid(), entry);
  }

  broadcastRules(): void {
    const text = out.rules(activeRules(this.rules));
    for (const conn of this.deviceToConn.values()) {
      if (!conn.startsWith('replay:') && conn !== 'proxy:') sendText(this.bridge, conn, text);
    }
    // The proxy's one list serves clients that have not said hello yet too.
    if (this.proxyUp) sendText(this.bridge, 'proxy:', text);
  }

  /** The proxy reported running: its rule list is set before its first request. */
  proxyRunning(): void {
    this.proxyUp = true;
    sendText(this.bridge, 'proxy:', out.rules(activeRules(this.rules)));
  }

  proxyStopped(): void {
    this.proxyUp = false;
  }

  // ---- repeat -------------------------------------------------------------

  /** Sends `net.repeat` to the entry's own device; false when it has no live connection or lost its bodies. */
  repeatRequest(entry: RequestEntry, values?: RepeatValues): boolean {
    if (entry.bodyDropped) return false;
    const v = values ?? { method: entry.method, url: entry.url, headers: entry.requestHeaders, body: entry.requestBody };
    return this.sendTo(entry.device, out.netRepeat(v.method, v.url, v.headers, v.body));
  }

  // ---- breakpoints --------------------------------------------------------

  resume(entry: BreakEntry, abort = false, edits: BreakEdits = {}): void {
    this.sendTo(entry.device, resumeRecord(entry, abort, edits));
    this.breaks = this.breaks.filter((b) => b.key !== entry.key);
    this.changed();
  }

  resumeAll(): void {
    for (const b of [...this.breaks]) this.resume(b);
  }

  protected bpHit(dev: string, r: JsonObject): boolean {
    const h = R.readBpHit(r);
    if (!h) return false;
    const entry: BreakEntry = { key: `${dev}:${h.requestId}:${h.phase}`, device: dev, ...h };
    const kept = this.breaks.filter((b) => b.key !== entry.key);
    let count = 0;
    let chars = breakChars(entry);
    for (const b of kept) {
      if (b.device !== dev) continue;
      count++;
      chars += breakChars(b);
    }
    if (count >= BREAK_CAP.entries || chars > BREAK_CAP.bodyChars) {
      this.breaks = kept;
      this.sendTo(dev, resumeRecord(entry, false, {}));
      return this.addLogs(dev, [{ date: this.now(), level: 'warn', message: T.breakQueueFull(entry.method, entry.url) }]);
    }
    this.breaks = [...kept, entry];
    return true;
  }
}

/** The `bp.resume` record: edited fields as typed, the others as the app sent them. */
export function resumeRecord(b: BreakEntry, abort: boolean, e: BreakEdits): string {
  if (abort) return out.bpResume(b.requestId, b.phase, { abort: true });
  if (b.phase === 'request') {
    return out.bpResume(b.requestId, b.phase, {
      request: {
        method: e.method ?? b.method,
        url: e.url ?? b.url,
        headers: e.headers === undefined ? b.sent.requestHeaders : headerTextToObject(e.headers),
        body: e.body ?? b.sent.requestBody,
      },
    });
  }
  return out.bpResume(b.requestId, b.phase, {
    response: {
      status: e.status ?? b.status,
      headers: e.headers === undefined ? b.sent.responseHeaders : headerTextToObject(e.headers),
      body: e.body ?? b.sent.responseBody,
    },
  });
}
