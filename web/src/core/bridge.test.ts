import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge as bridgePort } from "../store/bridgePort";
import { CAPS, DeviceStore } from "../store/deviceStore";
import * as bridge from "./bridge";

// A window carrier as the desktop shell installs it, recording what the page posts.
function installWindowCarrier() {
  const posted: { id: number; cmd: string; args: Record<string, unknown> }[] = [];
  const carrier = { post: (t: string) => posted.push(JSON.parse(t)), receive: null, pending: [] as unknown[] };
  vi.stubGlobal("window", { __vxCarrier: carrier });
  return { posted, carrier };
}

beforeEach(() => bridge.resetBridgeForTests());
afterEach(() => vi.unstubAllGlobals());

describe("without a carrier", () => {
  it("is not in the shell and calls reject as unavailable", async () => {
    vi.stubGlobal("window", {});
    expect(bridge.inShell()).toBe(false);
    await expect(bridge.invoke("machine_name")).rejects.toBe("unavailable");
    const off = await bridge.listen("vx-open", () => {});
    off();
  });
});

describe("window carrier", () => {
  it("sends one message per call and settles each call by its own id", async () => {
    const { posted } = installWindowCarrier();
    expect(bridge.inShell()).toBe(true);
    const a = bridge.invoke("machine_name");
    const b = bridge.invoke("no_such_cmd", { x: 1 });
    expect(posted.map((m) => [m.cmd, m.args])).toEqual([
      ["machine_name", {}],
      ["no_such_cmd", { x: 1 }],
    ]);
    expect(posted[1].id).toBe(posted[0].id + 1);
    // answers in the other order, in one batch, with a stale id mixed in
    bridge.deliver([
      { id: posted[1].id, ok: false, error: "Command no_such_cmd not found" },
      { id: 12345, ok: true, value: "stale" },
      { id: posted[0].id, ok: true, value: "box" },
    ]);
    await expect(a).resolves.toBe("box");
    await expect(b).rejects.toBe("Command no_such_cmd not found");
  });

  it("takes batches the shell delivered before the page script ran", async () => {
    const { carrier } = installWindowCarrier();
    const seen: unknown[] = [];
    await bridge.listen("vx-status", (p) => seen.push(p));
    carrier.pending.push([{ event: "vx-status", payload: 1 }], [{ event: "vx-status", payload: 2 }]);
    expect(bridge.inShell()).toBe(true);
    expect(seen).toEqual([1, 2]);
  });

  it("delivers events in order to every listener of that name until it is removed", async () => {
    installWindowCarrier();
    bridge.inShell();
    const log: string[] = [];
    const offA = await bridge.listen<number>("proxy-status", (p) => log.push(`a${p}`));
    await bridge.listen<number>("proxy-status", (p) => log.push(`b${p}`));
    await bridge.listen("mcp-status", () => {
      throw new Error("a failing listener does not stop the others");
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.deliver([
      { event: "proxy-status", payload: 1 },
      { event: "mcp-status", payload: null },
      { event: "other", payload: 0 },
      { event: "proxy-status", payload: 2 },
    ]);
    offA();
    offA();
    bridge.deliver([{ event: "proxy-status", payload: 3 }]);
    expect(log).toEqual(["a1", "b1", "a2", "b2", "b3"]);
  });

  it("ignores malformed deliveries", () => {
    installWindowCarrier();
    bridge.inShell();
    expect(() => bridge.deliver([null, 7, "x", { id: "1" }])).not.toThrow();
  });

  it("names the shell operations and their arguments", async () => {
    const { posted } = installWindowCarrier();
    void bridge.appVersion();
    void bridge.setWindowTheme("light");
    void bridge.setWindowIcon(new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0xff]));
    void bridge.saveDialog({ defaultPath: "session.json" });
    void bridge.restart();
    expect(posted.map((m) => [m.cmd, m.args])).toEqual([
      ["shell:app_version", {}],
      ["shell:set_theme", { theme: "light" }],
      ["shell:set_icon", { png: "iVBOR/8=" }],
      ["shell:save_dialog", { defaultPath: "session.json" }],
      ["shell:restart", {}],
    ]);
  });

  it("installs an update with its progress events and stops listening when the call settles", async () => {
    const { posted } = installWindowCarrier();
    expect(bridge.updateCheck(20000)).toBeInstanceOf(Promise);
    const seen: bridge.UpdateProgress[] = [];
    const done = bridge.updateInstall((p) => seen.push(p));
    await Promise.resolve();
    await Promise.resolve();
    expect(posted.map((m) => [m.cmd, m.args])).toEqual([
      ["shell:update_check", { timeoutMs: 20000 }],
      ["shell:update_install", {}],
    ]);
    const progress = (payload: unknown) => ({ event: "update-progress", payload });
    bridge.deliver([
      progress({ kind: "Started", contentLength: 10 }),
      progress({ kind: "Progress", chunkLength: 10 }),
      progress({ kind: "Finished" }),
      { id: posted[1].id, ok: false, error: "The download does not match the update's signed hash" },
    ]);
    await expect(done).rejects.toBe("The download does not match the update's signed hash");
    bridge.deliver([progress({ kind: "Progress", chunkLength: 1 })]);
    expect(seen).toEqual([{ kind: "Started", contentLength: 10 }, { kind: "Progress", chunkLength: 10 }, { kind: "Finished" }]);
  });
});

