import { bench, describe } from 'vitest';
import { harness } from './testSupport';

// Each run files BATCH small records and delivers the frame's one notification;
// records per second = hz × BATCH.
const BATCH = 10_000;

function setup() {
  const h = harness();
  void h.store.start();
  h.store.handle('c', { t: 'hello', app: 'Bench', platform: 'android', device: 'P' });
  return h;
}

describe(`device store, ${BATCH} records per run`, () => {
  const logs = setup();
  const logRecords = Array.from({ length: BATCH }, (_, i) => ({ t: 'log', level: 'info', msg: `line ${i}` }));
  bench('log records', () => {
    for (const r of logRecords) logs.store.handle('c', r);
    logs.frame();
  });

  const texts = setup();
  const logTexts = logRecords.map((r) => JSON.stringify(r));
  bench('log texts through vx-message (parse + file)', () => {
    for (const text of logTexts) texts.bridge.emit('vx-message', { conn: 'c', text });
    texts.frame();
  });

  const net = setup();
  let n = 0;
  bench('net.start + net.end pairs (2 records each)', () => {
    for (let i = 0; i < BATCH / 2; i++) {
      const id = `p${n++}`;
      net.store.handle('c', { t: 'net.start', id, method: 'GET', url: 'https://a.test/x', headers: { accept: '*/*' } });
      net.store.handle('c', { t: 'net.end', id, status: 200, ms: 3, size: 2, body: 'ok' });
    }
    net.frame();
  });
});

describe('1,500 requests with 2 MiB bodies', () => {
  const body = (i: number) => new TextDecoder().decode(new Uint8Array(2 * 1024 * 1024).fill(97 + (i % 26)));
  bench(
    'file and keep within the body budget',
    () => {
      const h = setup();
      for (let i = 0; i < 1500; i++) {
        h.store.handle('c', { t: 'net.start', id: `p${i}` });
        h.store.handle('c', { t: 'net.end', id: `p${i}`, status: 200, body: body(i) });
      }
      h.frame();
      const kept = h.store.requests.filter((r) => !r.bodyDropped).length;
      // Run with --expose-gc for a heap figure without garbage still waiting to be collected.
      (globalThis as { gc?: () => void }).gc?.();
      const heap = (globalThis as { process?: { memoryUsage(): { heapUsed: number } } }).process?.memoryUsage().heapUsed ?? 0;
      console.log(`requests ${h.store.requests.length}, bodies kept ${kept}, heap ${Math.round(heap / 1048576)} MiB`);
    },
    { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 },
  );
});
