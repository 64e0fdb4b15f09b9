// Performance sampling: perf.start / perf.stop for the device on the
// Performance tab, and one core sample a second for a device that does not
// measure its native side itself.

import { text } from '../i18n/text';
import { out } from '../protocol/outbound';
import type { NativePerfSample } from '../protocol/types';
import { isObj } from '../protocol/values';
import { nativeSample, resetSampler } from './bridges';
import { SessionStore } from './sessions';
import { CAPS } from './storeBase';

export const SAMPLE_MS = 1000;

const NOTES: Record<string, () => string> = {
  'adb-missing': () => text('adb not found. Install Android platform-tools or set ANDROID_HOME.', 'adb не найден. Установите Android platform-tools или задайте ANDROID_HOME.'),
  'adb-no-device': () => text('No Android device in adb', 'В adb нет Android-устройства'),
  'no-package': () => text('Could not find the app package', 'Не удалось найти пакет приложения'),
  'not-running': () => text('The app process is not running', 'Процесс приложения не запущен'),
  'ios-outside': () => text('On iOS, CPU, RAM and frames come from the native module or the iOS SDK.', 'На iOS CPU, память и кадры приходят от нативного модуля или iOS SDK.'),
};

/** The text shown for a sample's note code; "adb" and unknown codes show the detail. */
export function noteText(note: string, detail: string): string {
  return Object.prototype.hasOwnProperty.call(NOTES, note) ? NOTES[note]() : detail;
}

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

export abstract class PerfStore extends SessionStore {
  perfTimer: ReturnType<typeof setInterval> | null = null;
  /** A `native_sample` call is outstanding. */
  sampling = false;

  /** Samples the focus device (the Performance tab opened or its device changed). */
  startPerf(): void {
    const dev = this.focusDevice();
    if (!dev) return;
    if (this.perfDevice !== null && this.perfDevice !== dev.id) this.stopPerf();
    this.perfDevice = dev.id;
    this.perfNote = '';
    resetSampler(this.bridge, dev.id);
    this.sendTo(dev.id, out.perfStart());
    if (this.perfTimer === null) this.perfTimer = setInterval(() => void this.sampleNative(), SAMPLE_MS);
    this.changed();
  }

  stopPerf(): void {
    if (this.perfDevice !== null) this.sendTo(this.perfDevice, out.perfStop());
    if (this.perfTimer !== null) clearInterval(this.perfTimer);
    this.perfTimer = null;
    this.perfDevice = null;
  }

  /** One core sample of the sampled device; never two at once. */
  async sampleNative(): Promise<void> {
    const id = this.perfDevice;
    if (this.sampling || id === null || this.nativeInApp.has(id)) return;
    const dev = this.device(id);
    if (!dev || !dev.connected) return;
    this.sampling = true;
    try {
      const s = await nativeSample(this.bridge, dev.id, dev.platform, dev.model, dev.app);
      if (!isObj(s)) return;
      this.perfNote = noteText(typeof s.note === 'string' ? s.note : '', typeof s.detail === 'string' ? s.detail : '');
      const cpu = num(s.cpu);
      const ramMB = num(s.ramMb);
      const uiFps = num(s.uiFps);
      if (cpu !== undefined || ramMB !== undefined || uiFps !== undefined) {
        const sample: NativePerfSample = { date: this.now(), fromApp: false };
        if (cpu !== undefined) sample.cpu = cpu;
        if (ramMB !== undefined) sample.ramMB = ramMB;
        if (uiFps !== undefined) sample.uiFps = uiFps;
        const janky = num(s.janky);
        if (janky !== undefined) sample.janky = janky;
        this.perfNative = this.setPer(this.perfNative, id, this.push(this.perfNative.get(id) ?? [], [sample], CAPS.perf));
      }
      this.changed();
    } catch {
      // A failed call changes nothing; the next tick tries again.
    } finally {
      this.sampling = false;
    }
  }

  /** Empties the focus device's render totals. */
  resetRenderStats(): void {
    const dev = this.focusDevice();
    if (!dev || !this.renderStats.has(dev.id)) return;
    const stats = this.ownMap(this.renderStats);
    stats.delete(dev.id);
    this.renderStats = stats;
    this.changed();
  }
}
