// Test doubles for the store's suites: a recording bridge, a manual animation
// frame and a fixed clock. Not imported by the page.

import type { BridgePort, SaveDialogOptions } from './bridgePort';
import { DeviceStore } from './deviceStore';

export class FakeBridge implements BridgePort {
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  handlers = new Map<string, (payload: unknown) => void>();
  subscribed: string[] = [];
  answers = new Map<string, (args: Record<string, unknown>) => unknown>();
  shell = true;
  savePath: string | null = 'chosen/out.txt';
  dialogs: SaveDialogOptions[] = [];
  themes: string[] = [];
  icons: Uint8Array[] = [];

  invoke = async (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    this.calls.push({ cmd, args });
    const answer = this.answers.get(cmd);
    return answer ? answer(args) : null;
  };

  listen = async (event: string, handler: (payload: unknown) => void) => {
    this.subscribed.push(event);
    this.handlers.set(event, handler);
    return () => this.handlers.delete(event);
  };

  inShell = () => this.shell;

  saveDialog = async (options: SaveDialogOptions) => {
    this.dialogs.push(options);
    return this.savePath;
  };

  setWindowTheme = async (theme: 'dark' | 'light') => {
    this.themes.push(theme);
  };

  setWindowIcon = async (png: Uint8Array) => {
    this.icons.push(png);
  };

  emit(event: string, payload: unknown): void {
    this.handlers.get(event)?.(payload);
  }

  /** Texts sent with `send`, as [conn, text]. */
  sent(): [string, string][] {
    return this.calls.filter((c) => c.cmd === 'send').map((c) => [c.args.conn as string, c.args.text as string]);
  }
}

export interface Harness {
  store: DeviceStore;
  bridge: FakeBridge;
  /** Runs the pending animation frame, if any; answers whether one ran. */
  frame(): boolean;
  clock: { now: number };
  /** Files a record given as an object or JSON text on a connection. */
  msg(conn: string, rec: object | string, secure?: boolean): void;
  /** What the store wrote to local storage, by key; `refuseWrites` makes writes throw. */
  storage: { written: Map<string, string>; refuseWrites: boolean };
}

export const T0 = Date.UTC(2025, 0, 31, 13, 5, 9, 42);

export function harness(storedRules: string | null = null): Harness {
  const bridge = new FakeBridge();
  let pending: (() => void) | null = null;
  const clock = { now: T0 };
  let n = 0;
  const storage = { written: new Map<string, string>(), refuseWrites: false };
  const store = new DeviceStore({
    port: bridge,
    now: () => clock.now,
    uuid: () => `00000000-0000-4000-8000-${String(++n).padStart(12, '0')}`,
    raf: (cb) => {
      pending = cb;
    },
    storage: {
      getItem: () => storedRules,
      setItem: (key, value) => {
        if (storage.refuseWrites) throw new Error('QuotaExceededError');
        storage.written.set(key, value);
      },
    },
  });
  return {
    store,
    storage,
    bridge,
    clock,
    frame() {
      const cb = pending;
      pending = null;
      cb?.();
      return cb !== null;
    },
    msg(conn, rec, secure = true) {
      bridge.emit('vx-message', { conn, text: typeof rec === 'string' ? rec : JSON.stringify(rec), secure });
    },
  };
}
