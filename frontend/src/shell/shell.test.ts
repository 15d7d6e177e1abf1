import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  adoptWindowToken,
  invoke,
  invokeBody,
  resetBridgeForTests,
  splitFragmentToken,
} from "./bridge";
import { resetTokenForTests } from "./token";
import { dispatchLine, listen, splitLines } from "./event";
import { decodeHead, fetch as shellFetch } from "./http";

const TOKEN = "ab".repeat(32);

describe("window token", () => {
  beforeEach(() => {
    resetBridgeForTests();
    resetTokenForTests();
    sessionStorage.clear();
  });

  it.each([
    ["", null, ""],
    [`#gl=${TOKEN}`, TOKEN, ""],
    [`#/logs&gl=${TOKEN}`, TOKEN, "#/logs"],
    [`#gl=${TOKEN}&x=1`, TOKEN, "#x=1"],
    ["#gl=short", null, "#gl=short"],
    [`#gl=${TOKEN.toUpperCase()}`, null, `#gl=${TOKEN.toUpperCase()}`],
  ])("splits %s", (hash, token, rest) => {
    expect(splitFragmentToken(hash)).toEqual({ token, rest });
  });

  it("takes the token out of the address and keeps it for the tab only", () => {
    window.history.replaceState(null, "", `/analysis?x=1#gl=${TOKEN}`);
    expect(adoptWindowToken()).toBe(TOKEN);
    expect(window.location.hash).toBe("");
    expect(window.location.pathname + window.location.search).toBe("/analysis?x=1");
    expect(sessionStorage.getItem("gridlune.windowToken")).toBe(TOKEN);
    expect(JSON.stringify(localStorage)).not.toContain(TOKEN);
    expect(document.cookie).not.toContain(TOKEN);
    // After a reload the address has no token; the tab still knows it.
    resetBridgeForTests();
    resetTokenForTests();
    expect(adoptWindowToken()).toBe(TOKEN);
  });
});

describe("invoke", () => {
  const realFetch = globalThis.fetch;
  beforeEach(() => {
    resetBridgeForTests();
    resetTokenForTests();
    sessionStorage.setItem("gridlune.windowToken", TOKEN);
  });
  afterEach(() => {
    globalThis.fetch = realFetch;
  });

  function answer(status: number, body: unknown) {
    const spy = vi.fn(async () => new Response(JSON.stringify(body), { status }));
    globalThis.fetch = spy as unknown as typeof fetch;
    return spy;
  }

  it("sends the command with the window's token and resolves with its result", async () => {
    const spy = answer(200, { ok: [1, 2] });
    await expect(invoke("get_channel_options", { a: 1 })).resolves.toEqual([1, 2]);
    const [url, init] = spy.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("/__gl/invoke");
    expect((init.headers as Record<string, string>)["X-GL-Token"]).toBe(TOKEN);
    expect(JSON.parse(init.body as string)).toEqual({ cmd: "get_channel_options", args: { a: 1 } });
  });

  it("sends a byte buffer as the JSON array of its numbers", async () => {
    const spy = answer(200, { ok: null });
    const bytes = Uint8Array.from({ length: 256 }, (_, i) => i);
    await invoke("analyze_bytes", { bytes, key: "mem:ab" });
    const [, init] = spy.mock.calls[0] as unknown as [string, RequestInit];
    expect(init.body).toBeInstanceOf(Blob);
    expect(JSON.parse(await (init.body as Blob).text())).toEqual({
      cmd: "analyze_bytes",
      args: { bytes: Array.from(bytes), key: "mem:ab" },
    });
  });

  it("sends the text JSON.stringify would around byte buffers", async () => {
    const cases: [string, Record<string, unknown>][] = [
      ["empty buffer", { bytes: new Uint8Array(0) }],
      ["buffer between others", { a: 'x"y', bytes: new Uint8Array([9, 10, 99, 100]), b: [1] }],
      ["undefined left out", { skip: undefined, bytes: new Uint8Array([1]), last: null }],
      ["two buffers", { one: new Uint8Array([200]), two: new Uint8Array([0, 5]) }],
    ];
    for (const [name, args] of cases) {
      const body = invokeBody("c", args) as Blob;
      const plain = Object.fromEntries(
        Object.entries(args).map(([k, v]) => [k, v instanceof Uint8Array ? Array.from(v) : v]),
      );
      expect(await body.text(), name).toBe(JSON.stringify({ cmd: "c", args: plain }));
    }
    expect(invokeBody("c", { a: 1 })).toBe('{"cmd":"c","args":{"a":1}}');
  });

  it.each([
    [
      200,
      { err: "Command plugin:app|version not allowed by ACL" },
      "Command plugin:app|version not allowed by ACL",
    ],
    [200, { ok: null }, null],
    [403, "", "bridge refused the call: this window has no valid token"],
  ])("answers %s %j", async (status, body, expected) => {
    answer(status, body);
    const outcome = await invoke("x").then(
      (v) => v,
      (e) => e,
    );
    expect(outcome).toEqual(expected);
  });
});

