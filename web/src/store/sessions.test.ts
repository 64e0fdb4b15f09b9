import { describe, expect, it, vi } from 'vitest';
import { Journal, JOURNAL_CHARS } from './journal';
import { MAX_SESSION_FILE, sessionFileName } from './sessions';
import { harness, T0 } from './testSupport';

const HELLO_A = { t: 'hello', app: 'A', platform: 'android', device: 'P' };
const HELLO_B = { t: 'hello', app: 'B', platform: 'ios', device: 'Q' };

async function started() {
  const h = harness();
  await h.store.start();
  return h;
}

function saved(h: Awaited<ReturnType<typeof started>>) {
  const w = h.bridge.calls.filter((c) => c.cmd === 'write_text_file').pop();
  return JSON.parse(w!.args.text as string);
}

describe('journal', () => {
  it('journals every record of a bound connection, paused and unknown ones included', async () => {
    const h = await started();
    h.msg('X', { t: 'log', msg: 'unbound' });
    h.msg('A', HELLO_A);
    h.store.setPaused(true);
    h.msg('A', { t: 'log', msg: 'p1' });
    h.msg('A', { t: 'no.such.type' });
    h.msg('A', '[1]');
    h.store.clear();
    const file = h.store.sessionData();
    expect(file.messages.map((m) => m.m)).toEqual([HELLO_A, { t: 'log', msg: 'p1' }, { t: 'no.such.type' }]);
    expect(file.messages[0]).toEqual({ c: 'A', at: T0, m: HELLO_A });
  });

  it('trims by entries and by characters, oldest first, in O(1) per append', () => {
    const j = new Journal(3, 25);
    for (let i = 0; i < 5; i++) j.append('c', 'c', 'd', i, { t: 'log', i }, 5);
    expect([j.length, j.size]).toEqual([3, 15]);
    j.append('c', 'c', 'd', 9, { t: 'log', big: 1 }, 20);
    expect(j.select(() => true).map((e) => e.at)).toEqual([4, 9]);
    j.append('c', 'c', 'd', 10, { t: 'log', huge: 1 }, 99);
    expect(j.length).toBe(0);
  });

  it('leads a trimmed journal with the hello of every connection whose records it holds', async () => {
    const h = await started();
    h.store.journal = new Journal(3);
    h.msg('a', HELLO_A);
    h.msg('b', HELLO_B);
    h.msg('a', { t: 'log', msg: 'a1' });
    h.msg('b', { t: 'log', msg: 'b1' });
    h.msg('a', { t: 'log', msg: 'a2' });
    expect(h.store.journal.length).toBe(3);
    await h.store.saveSession();
    const file = saved(h);
    expect(file.messages.map((e: { c: string; m: { msg?: string } }) => `${e.c}:${e.m.msg ?? 'hello'}`)).toEqual(['a:hello', 'b:hello', 'a:a1', 'b:b1', 'a:a2']);
    h.store.loadSession(JSON.stringify(file), 'trimmed');
    expect(h.store.logs.filter((l) => !l.message.startsWith('▸')).map((l) => l.message)).toEqual(['a1', 'b1', 'a2']);
  });
});

