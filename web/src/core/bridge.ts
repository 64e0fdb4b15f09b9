// The page's one way to the core: commands, events and the shell's own operations.
// The same messages travel over either carrier:
//   - the desktop window: a script-message handler in, a delivery function out;
//   - vantrix-host --serve: a WebSocket to the serving origin, opened with the token
//     the host put in the page address.
// Page -> core: {"id":N,"cmd":"<name>","args":{...}}
// Core -> page: batches (arrays) of {"id":N,"ok":true,"value":v} | {"id":N,"ok":false,"error":"text"}
//               | {"event":"<name>","payload":p}
// Page -> core, once the page begins to file a batch: {"taken":true}; the core sends the next
// batch only then, so that the page holds at most the batch it files and the one after it.
// A batch is filed in slices of a few milliseconds with the page's other work (frames,
// clicks) in between, in order, answers among the events where the core put them.
// Without a carrier the page still renders; calls reject with "unavailable".

import { utf8Length } from "../format/utf8";
import { text } from "../i18n/text";

export type Unlisten = () => void;

type Incoming =
  | { id: number; ok: true; value: unknown }
  | { id: number; ok: false; error: unknown }
  | { event: string; payload: unknown };

interface Carrier {
  send(text: string): void;
}

// Installed by the desktop window before any page script runs.
interface WindowCarrier {
  post(text: string): void;
  receive: ((batch: unknown) => void) | null;
  pending: unknown[];
}

declare global {
  interface Window {
    __vxCarrier?: WindowCarrier;
    __vxBridge?: { invoke: typeof invoke; listen: typeof listen };
  }
}

export const UNAVAILABLE = "unavailable";
const TOKEN_KEY = "vx-token";
const TOKEN_STORE = "vantrix.bridgeToken";

// The carriers take one message of at most 256 MiB, their own framing included;
// a larger call would be dropped without an answer, so it is refused here.
const MAX_CALL_BYTES = 256 * 1024 * 1024 - 1024;

let carrier: Carrier | null | undefined;
let callLimit = MAX_CALL_BYTES;
// Ids start at a random point so that answers meant for a page before a reload never
// match a call of this one.
let nextId = Math.floor(Math.random() * 2 ** 40) + 1;
const waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
const listeners = new Map<string, Set<(payload: unknown) => void>>();

/** What the page tells the core as it begins to file a batch. */
export const BATCH_TAKEN = '{"taken":true}';

// Long enough to file hundreds of records, short enough for the frames between slices. A page
// that falls behind gives filing as long as it spent on other work since the last slice (its
// frames, mostly), up to the longer bound, so that it catches up while clicks still come through.
const SLICE_MS = 8;
const BEHIND_SLICE_MS = 40;

/** How filing is paced: the clock that ends a slice, and how the next slice is run. */
export interface Pacing {
  now(): number;
  later(run: () => void): void;
}

function nextTask(): (run: () => void) => void {
  // A message posted to itself runs as the next task, after the frame and input that are due,
  // and is not slowed down like timers in a hidden page.
  if (typeof MessageChannel === "undefined") return (run) => setTimeout(run, 0);
  const channel = new MessageChannel();
  const runs: (() => void)[] = [];
  channel.port1.onmessage = () => runs.shift()?.();
  return (run) => {
    runs.push(run);
    channel.port2.postMessage(null);
  };
}

const realPacing = (): Pacing => ({ now: () => performance.now(), later: nextTask() });
let pacing: Pacing | undefined;
const inbox: { items: unknown[]; next: number; taken?: () => void }[] = [];
let filing = false;

/** Files a batch from the core after those before it; `taken` runs as its filing begins. */
export function deliver(batch: unknown, taken?: () => void): void {
  inbox.push({ items: Array.isArray(batch) ? batch : [batch], next: 0, taken });
  if (inbox.length === 1) taken?.();
  if (!filing) fileSlice();
}

let sliceEnded = 0;

function fileSlice(): void {
  pacing ??= realPacing();
  const start = pacing.now();
  const budget = filing ? Math.min(BEHIND_SLICE_MS, Math.max(SLICE_MS, start - sliceEnded)) : SLICE_MS;
  filing = true;
  const end = start + budget;
  const more = () => {
    sliceEnded = pacing!.now();
    pacing!.later(fileSlice);
  };
  while (inbox.length > 0) {
    const b = inbox[0];
    while (b.next < b.items.length) {
      handle(b.items[b.next++] as Incoming);
      if (b.next < b.items.length && pacing.now() >= end) return more();
    }
    inbox.shift();
    inbox[0]?.taken?.();
    if (inbox.length > 0 && pacing.now() >= end) return more();
  }
  filing = false;
}

function handle(msg: Incoming): void {
  if (!msg || typeof msg !== "object") return;
  if ("event" in msg) {
    const set = listeners.get(msg.event);
    if (!set) return;
    for (const fn of [...set]) {
      try {
        fn(msg.payload);
      } catch (e) {
        console.error(e);
      }
    }
    return;
  }
  const w = waiting.get(msg.id);
  if (!w) return;
  waiting.delete(msg.id);
  if (msg.ok) w.resolve(msg.value);
  else w.reject(msg.error);
}

function windowCarrier(): Carrier | null {
  const wc = typeof window !== "undefined" ? window.__vxCarrier : undefined;
  if (!wc) return null;
  wc.receive = (b) => deliver(b, () => wc.post(BATCH_TAKEN));
  // The carrier confirmed these itself, before this script could.
  const early = wc.pending.splice(0);
  for (const b of early) deliver(b);
  return { send: (text) => wc.post(text) };
}

