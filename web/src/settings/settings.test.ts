import { describe, expect, it, vi } from 'vitest';
import { connectProxyBridge } from '../store/bridges';
import type { BridgePort } from '../store/bridgePort';
import { buildGuides, deviceAddress } from './guides';
import { INITIAL_STATUS, normalizeProxySettings, parseHosts, ProxySettingsStore, toProxyStatus } from './proxySettings';

function memoryStorage(fail = false) {
  const items = new Map<string, string>();
  return {
    items,
    storage: {
      getItem: (k: string) => items.get(k) ?? null,
      setItem: (k: string, v: string) => {
        if (fail) throw new Error('full');
        items.set(k, v);
      },
    } as unknown as Storage,
  };
}

describe('proxy settings', () => {
  it.each<[string, Record<string, unknown> | null, string]>([
    ['defaults', null, '{"enabled":false,"port":9090,"lan":false,"ssl":"all","hosts":[],"system":false}'],
    ['ssl in capitals, port 80', { ssl: 'LIST', port: 80 }, '{"enabled":false,"port":9090,"lan":false,"ssl":"all","hosts":[],"system":false}'],
    ['port as a text of digits', { port: '9091', ssl: 'off' }, '{"enabled":false,"port":9090,"lan":false,"ssl":"off","hosts":[],"system":false}'],
    ['bounds kept', { port: 65535, lan: true, enabled: 'yes' }, '{"enabled":false,"port":65535,"lan":true,"ssl":"all","hosts":[],"system":false}'],
    ['hosts trimmed, lower-cased, first kept', { hosts: [' A.com ', 'a.com', '', 7], system: true, port: 1024 },
      '{"enabled":false,"port":1024,"lan":false,"ssl":"all","hosts":["a.com","7"],"system":true}'],
    ['keys in table order whatever the stored order', { system: true, hosts: 'x', enabled: true, extra: 1 },
      '{"enabled":true,"port":9090,"lan":false,"ssl":"all","hosts":[],"system":true}'],
  ])('%s', (_, stored, json) => {
    expect(JSON.stringify(normalizeProxySettings(stored))).toBe(json);
  });

  it('parses typed hosts: scheme, path, case, separators and repeats', () => {
    expect(parseHosts('HTTPS://API.Example.com/v1/x?y, api.example.com;  *.myapp.dev')).toEqual(['api.example.com', '*.myapp.dev']);
    expect(parseHosts('  \n http://a.io:8443/p\tb.io,,;c.io a.io:8443 ')).toEqual(['a.io:8443', 'b.io', 'c.io']);
    expect(parseHosts('')).toEqual([]);
  });

  it('update writes the whole object and notifies, also when the write fails', () => {
    const ok = memoryStorage();
    const store = new ProxySettingsStore(null, () => ok.storage);
    const seen = vi.fn();
    const off = store.subscribe(seen);
    store.update({ port: 80, lan: true });
    expect(ok.items.get('vantrix.proxy')).toBe('{"enabled":false,"port":9090,"lan":true,"ssl":"all","hosts":[],"system":false}');
    off();
    store.update({ lan: false });
    expect(seen).toHaveBeenCalledTimes(1);

    const failing = new ProxySettingsStore(null, () => memoryStorage(true).storage);
    const n = vi.fn();
    failing.subscribe(n);
    failing.update({ enabled: true });
    expect(failing.settings.enabled).toBe(true);
    expect(n).toHaveBeenCalledTimes(1);
  });

  it('a status is laid over the initial values', () => {
    expect(toProxyStatus(null)).toEqual(INITIAL_STATUS);
    expect(toProxyStatus({ running: true, port: 9090, addresses: ['127.0.0.1:9090', 5], caName: 'X', error: null })).toEqual({
      ...INITIAL_STATUS, running: true, port: 9090, addresses: ['127.0.0.1:9090'], caName: 'X',
    });
  });

  it('pushes on start and on every change of the text; an unchanged text sends nothing', async () => {
    const calls: unknown[] = [];
    const answers: ((v: unknown) => void)[] = [];
    const events = new Map<string, (p: unknown) => void>();
    const port = {
      inShell: () => true,
      listen: async (e: string, h: (p: unknown) => void) => {
        events.set(e, h);
        return () => {};
      },
      invoke: (cmd: string, args: unknown) => {
        calls.push([cmd, JSON.stringify(args)]);
        return new Promise((r) => answers.push(r));
      },
    } as unknown as BridgePort;
    const store = new ProxySettingsStore({ enabled: true }, () => memoryStorage().storage);
    await connectProxyBridge(port, { get: () => store.settings, subscribe: store.subscribe, setStatus: (s) => store.setStatus(s) }, () => {});
    expect(calls).toEqual([['proxy_configure', '{"config":{"enabled":true,"port":9090,"lan":false,"ssl":"all","hosts":[],"system":false}}']]);
    // LAN on and off again before the first answer: two pushes.
    store.update({ lan: true });
    store.update({ lan: false });
    store.update({ port: 9090, hosts: [] });
    expect(calls.map((c) => (c as string[])[1])).toEqual([
      '{"config":{"enabled":true,"port":9090,"lan":false,"ssl":"all","hosts":[],"system":false}}',
      '{"config":{"enabled":true,"port":9090,"lan":true,"ssl":"all","hosts":[],"system":false}}',
      '{"config":{"enabled":true,"port":9090,"lan":false,"ssl":"all","hosts":[],"system":false}}',
    ]);
    answers[0]({ running: true, port: 9090, addresses: ['127.0.0.1:9090'] });
    await Promise.resolve();
    await Promise.resolve();
    expect(store.status.running).toBe(true);
    events.get('proxy-status')!({ running: false, error: 'Address already in use (os error 98)' });
    expect(store.status).toMatchObject({ running: false, error: 'Address already in use (os error 98)', addresses: [] });
  });
});

