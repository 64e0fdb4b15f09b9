// @vitest-environment node
// Copy as cURL, run by sh against a loopback server.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { StringMap } from '../../protocol/types';
import { curlCommand } from './derive';

// The page's types know no Node; the suite runs under Node.
type Req = { method: string; url: string; headers: Record<string, string>; on(e: string, f: (d?: Uint8Array) => void): void };
type Res = { end(s: string): void };
type Server = { listen(port: number, host: string, f: () => void): void; address(): { port: number }; close(): void };
type Child = { stdin: { end(s: string): void }; stderr: { on(e: string, f: (d: Uint8Array) => void): void }; on(e: 'exit', f: (code: number | null) => void): void; kill(): void };
const node = (globalThis as unknown as { process: { getBuiltinModule(name: string): unknown } }).process;
const http = node.getBuiltinModule('node:http') as { createServer(f: (req: Req, res: Res) => void): Server };
const cp = node.getBuiltinModule('node:child_process') as { spawn(cmd: string, args: string[], o: object): Child };

interface Arrived {
  method: string;
  headers: Record<string, string>;
  body: string;
}

let server: Server;
let port = 0;
const arrived: Arrived[] = [];

beforeAll(async () => {
  server = http.createServer((req, res) => {
    const chunks: Uint8Array[] = [];
    req.on('data', (d) => chunks.push(d!));
    req.on('end', () => {
      arrived.push({ method: req.method, headers: req.headers, body: new TextDecoder().decode(concat(chunks)) });
      res.end('ok');
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  port = server.address().port;
});

afterAll(() => server.close());

function concat(chunks: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

/** Runs the command by sh, curl bounded in time; the exit code and what it wrote to stderr. */
function runBySh(command: string): Promise<{ code: number | null; err: string }> {
  const child = cp.spawn('sh', ['-s'], { stdio: ['pipe', 'ignore', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => (err += new TextDecoder().decode(d)));
  const timer = setTimeout(() => child.kill(), 30_000);
  // The script comes on standard input, so a long command is not an argument of sh itself.
  child.stdin.end(`curl() { command curl -sS --max-time 20 --noproxy '*' "$@"; }\n${command}\n`);
  return new Promise((resolve) =>
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, err });
    }),
  );
}

const clipped = '{"items":"' + 'x'.repeat(2 * 1024 * 1024 - 11) + '\n… [3145728 bytes total]';
const big = 'é'.repeat(128 * 1024); // twice as many bytes as a word of a command holds

describe('Copy as cURL run by sh', () => {
  it.each<[string, StringMap, string, { note: boolean; sentHeaders: StringMap; absent: string[] }]>([
    ['a binary placeholder body', { 'Content-Type': 'application/octet-stream', 'Content-Length': '256' }, '[binary application/octet-stream · 256 bytes]',
      { note: true, sentHeaders: { 'content-type': 'application/octet-stream' }, absent: [] }],
    ['a clipped 2 MiB body', { 'content-length': '3145728', 'Content-Type': 'application/json' }, clipped,
      { note: true, sentHeaders: { 'content-length': String(new TextEncoder().encode(clipped).length) }, absent: [] }],
    ['a decoded body', { 'Content-Encoding': 'gzip', 'Content-Length': '20' }, 'decoded text', { note: true, sentHeaders: { 'content-length': '12' }, absent: ['content-encoding'] }],
    ['a long body as captured', { 'Content-Type': 'text/plain; charset=utf-8' }, big, { note: false, sentHeaders: {}, absent: [] }],
    ['an empty header value', { 'X-Empty': '', 'X-Full': 'v' }, '', { note: false, sentHeaders: { 'x-empty': '', 'x-full': 'v' }, absent: [] }],
    ['framing that fits the body', { 'Content-Length': '5' }, 'hello', { note: false, sentHeaders: { 'content-length': '5' }, absent: [] }],
  ])('%s: the request arrives whole and curl exits 0', async (_, headers, body, want) => {
    const command = curlCommand({ method: 'POST', url: `http://127.0.0.1:${port}/up?x='1'`, requestHeaders: headers, requestBody: body });
    expect(command.startsWith('# ')).toBe(want.note);
    arrived.length = 0;
    const run = await runBySh(command);
    expect(run).toEqual({ code: 0, err: '' });
    expect(arrived).toHaveLength(1);
    const [got] = arrived;
    expect([got.method, got.body.length, got.body === body]).toEqual(['POST', body.length, true]);
    expect(got.headers).toMatchObject(want.sentHeaders);
    for (const name of want.absent) expect(got.headers).not.toHaveProperty(name);
  }, 40_000);
});