// The host's token arrives in the address fragment once; it is kept for reloads of
// this tab and taken out of the visible address.
function hostToken(): string | null {
  if (typeof location === "undefined" || location.protocol !== "http:") return null;
  const params = new URLSearchParams(location.hash.slice(1));
  const fromHash = params.get(TOKEN_KEY);
  if (fromHash) {
    try {
      sessionStorage.setItem(TOKEN_STORE, fromHash);
    } catch {
      // storage refused: the token still works for this load
    }
    params.delete(TOKEN_KEY);
    const rest = params.toString();
    history.replaceState(null, "", location.pathname + location.search + (rest ? "#" + rest : ""));
    return fromHash;
  }
  try {
    return sessionStorage.getItem(TOKEN_STORE);
  } catch {
    return null;
  }
}

function socketCarrier(): Carrier | null {
  const token = hostToken();
  if (!token || typeof WebSocket === "undefined") return null;
  const url = `ws://${location.host}/bridge?token=${encodeURIComponent(token)}`;
  const ws = new WebSocket(url);
  // Under vantrix-host the end-to-end tests drive the page's own bridge from outside.
  window.__vxBridge = { invoke, listen };
  const queued: string[] = [];
  ws.onopen = () => {
    for (const t of queued.splice(0)) ws.send(t);
  };
  ws.onmessage = (ev) => {
    if (typeof ev.data !== "string") return;
    let batch: unknown;
    try {
      batch = JSON.parse(ev.data);
    } catch (e) {
      console.error(e);
    }
    deliver(batch, () => {
      if (ws.readyState === WebSocket.OPEN) ws.send(BATCH_TAKEN);
    });
  };
  ws.onclose = () => {
    for (const [id, w] of waiting) {
      waiting.delete(id);
      w.reject(UNAVAILABLE);
    }
  };
  return {
    send(text) {
      if (ws.readyState === WebSocket.CONNECTING) queued.push(text);
      else if (ws.readyState === WebSocket.OPEN) ws.send(text);
      else throw UNAVAILABLE;
    },
  };
}

function current(): Carrier | null {
  if (carrier === undefined) carrier = windowCarrier() ?? socketCarrier();
  return carrier;
}

// For tests: forget the carrier so the next call looks again. A lower call limit lets them
// cross it with a few bytes; filing is paced by `pacing`, by default a clock that stands
// still, so that every batch is filed at once.
export function resetBridgeForTests({
  callLimitBytes = MAX_CALL_BYTES,
  pacing: p = { now: () => 0, later: (run) => run() },
}: { callLimitBytes?: number; pacing?: Pacing } = {}): void {
  carrier = undefined;
  callLimit = callLimitBytes;
  waiting.clear();
  listeners.clear();
  inbox.length = 0;
  filing = false;
  sliceEnded = 0;
  pacing = p;
}

export function inShell(): boolean {
  return current() !== null;
}

function overCallLimit(message: string): boolean {
  if (message.length * 3 <= callLimit) return false;
  return message.length > callLimit || utf8Length(message) > callLimit;
}

const tooLarge = () => text("The data is larger than the 256 MB the core accepts in one call", "Данные больше 256 МБ, которые ядро принимает за один вызов");

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const c = current();
  if (!c) return Promise.reject(UNAVAILABLE);
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    waiting.set(id, { resolve: resolve as (v: unknown) => void, reject });
    try {
      const message = JSON.stringify({ id, cmd, args });
      if (overCallLimit(message)) throw tooLarge();
      c.send(message);
    } catch (e) {
      waiting.delete(id);
      reject(e);
    }
  });
}

// Resolves once the handler is registered; the returned function removes it.
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  const fn = handler as (payload: unknown) => void;
  set.add(fn);
  return Promise.resolve(() => {
    const s = listeners.get(event);
    if (!s) return;
    s.delete(fn);
    if (s.size === 0) listeners.delete(event);
  });
}

// The shell's own operations.
export type WindowTheme = "dark" | "light";
export interface SaveFilter {
  name: string;
  extensions: string[];
}

export function appVersion(): Promise<string> {
  return invoke<string>("shell:app_version");
}

export function setWindowTheme(theme: WindowTheme): Promise<void> {
  return invoke<void>("shell:set_theme", { theme });
}

export function setWindowIcon(png: Uint8Array): Promise<void> {
  let bin = "";
  for (let i = 0; i < png.length; i += 0x8000) bin += String.fromCharCode(...png.subarray(i, i + 0x8000));
  return invoke<void>("shell:set_icon", { png: btoa(bin) });
}

// The chosen path, or null when the user cancelled.
export function saveDialog(options: { defaultPath?: string; filters?: SaveFilter[] } = {}): Promise<string | null> {
  return invoke<string | null>("shell:save_dialog", { ...options });
}

export function restart(): Promise<void> {
  return invoke<void>("shell:restart");
}

// The updater: the newest signed version when it is newer than this one, else null;
// and the install of the version the last check found, reporting its progress.
export interface UpdateInfo {
  version: string;
  body: string;
  date: string;
}

export type UpdateProgress =
  | { kind: "Started"; contentLength?: number }
  | { kind: "Progress"; chunkLength: number }
  | { kind: "Finished" };

export const UPDATE_PROGRESS_EVENT = "update-progress";

export function updateCheck(timeoutMs: number): Promise<UpdateInfo | null> {
  return invoke<UpdateInfo | null>("shell:update_check", { timeoutMs });
}

export async function updateInstall(onProgress: (p: UpdateProgress) => void): Promise<void> {
  const unlisten = await listen<UpdateProgress>(UPDATE_PROGRESS_EVENT, onProgress);
  try {
    await invoke<void>("shell:update_install");
  } finally {
    unlisten();
  }
}