describe('connect guides', () => {
  const status = (addresses: string[], caPath = '', port = 9090) => ({ ...INITIAL_STATUS, addresses, caPath, port });

  it.each<[string[], number, string]>([
    [['127.0.0.1:9090', '192.168.1.5:9090'], 9090, '192.168.1.5'],
    [['127.0.0.1:9090'], 9090, '127.0.0.1'],
    [[], 0, '127.0.0.1'],
  ])('the address for devices from %j', (addresses, port, address) => {
    expect(deviceAddress(status(addresses, '', port))).toBe(address);
  });

  it('snippets and steps, with and without addresses', () => {
    const [android, device, ios, pc] = buildGuides({ port: 9091, lan: true }, status(['127.0.0.1:9091', '10.1.2.3:9091'], 'C:\\x\\vantrix-ca.crt'));
    expect(pc.snippet).toBe('set HTTPS_PROXY=http://127.0.0.1:9091\nset NODE_EXTRA_CA_CERTS=C:\\x\\vantrix-ca.crt');
    expect(ios.snippet).toBe('xcrun simctl keychain booted add-root-cert vantrix-ca.crt');
    expect(device.snippet).toBeUndefined();
    expect(device.steps[0]).toBe('Open the Wi-Fi network settings on the phone and set a manual proxy: server 10.1.2.3, port 9091.');
    const lines = android.snippet!.split('\n');
    expect(lines).toHaveLength(14);
    expect(lines.slice(0, 2)).toEqual(['adb shell settings put global http_proxy 10.0.2.2:9091', 'adb push "C:\\x\\vantrix-ca.crt" /sdcard/Download/vantrix-ca.crt']);
    expect(lines.slice(4, 12)).toEqual([
      '<network-security-config>', '  <debug-overrides>', '    <trust-anchors>', '      <certificates src="user" />',
      '      <certificates src="system" />', '    </trust-anchors>', '  </debug-overrides>', '</network-security-config>',
    ]);
    expect(lines[13]).toBe('adb shell settings put global http_proxy :0');

    const [a2, d2, , p2] = buildGuides({ port: 9090, lan: false }, status([]));
    expect(d2.steps[0]).toBe('Turn on “Allow devices on the network” above first.');
    expect(p2.snippet).toBe('set HTTPS_PROXY=http://127.0.0.1:9090\nset NODE_EXTRA_CA_CERTS=vantrix-ca.crt');
    expect(a2.snippet!.split('\n')[1]).toBe('adb push "vantrix-ca.crt" /sdcard/Download/vantrix-ca.crt');
    expect(buildGuides({ port: 9090, lan: true }, status([]))[1].steps[0]).toContain('server 127.0.0.1, port 9090.');
  });
});