describe('saving', () => {
  it('writes the selected device\'s records as a compact file with the keys in order', async () => {
    const h = await started();
    h.msg('A', HELLO_A);
    h.msg('B', HELLO_B);
    h.msg('A', { t: 'log', msg: 'a' });
    h.msg('B', { t: 'log', msg: 'b' });
    h.store.selectDevice(h.store.devices[1].id);
    h.clock.now = T0 + 5000;
    expect(await h.store.saveSession()).toBe(true);
    const text = h.bridge.calls.find((c) => c.cmd === 'write_text_file')!.args.text as string;
    expect(text.startsWith(`{"format":"vantrix-session","version":2,"saved":${T0 + 5000},"messages":[{"c":"B","at":${T0},"m":{"t":"hello"`)).toBe(true);
    expect(JSON.parse(text).messages.map((m: { m: { msg?: string; t: string } }) => m.m.msg ?? m.m.t)).toEqual(['hello', 'b']);
    expect(h.bridge.dialogs).toEqual([{ defaultPath: 'B-2025-01-31-13-05-14.vantrix', filters: [{ name: 'VANTRIX', extensions: ['vantrix'] }] }]);
  });

  it.each([
    ['My App!', 'My_App_-2025-01-31-13-05-09.vantrix'],
    ['../x', '.._x-2025-01-31-13-05-09.vantrix'],
    ['', 'session-2025-01-31-13-05-09.vantrix'],
    [undefined, 'session-2025-01-31-13-05-09.vantrix'],
  ])('proposes a file name for the app %j', (app, name) => {
    expect(sessionFileName(app, T0)).toBe(name);
  });

  it('answers false for a cancelled dialog and shows a failed write', async () => {
    const h = await started();
    h.bridge.savePath = null;
    expect(await h.store.saveSession()).toBe(false);
    expect(h.store.sessionError).toBe('');
    h.bridge.savePath = 'ro/x.vantrix';
    h.bridge.answers.set('write_text_file', () => {
      throw 'Permission denied (os error 13)';
    });
    expect(await h.store.saveSession()).toBe(false);
    expect(h.store.sessionError).toBe('Could not save the file: Permission denied (os error 13)');
  });
});

