// Thin functions over the core's commands and events for the device link.

import { text } from '../i18n/text';
import type { ServerStatus } from '../protocol/types';
import { isObj } from '../protocol/values';
import type { BridgePort } from './bridgePort';

export interface DeviceServerHandlers {
  message(conn: string, text: string, secure: boolean): void;
  handshake(invalid: boolean): void;
  close(conn: string): void;
  status(status: ServerStatus): void;
}

function toStatus(v: unknown, port: number): ServerStatus {
  const o = isObj(v) ? v : {};
  return {
    ok: o.ok === true,
    text: typeof o.text === 'string' ? o.text : '',
    port: typeof o.port === 'number' ? o.port : port,
  };
}

/** Subscribes to the device events, one after another, then starts the device server. */
export async function connectDeviceServer(port: BridgePort, h: DeviceServerHandlers, serverPort: number): Promise<ServerStatus> {
  await port.listen('vx-open', () => {});
  await port.listen('vx-message', (p) => {
    if (!isObj(p) || typeof p.conn !== 'string') return;
    h.message(p.conn, typeof p.text === 'string' ? p.text : '', p.secure !== false);
  });
  await port.listen('vx-handshake', (p) => h.handshake(isObj(p) && p.invalid === true));
  await port.listen('vx-close', (p) => {
    if (typeof p === 'string') h.close(p);
  });
  await port.listen('vx-status', (p) => h.status(toStatus(p, serverPort)));
  return toStatus(await port.invoke('start_server', { port: serverPort }), serverPort);
}

export function sendText(port: BridgePort, conn: string, text: string): void {
  port.invoke('send', { conn, text }).catch(() => {});
}

export function nativeSample(port: BridgePort, device: string, platform: string, model: string, app: string): Promise<unknown> {
  return port.invoke('native_sample', { device, platform, model, app });
}

export function resetSampler(port: BridgePort, device: string): void {
  port.invoke('reset_sampler', { device }).catch(() => {});
}

export function refreshCertificate(port: BridgePort): void {
  port.invoke('secure_refresh', {}).catch(() => {});
}

/** Asks for a path with the save dialog and writes there; false when the user cancelled. */
/** An error's own text: a message, or what the bridge rejected with. */
export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export const saveFailedText = (e: unknown) => {
  const t = errorText(e);
  return text(`Could not save the file: ${t}`, `Не удалось сохранить файл: ${t}`);
};

export async function saveTextFile(port: BridgePort, defaultName: string, text: string, ext: string): Promise<boolean> {
  const path = await port.saveDialog({ defaultPath: defaultName, filters: [{ name: ext.toUpperCase(), extensions: [ext] }] });
  if (typeof path !== 'string' || !path) return false;
  await port.invoke('write_text_file', { path, text });
  return true;
}

export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // The clipboard API is refused outside a secure, focused document.
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  try {
    document.execCommand('copy');
  } finally {
    area.remove();
  }
}

export type ProxyCommand = 'proxy_regenerate' | 'proxy_ca_pem' | 'proxy_trust';

export async function proxyCommand(port: BridgePort, name: ProxyCommand, config: unknown): Promise<unknown> {
  if (!port.inShell()) throw new Error('unavailable');
  return port.invoke(name, name === 'proxy_regenerate' ? { config } : {});
}

export async function executablePath(port: BridgePort): Promise<string> {
  if (!port.inShell()) return '';
  const v = await port.invoke('executable_path', {});
  return typeof v === 'string' ? v : '';
}

/** The proxy settings as the proxy bridge needs them; the settings model owns the rest. */
export interface ProxySettingsSource {
  get(): unknown;
  subscribe(listener: () => void): () => void;
  setStatus(status: unknown): void;
}

function isRunning(status: unknown): boolean {
  return isObj(status) && status.running === true;
}

/**
 * Follows `proxy-status` and pushes the proxy settings whenever their JSON text
 * changes. `onRunning` runs for every status that reports the proxy running, so
 * the rules reach the proxy before its first request.
 */
export async function connectProxyBridge(
  port: BridgePort,
  settings: ProxySettingsSource,
  onRunning: () => void,
  onStopped: () => void = () => {},
): Promise<() => void> {
  const take = (status: unknown) => {
    settings.setStatus(status);
    if (isRunning(status)) onRunning();
    else onStopped();
  };
  await port.listen('proxy-status', take);
  let lastPushed: string | null = null;
  const push = () => {
    const config = settings.get();
    const text = JSON.stringify(config);
    if (text === lastPushed) return;
    lastPushed = text;
    port.invoke('proxy_configure', { config }).then(take, () => {});
  };
  push();
  return settings.subscribe(push);
}