describe("call size", () => {
  // Room is what the limit leaves beside the same call with an empty text.
  it.each<[string, string, number, boolean]>([
    ["ASCII at the limit", "abcdef", 6, true],
    ["ASCII a byte over", "abcdefg", 6, false],
    ["two-byte characters at the limit", "ééé", 6, true],
    ["three-byte characters over in UTF-8 bytes, under in UTF-16 units", "€€a", 6, false],
    ["a surrogate pair as four bytes", "😀é", 6, true],
    ["three-byte characters a byte over a third of the limit in units", "€".repeat(100), 299, false],
    ["three-byte characters at the limit", "€".repeat(100), 300, true],
  ])("%s", async (_, text, room, fits) => {
    const posted: string[] = [];
    vi.stubGlobal("window", { __vxCarrier: { post: (t: string) => posted.push(t), receive: null, pending: [] } });
    void bridge.invoke("write_text_file", { path: "x", text: "" });
    bridge.resetBridgeForTests({ callLimitBytes: posted[0].length + room });
    const call = bridge.invoke("write_text_file", { path: "x", text });
    if (fits) {
      expect(posted).toHaveLength(2);
      expect(JSON.parse(posted[1]).args.text).toBe(text);
    } else {
      // Refused at once: nothing reaches the carrier, and the next call still does.
      expect(posted).toHaveLength(1);
      await expect(call).rejects.toBe("The data is larger than the 256 MB the core accepts in one call");
      void bridge.invoke("write_text_file", { path: "x", text: "" });
      expect(posted).toHaveLength(2);
    }
  });
});

describe("host carrier", () => {
  class FakeSocket {
    static CONNECTING = 0;
    static OPEN = 1;
    static last: FakeSocket;
    readyState = FakeSocket.CONNECTING;
    sent: string[] = [];
    onopen: (() => void) | null = null;
    onmessage: ((ev: { data: unknown }) => void) | null = null;
    onclose: (() => void) | null = null;
    constructor(public url: string) {
      FakeSocket.last = this;
    }
    send(t: string) {
      this.sent.push(t);
    }
  }

  function page(hash: string, stored: string | null = null) {
    const store = new Map<string, string>(stored ? [["vantrix.bridgeToken", stored]] : []);
    const loc = { protocol: "http:", host: "127.0.0.1:4321", pathname: "/", search: "", hash };
    vi.stubGlobal("window", {});
    vi.stubGlobal("location", loc);
    vi.stubGlobal("WebSocket", FakeSocket);
    vi.stubGlobal("sessionStorage", {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => store.set(k, v),
    });
    const replaced: string[] = [];
    vi.stubGlobal("history", { replaceState: (_s: unknown, _t: string, url: string) => replaced.push(url) });
    return { store, replaced };
  }

  it("connects with the token from the address, hides it and keeps it for a reload", () => {
    const { store, replaced } = page("#vx-token=abc%2Bdef&tab=logs");
    expect(bridge.inShell()).toBe(true);
    expect(FakeSocket.last.url).toBe("ws://127.0.0.1:4321/bridge?token=abc%2Bdef");
    expect(replaced).toEqual(["/#tab=logs"]);
    expect(store.get("vantrix.bridgeToken")).toBe("abc+def");

    bridge.resetBridgeForTests();
    page("", "abc+def");
    expect(bridge.inShell()).toBe(true);
    expect(FakeSocket.last.url).toBe("ws://127.0.0.1:4321/bridge?token=abc%2Bdef");
  });

  it("holds calls until the socket opens, answers from batches, and fails waiting calls on close", async () => {
    page("#vx-token=t");
    const first = bridge.invoke("machine_name");
    const ws = FakeSocket.last;
    expect(ws.sent).toEqual([]);
    ws.readyState = FakeSocket.OPEN;
    ws.onopen!();
    const id = JSON.parse(ws.sent[0]).id;
    ws.onmessage!({ data: JSON.stringify([{ id, ok: true, value: "box" }]) });
    await expect(first).resolves.toBe("box");

    const second = bridge.invoke("machine_name");
    ws.onclose!();
    await expect(second).rejects.toBe("unavailable");
  });

  it("is absent without a token or off plain http", () => {
    page("");
    expect(bridge.inShell()).toBe(false);
    bridge.resetBridgeForTests();
    page("#vx-token=t");
    (location as { protocol: string }).protocol = "https:";
    expect(bridge.inShell()).toBe(false);
  });
});