describe('opening', () => {
  const FILE = JSON.stringify({
    format: 'vantrix-session',
    version: 7,
    messages: [
      { c: 1, at: 1700000000000, m: { t: 'hello', app: 'A' } },
      { c: 1, at: 1700000001000, m: { t: 'log', msg: 'x' } },
      { c: 1, at: 5, m: { t: 'result', name: 'r' } },
      5,
      { c: 1, m: null },
      { c: 1, at: 1700000002000, m: { t: 'state.patch', name: 'none', ops: [] } },
      { c: 1, at: 1e300, m: { t: 'log', msg: 'far' } },
    ],
  });

  it('files the recording offline under replay connections and sends nothing', async () => {
    const h = await started();
    h.msg('L', HELLO_B);
    h.store.setPaused(true);
    h.clock.now = T0 + 1000;
    const sentBefore = h.bridge.sent().length;
    expect(h.store.loadSession(FILE, 'rec.vantrix')).toBeUndefined();
    expect(h.bridge.sent().length).toBe(sentBefore);
    expect(h.store.devices.map((d) => [d.app, d.connected])).toEqual([['A', false]]);
    expect([h.store.paused, h.store.session]).toEqual([false, { name: 'rec.vantrix', date: T0 + 1000 }]);
    expect(h.store.logs.map((l) => [l.message, l.date])).toEqual([
      ['▸ connected', T0 + 1000],
      ['x', 1700000001000],
      ['▸ r', T0 + 1000],
      ['far', T0 + 1000],
    ]);
    // A live connection from before the opening is no longer mapped.
    h.msg('L', { t: 'log', msg: 'late' });
    expect(h.store.logs).toHaveLength(4);
  });

  it('saves an opened session as the same messages', async () => {
    const h = await started();
    h.store.loadSession(FILE, 'rec.vantrix');
    await h.store.saveSession();
    const again = saved(h);
    expect(again.messages).toEqual(JSON.parse(FILE).messages.filter((e: unknown) => typeof e === 'object' && (e as { m: unknown }).m));
    h.store.loadSession(JSON.stringify(again), 'again.vantrix');
    expect(h.store.logs.map((l) => l.message)).toEqual(['▸ connected', 'x', '▸ r', 'far']);
  });

  // Files larger than the journal's character budget; white space brings them to
  // their size without building that much record text.
  it.each([
    ['48,545 records in 100.6 MB', 48545, 100_600_000],
    ['one large log in 150 MB', 2, 150_000_000],
  ])('saves an opened session of %s with every record; the next live record trims to the budget', async (_, count, bytes) => {
    const h = await started();
    const messages: { c: number; at: number; m: Record<string, string> }[] = [{ c: 1, at: T0, m: HELLO_A }];
    for (let i = 1; i < count; i++) messages.push({ c: 1, at: T0 + i, m: { t: 'log', msg: `m${i}` } });
    const json = JSON.stringify({ format: 'vantrix-session', version: 2, saved: T0, messages });
    const file = `${json.slice(0, -1)}${' '.repeat(bytes - json.length)}}`;
    expect(file.length).toBe(bytes);
    expect(h.store.loadSession(file, 'big.vantrix')).toBeUndefined();
    expect(await h.store.saveSession()).toBe(true);
    expect(saved(h).messages).toEqual(messages);

    h.msg('L', HELLO_B);
    expect(h.store.journal.size).toBeLessThanOrEqual(JOURNAL_CHARS);
    expect(h.store.journal.length).toBeLessThan(count + 1);
  });

  it('refuses to save a session too large for one text, writing nothing', async () => {
    const h = await started();
    h.store.loadSession(FILE, 'rec.vantrix');
    const stringify = vi.spyOn(JSON, 'stringify').mockImplementationOnce(() => {
      throw new RangeError('Invalid string length');
    });
    expect(await h.store.saveSession()).toBe(false);
    stringify.mockRestore();
    expect(h.store.sessionError).toBe('Could not save the session: it is too large to write as one file');
    expect([h.bridge.dialogs, h.bridge.calls.filter((c) => c.cmd === 'write_text_file')]).toEqual([[], []]);
  });

  it.each([
    ['{oops', 'The file is not valid JSON'],
    ['[]', 'This is not a Vantrix session file'],
    ['{"format":"vantrix-session"}', 'This is not a Vantrix session file'],
    ['{"format":"other","messages":[]}', 'This is not a Vantrix session file'],
  ])('refuses %s and leaves the store as it was', async (text, error) => {
    const h = await started();
    h.msg('L', HELLO_B);
    await h.store.openSessionFile({ name: 'f.json', size: text.length, text: async () => text });
    expect(h.store.sessionError).toBe(`Could not open the session: ${error}`);
    expect(h.store.devices.map((d) => [d.app, d.connected])).toEqual([['B', true]]);
    expect(h.store.session).toBeNull();
  });

  it('refuses a file over 256 MB unread, and reports one that cannot be read', async () => {
    const h = await started();
    let read = false;
    await h.store.openSessionFile({ name: 'big', size: MAX_SESSION_FILE + 1, text: async () => ((read = true), '') });
    expect([read, h.store.sessionError]).toEqual([false, 'Could not open the session: The file is larger than 256 MB']);
    await h.store.openSessionFile({ name: 'gone', size: 1, text: () => Promise.reject(new Error('NotReadableError')) });
    expect(h.store.sessionError).toBe('Could not open the session: The file could not be read');
  });

  it('opens an empty session named after the file; a live hello ends it', async () => {
    const h = await started();
    h.store.loadSession('{"format":"vantrix-session","saved":42,"messages":[]}', 'empty.vantrix');
    expect([h.store.session, h.store.devices]).toEqual([{ name: 'empty.vantrix', date: 42 }, []]);
    h.msg('L', HELLO_B);
    expect(h.store.session).toBeNull();
    expect(h.store.devices.map((d) => [d.app, d.connected])).toEqual([['B', true]]);
  });

  it('merges the connections of one app; records without a hello are ignored, elements without c share one connection', async () => {
    const h = await started();
    const messages = [
      { c: 'a', at: 1, m: HELLO_A },
      { c: 'b', at: 2, m: HELLO_A },
      { c: 'c', at: 3, m: { t: 'log', msg: 'no hello' } },
      { at: 4, m: HELLO_B },
      { at: 5, m: { t: 'log', msg: 'no c' } },
    ];
    h.store.loadSession(JSON.stringify({ format: 'vantrix-session', messages }), 's');
    expect(h.store.devices.map((d) => d.app)).toEqual(['A', 'B']);
    expect(h.store.logs.map((l) => l.message)).toEqual(['▸ connected', '▸ connected', '▸ connected', 'no c']);
  });
});