describe("late answers", () => {
  it("waits for a pending call's answer on the stream", async () => {
    const realFetch = globalThis.fetch;
    let next = 7;
    globalThis.fetch = vi.fn(async (url: string) => {
      if (url === "/__gl/events") return new Response(new ReadableStream({ start() {} }));
      return new Response(JSON.stringify({ pending: String(next++) }));
    }) as unknown as typeof fetch;
    const answered = invoke<number>("ibt_upload_batch", { sourceMd5: "x" });
    const failed = invoke<number>("convert_ibt");
    await new Promise((r) => setTimeout(r, 0));
    dispatchLine('{"reply":"7","ok":5}');
    await expect(answered).resolves.toBe(5);
    dispatchLine('{"reply":"8","err":"IBT 服务未初始化"}');
    await expect(failed).rejects.toBe("IBT 服务未初始化");
    globalThis.fetch = realFetch;
  });
});

describe("event stream", () => {
  it("keeps an unfinished line for the next chunk", () => {
    expect(splitLines('{"a":1}\n{"b"')).toEqual({ lines: ['{"a":1}'], rest: '{"b"' });
    expect(splitLines("\n\n")).toEqual({ lines: [], rest: "" });
  });

  it("hands each event to the listeners of its name", async () => {
    const realFetch = globalThis.fetch;
    let nextId = 1;
    globalThis.fetch = vi.fn(async (url: string) => {
      if (url === "/__gl/events") return new Response(new ReadableStream({ start() {} }));
      return new Response(JSON.stringify({ ok: nextId++ }));
    }) as unknown as typeof fetch;
    const seen: unknown[] = [];
    const unlisten = await listen<{ type: string }>("ibt://event", (e) => seen.push(e.payload));
    dispatchLine('{"event":"ibt://event","payload":{"type":"ready"}}');
    dispatchLine('{"event":"iracing://status","payload":{"connected":true}}');
    dispatchLine('{"heartbeat":{"dropped":0}}');
    dispatchLine("not json");
    unlisten();
    dispatchLine('{"event":"ibt://event","payload":{"type":"late"}}');
    expect(seen).toEqual([{ type: "ready" }]);
    globalThis.fetch = realFetch;
  });
});

describe("http facility", () => {
  it("decodes the head the program sends", () => {
    const head = { status: 201, statusText: "Created", url: "https://x/", headers: [["a", "é"]] };
    expect(decodeHead(encodeURIComponent(JSON.stringify(head)))).toEqual(head);
    expect(decodeHead(null)).toBeNull();
    expect(decodeHead("%E0%A4%A")).toBeNull();
  });

  it("rejects with the program's scope text", async () => {
    const realFetch = globalThis.fetch;
    globalThis.fetch = vi.fn(
      async () =>
        new Response(
          JSON.stringify({
            err: "url not allowed on the configured scope: http://127.0.0.1:8787/",
          }),
          { status: 502 },
        ),
    ) as unknown as typeof fetch;
    await expect(shellFetch("http://127.0.0.1:8787/")).rejects.toBe(
      "url not allowed on the configured scope: http://127.0.0.1:8787/",
    );
    globalThis.fetch = realFetch;
  });
});