describe("filing a large batch", () => {
  it("files it in slices with other tasks between, every record in order, answers where they stand, and the next batch after it", async () => {
    // A clock that moves on with every look, and slices run only when the test says.
    let clock = 0;
    const tasks: (() => void)[] = [];
    bridge.resetBridgeForTests({ pacing: { now: () => (clock += 0.01), later: (run) => tasks.push(run) } });
    const { posted, carrier } = installWindowCarrier();
    const receive = (b: unknown[]) => (carrier.receive as unknown as (b: unknown) => void)(b);
    const taken = () => posted.filter((m) => (m as unknown as { taken?: boolean }).taken === true).length;
    const frames: (() => void)[] = [];
    const store = new DeviceStore({ port: bridgePort, raf: (cb) => frames.push(cb), storage: null, uuid: () => "dev-1" });
    void store.start();
    await vi.waitFor(() => expect(posted.map((m) => m.cmd)).toContain("start_server"));
    const started = posted.find((m) => m.cmd === "start_server")!;
    receive([{ id: started.id, ok: true, value: { ok: true, text: "", port: 9797 } }]);
    expect(taken()).toBe(1);

    const RECORDS = 20_000;
    const seen: number[] = [];
    await bridge.listen<{ text: string }>("vx-message", (p) => {
      const rec = JSON.parse(p.text);
      if (rec.t === "log") seen.push(Number(rec.msg));
    });
    const call = bridge.invoke("machine_name");
    const callId = posted[posted.length - 1].id;
    let seenWhenAnswered = -1;
    void call.then(() => (seenWhenAnswered = seen.length));
    const message = (rec: object) => ({ event: "vx-message", payload: { conn: "c1", text: JSON.stringify(rec) } });
    const batch: unknown[] = [message({ t: "hello", app: "A", platform: "android", device: "P" })];
    for (let i = 1; i <= RECORDS; i++) {
      batch.push(message({ t: "log", level: "info", msg: String(i) }));
      if (i === RECORDS / 2) batch.push({ id: callId, ok: true, value: "box" });
    }

    receive(batch);
    expect(taken()).toBe(2); // confirmed as its filing begins: the next may come meanwhile
    // The next batch waits, unconfirmed, until this one is filed.
    receive([message({ t: "log", level: "info", msg: String(RECORDS + 1) })]);
    let slices = 1;
    while (tasks.length > 0) {
      expect(taken()).toBe(2);
      await Promise.resolve(); // what the last slice settled runs before the next slice
      tasks.shift()!();
      slices++;
    }
    await call;
    expect(slices).toBeGreaterThan(1);
    expect(taken()).toBe(3);
    expect(seen).toEqual(Array.from({ length: RECORDS + 1 }, (_, i) => i + 1));
    // The answer came in the slice where it stood, not after the whole batch.
    expect(seenWhenAnswered).toBeGreaterThanOrEqual(RECORDS / 2);
    expect(seenWhenAnswered).toBeLessThan(RECORDS);
    for (const f of frames.splice(0)) f();
    const logs = store.logs.map((l) => l.message);
    expect(logs).toHaveLength(CAPS.logs);
    expect(logs).toEqual(Array.from({ length: CAPS.logs }, (_, i) => String(RECORDS + 1 - CAPS.logs + i + 1)));
  });
});
