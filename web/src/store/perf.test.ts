import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chartGeometry, pointerDate, readout } from '../views/performance/chart';
import { noteText } from './perf';
import { harness, T0 } from './testSupport';

const ANDROID = { t: 'hello', app: 'Shop', platform: 'android', device: 'Pixel', rn: '0.74' };
const SAMPLE = { cpu: 25, ramMb: 200, uiFps: 60, janky: 5, note: 'adb', detail: 'emulator-5554 · com.example.app' };

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

async function sampling(answer: (args: Record<string, unknown>) => unknown = () => SAMPLE) {
  const h = harness();
  await h.store.start();
  h.msg('A', ANDROID);
  h.bridge.answers.set('native_sample', answer);
  h.store.startPerf();
  const samples = () => h.bridge.calls.filter((c) => c.cmd === 'native_sample');
  return { h, id: h.store.devices[0].id, samples };
}

describe('sampling', () => {
  it('resets the sampler, sends perf.start and files one core sample a second', async () => {
    const { h, id, samples } = await sampling();
    expect(h.bridge.calls.find((c) => c.cmd === 'reset_sampler')?.args).toEqual({ device: id });
    expect(h.bridge.sent().slice(-1)).toEqual([['A', '{"t":"perf.start"}']]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(samples().map((c) => c.args)).toEqual([
      { device: id, platform: 'android', model: 'Pixel', app: 'Shop' },
      { device: id, platform: 'android', model: 'Pixel', app: 'Shop' },
    ]);
    expect(h.store.perfNative.get(id)?.[0]).toEqual({ date: T0, cpu: 25, ramMB: 200, uiFps: 60, janky: 5, fromApp: false });
    expect(h.store.perfNote).toBe('emulator-5554 · com.example.app');
    h.store.stopPerf();
    expect(h.bridge.sent().slice(-1)).toEqual([['A', '{"t":"perf.stop"}']]);
    await vi.advanceTimersByTimeAsync(3000);
    expect(samples()).toHaveLength(2);
  });

  it('never has two calls outstanding; a failed call changes nothing', async () => {
    let release: (v: unknown) => void = () => {};
    let fail = false;
    const { h, id, samples } = await sampling(() => {
      if (fail) throw 'job failed';
      return new Promise((r) => (release = r));
    });
    await vi.advanceTimersByTimeAsync(5000);
    expect(samples()).toHaveLength(1);
    fail = true;
    release({ ...SAMPLE, cpu: null, ramMb: null, uiFps: null, note: 'not-running' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(samples()).toHaveLength(2);
    expect(h.store.perfNative.get(id)).toBeUndefined();
    expect(h.store.perfNote).toBe('The app process is not running');
    expect(h.store.sampling).toBe(false);
    h.store.stopPerf();
  });

  it('stops asking the core once the app sends native figures, and skips offline devices', async () => {
    const { h, samples } = await sampling();
    await vi.advanceTimersByTimeAsync(1000);
    h.msg('A', { t: 'perf', native: { cpu: 12.4, ramMB: 210.6, uiFps: 59.6, janky: 3.26 } });
    await vi.advanceTimersByTimeAsync(3000);
    expect(samples()).toHaveLength(1);
    expect(h.store.perfNote).toBe('Measured inside the app by the native module.');

    h.msg('B', { ...ANDROID, app: 'Other' });
    h.store.selectDevice(h.store.devices[1].id);
    h.store.startPerf();
    expect(h.bridge.sent().slice(-2)).toEqual([['A', '{"t":"perf.stop"}'], ['B', '{"t":"perf.start"}']]);
    h.bridge.emit('vx-close', 'B');
    await vi.advanceTimersByTimeAsync(3000);
    expect(samples()).toHaveLength(1);
    h.msg('C', { ...ANDROID, app: 'Other' });
    expect(h.bridge.sent().slice(-1)).toEqual([['C', '{"t":"perf.start"}']]);
    h.store.stopPerf();
  });

  it.each([
    ['adb', 'emulator-5554 · com.x', 'emulator-5554 · com.x'],
    ['adb-missing', '', 'adb not found. Install Android platform-tools or set ANDROID_HOME.'],
    ['adb-no-device', '', 'No Android device in adb'],
    ['no-package', '', 'Could not find the app package'],
    ['not-running', '', 'The app process is not running'],
    ['ios-outside', '', 'On iOS, CPU, RAM and frames come from the native module or the iOS SDK.'],
    ['toString', 'as is', 'as is'],
  ])('shows the note %s as its text', (note, detail, shown) => {
    expect(noteText(note, detail)).toBe(shown);
  });

  it('resets the focus device\'s render totals only', async () => {
    const { h, id } = await sampling();
    h.msg('A', { t: 'perf', renders: [{ name: 'List', count: 3, ms: 1.5 }] });
    h.msg('A', { t: 'perf', renders: [{ name: 'List', count: 2, ms: 1 }] });
    expect(h.store.renderStats.get(id)?.get('List')).toEqual({ name: 'List', count: 5, ms: 2.5 });
    h.store.resetRenderStats();
    expect(h.store.renderStats.has(id)).toBe(false);
    h.store.stopPerf();
  });
});

describe('line chart geometry', () => {
  const pts = (values: number[], series = 'UI') => values.map((value, i) => ({ date: T0 + i * 1000, value, series }));

  it('keeps the lowest top for small values and labels the grid by size', () => {
    const g = chartGeometry(pts([0.4, 0.4, 0.4]), 60)!;
    expect(g.top).toBe(60);
    expect(g.grid.map((l) => l.text)).toEqual(['0.0', '15', '30', '45', '60']);
    expect(chartGeometry(pts([-5, 50]), 100)!.grid.map((l) => l.text)).toEqual(['0.0', '25', '50', '75', '100']);
    expect(chartGeometry(pts([400]), 100)!.grid.map((l) => l.text)).toEqual(['0.0', '115', '230', '345', '460']);
  });

  it('maps dates and values into the drawing space over at least one second', () => {
    const g = chartGeometry([{ date: T0, value: 30, series: 'CPU' }], 60)!;
    expect([g.span, g.x(T0), g.x(T0 + 1000), g.y(60), g.y(0), g.y(30)]).toEqual([1000, 34, 594, 4, 128, 66]);
    expect([pointerDate(g, 0), pointerDate(g, 314), pointerDate(g, 600)]).toEqual([T0, T0 + 500, T0 + 1000]);
  });

  it('draws the given series order, leaving out empty ones; reads out each last value or the nearest', () => {
    expect(chartGeometry([], 60)).toBeNull();
    const g = chartGeometry([...pts([58.6, 59.4], 'UI'), ...pts([30, 40, 50], 'JS')], 60, ['JS', 'UI', 'Other'])!;
    expect(g.series).toEqual(['JS', 'UI']);
    expect(readout(g, 0, null)).toBe('JS 50 · UI 59');
    expect(readout(g, 0, T0 + 400)).toMatch(/^\d\d:\d\d:\d\d {2}JS 30 · UI 59$/);
    expect(readout(chartGeometry(pts([12.34]), 10)!, 1, null)).toBe('12.3');
  });
});
