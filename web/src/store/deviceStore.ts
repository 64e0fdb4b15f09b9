// The page's one store of devices, connections and captured data. Views read
// its fields and subscribe; they change it only through its operations, which
// are here: start, selection, pause, clearing and the outbound records.

import { readTyped } from '../format/exactJson';
import * as R from '../protocol/inbound';
import { out } from '../protocol/outbound';
import type { DbResult, ServerStatus } from '../protocol/types';
import { connectDeviceServer } from './bridges';
import { PerfStore } from './perf';
import { T } from './texts';

export { BODY_BUDGET, CAPS, DEVICE_PORT, type SessionInfo, type StoreDeps } from './storeBase';

export class DeviceStore extends PerfStore {
  // ---- start --------------------------------------------------------------

  /** Subscribes to the device events and starts the device server; runs once. */
  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    try {
      const status = await connectDeviceServer(
        this.bridge,
        {
          message: (conn, text, secure) => {
            const rec = R.parseRecord(text);
            if (!rec) return;
            this.handle(conn, rec, secure);
            this.record(conn, rec, text.length);
          },
          handshake: (invalid) => this.handshakeFailed(invalid),
          close: (conn) => this.closed(conn),
          status: (s) => this.setServerStatus(s),
        },
        this.port,
      );
      this.serverOK = status.ok;
      this.serverError = status.text;
    } catch (e) {
      this.serverOK = false;
      this.serverError = e instanceof Error ? e.message : String(e);
    }
    this.changed();
  }

  protected setServerStatus(s: ServerStatus): void {
    this.serverOK = s.ok;
    this.serverError = s.text;
    this.changed();
  }

  // ---- changing -----------------------------------------------------------

  selectDevice(id: string | null): void {
    this.selectedDevice = id;
    this.changed();
  }

  setPaused(paused: boolean): void {
    this.paused = paused;
    this.changed();
  }

  clear(): void {
    this.logs = [];
    this.requests = [];
    this.bodies = 0;
    this.errors = [];
    this.actions = [];
    this.wsFrames = [];
    this.navEvents = [];
    this.analytics = [];
    this.pluginEvents = new Map();
    this.perfJS = new Map();
    this.perfNative = new Map();
    this.renderStats = new Map();
    this.dbResults = new Map();
    this.sockets = this.sockets
      .filter((s) => s.state === 'open' || s.state === 'connecting')
      .map((s) => ({ ...s, frames: 0, bytes: 0 }));
    this.changed();
  }

  clearAll(): void {
    this.clear();
    this.states = new Map();
    this.storages = new Map();
    this.layouts = new Map();
    this.databases = new Map();
    this.navs = new Map();
    this.queries = new Map();
    this.sockets = [];
    this.caches = new Map();
    this.cachePreviews = new Map();
    this.commands = new Map();
    this.plugins = new Map();
    this.pluginData = new Map();
    this.nativeLogs = new Map();
  }

  /** Shows a failure in the toolbar's error line until the user dismisses it. */
  showError(message: string): void {
    this.sessionError = message;
    this.changed();
  }

  clearSessionError(): void {
    this.showError('');
  }

  /** Leaves an opened session: the window goes back to live data. */
  closeSession(): void {
    this.session = null;
    this.devices = [];
    // No device is left for a mapping to name.
    this.connToDevice.clear();
    this.deviceToConn.clear();
    this.selectedDevice = null;
    this.clearAll();
  }

  // ---- outbound -----------------------------------------------------------

  run(name: string, arg = ''): void {
    this.send(out.run(name, arg));
  }

  refreshState(): void {
    this.send(out.stateRefresh());
  }

  /** Answers an error text, or nothing when the action went out. */
  dispatch(storeName: string, json: string): string | undefined {
    const typed = readTyped(json);
    if (!typed.ok) return T.refusedJson(typed);
    return this.send(out.dispatch(storeName, typed.value)) ? undefined : T.notConnected();
  }

  refreshStorage(): void {
    this.send(out.storageRefresh());
  }

  setStorage(name: string, key: string, value: string): void {
    this.send(out.storageSet(name, key, value));
  }

  removeStorage(name: string, key: string): void {
    this.send(out.storageRemove(name, key));
  }

  refreshCache(): void {
    this.send(out.cacheRefresh());
  }

  readCache(root: string, path: string): void {
    this.send(out.cacheRead(root, path));
  }

  deleteCache(root: string, path: string): void {
    const dev = this.focusDevice();
    const previews = dev ? this.cachePreviews.get(dev.id) : undefined;
    if (dev && previews) {
      const covered = (id: string) => (path ? id === `${root}/${path}` : id.startsWith(`${root}/`));
      const kept = new Map([...previews].filter(([id]) => !covered(id)));
      if (kept.size !== previews.size) this.cachePreviews = this.setPer(this.cachePreviews, dev.id, kept);
    }
    this.send(out.cacheDelete(root, path));
    this.changed();
  }

  refreshLayout(): void {
    this.send(out.layoutRefresh());
  }

  /** Highlights on the focus device, or on the device given (to clear one that lost the focus). */
  highlight(nodeId: string | null, deviceId?: string): void {
    const text = out.layoutHighlight(nodeId);
    if (deviceId === undefined) this.send(text);
    else this.sendTo(deviceId, text);
  }

  refreshDatabases(): void {
    this.send(out.dbRefresh());
  }

  /** Runs a query; answers its id, under which the result appears in `dbResults`. */
  query(database: string, sql: string): string {
    const id = `q${this.nextId()}`;
    const pending: DbResult = { id, name: database, columns: [], rows: [], total: 0, truncated: false, error: '', ms: -1 };
    const sent = this.send(out.dbQuery(database, sql, id));
    this.dbResults = this.setPer(this.dbResults, id, sent ? pending : { ...pending, error: T.notConnected(), ms: 0 });
    this.changed();
    return id;
  }

  refreshNav(): void {
    this.send(out.navRefresh());
  }

  navigate(name: string, params?: unknown): void {
    this.send(out.navNavigate(name, params));
  }

  goBack(): void {
    this.send(out.navBack());
  }

  refreshQueries(): void {
    this.send(out.queryRefresh());
  }

  queryAction(action: string, hash = ''): void {
    this.send(out.queryAction(action, hash));
  }

  toggleNativeLogs(on: boolean): void {
    this.send(on ? out.nlogStart() : out.nlogStop());
  }

  sendPush(json: string): string | undefined {
    const typed = readTyped(json);
    if (!typed.ok) return T.refusedJson(typed);
    return this.send(out.push(json)) ? undefined : T.notConnected();
  }

  openDeepLink(url: string): boolean {
    return this.send(out.deeplink(url));
  }

  runPlugin(pluginId: string, action: string, arg = ''): void {
    this.send(out.pluginRun(pluginId, action, arg));
  }

  clearPlugin(pluginId: string): void {
    let events = this.pluginEvents;
    for (const [dev, inner] of this.pluginEvents) {
      if (this.matches(dev) && inner.has(pluginId)) events = this.setNested(events, dev, pluginId, []);
    }
    this.pluginEvents = events;
    this.changed();
  }
}
