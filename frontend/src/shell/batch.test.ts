import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BINARY_BATCH_TYPE, batchBody, decodeFrame, FrameReader, invokeBatched } from "./batch";
import { adoptWindowToken, resetBridgeForTests } from "./bridge";
import { resetTokenForTests } from "./token";

type Packed = { kind: 1 | 2; values: number[] };

// A frame as the program writes it, length field included.
function frame(index: number, error: boolean, json: string, packed: Packed[] = []): Uint8Array {
  const text = new TextEncoder().encode(json);
  const data = packed.reduce((n, p) => n + p.values.length * (p.kind === 1 ? 1 : 8), 0);
  const rest = 16 + packed.length * 8 + text.length + data;
  const out = new Uint8Array(4 + rest);
  const view = new DataView(out.buffer);
  view.setUint32(0, rest, true);
  view.setUint32(4, index, true);
  view.setUint8(8, error ? 1 : 0);
  view.setUint32(12, text.length, true);
  view.setUint32(16, packed.length, true);
  let at = 20;
  for (const p of packed) {
    view.setUint8(at, p.kind);
    view.setUint32(at + 4, p.values.length, true);
    at += 8;
  }
  out.set(text, at);
  at += text.length;
  for (const p of packed)
    for (const v of p.values) {
      if (p.kind === 1) view.setUint8(at++, v);
      else {
        view.setFloat64(at, v, true);
        at += 8;
      }
    }
  return out;
}

function body(frames: Uint8Array[], pieceSize: number): ReadableStream<Uint8Array> {
  const all = new Uint8Array(frames.reduce((n, f) => n + f.length, 0));
  let o = 0;
  for (const f of frames) {
    all.set(f, o);
    o += f.length;
  }
  return new ReadableStream({
    start(controller) {
      for (let i = 0; i < all.length; i += pieceSize)
        controller.enqueue(all.slice(i, i + pieceSize));
      controller.close();
    },
  });
}

describe("batch frames", () => {
  it("gives the value JSON.parse makes of the plain answer, packed numbers as typed arrays", () => {
    const f = frame(
      3,
      false,
      '{"name":"s","y":{"\\u0000":0},"b":{"\\u0000":1},"d":{"\\u0000":2}}',
      [
        { kind: 2, values: [0.5, -1e-300, 3] },
        { kind: 1, values: [0, 255, 7] },
        { kind: 2, values: [1, NaN, 2] },
      ],
    );
    const answer = decodeFrame(f.subarray(4));
    expect(answer.index).toBe(3);
    expect(answer.error).toBe(false);
    const value = answer.value as { name: string; y: Float64Array; b: Uint8Array; d: unknown };
    expect(value.name).toBe("s");
    expect(value.y).toBeInstanceOf(Float64Array);
    expect(Array.from(value.y)).toEqual([0.5, -1e-300, 3]);
    expect(value.b).toBeInstanceOf(Uint8Array);
    expect(Array.from(value.b)).toEqual([0, 255, 7]);
    // A list that held null is the plain list again.
    expect(value.d).toEqual([1, null, 2]);
  });

  it.each([
    ["an error text", frame(1, true, '"Lap 3 not found"'), true, "Lap 3 not found"],
    ["a result without packed arrays", frame(0, false, '{"a":[1,2]}'), false, { a: [1, 2] }],
    ["no result", frame(9, false, "null"), false, null],
    // An object that only looks like a marker stays what it is.
    [
      "a marker-like object",
      frame(2, false, '{"m":{"\\u0000":0,"x":1}}', [{ kind: 1, values: [1] }]),
      false,
      { m: { "\u0000": 0, x: 1 } },
    ],
  ])("reads %s", (_name, f, error, value) => {
    const answer = decodeFrame(f.subarray(4));
    expect(answer.error).toBe(error);
    expect(answer.value).toEqual(value);
  });

  it("hands out whole frames whatever the pieces", () => {
    const frames = [frame(0, false, '"a"'), frame(1, false, '"bb"', [{ kind: 2, values: [1, 2] }])];
    const bytes = new Uint8Array([...frames[0]!, ...frames[1]!]);
    for (const size of [1, 3, 5, 64]) {
      const reader = new FrameReader();
      const got: number[] = [];
      for (let i = 0; i < bytes.length; i += size) {
        reader.push(bytes.slice(i, i + size));
        for (let f = reader.next(); f; f = reader.next()) got.push(decodeFrame(f).index);
      }
      expect(got, `pieces of ${size}`).toEqual([0, 1]);
    }
  });
});

describe("invokeBatched", () => {
  const fetchMock = vi.fn();
  beforeEach(() => {
    resetBridgeForTests();
    resetTokenForTests();
    sessionStorage.clear();
    sessionStorage.setItem("gridlune.windowToken", "ab".repeat(32));
    adoptWindowToken();
    vi.stubGlobal("fetch", fetchMock);
    fetchMock.mockReset();
  });
  afterEach(() => vi.unstubAllGlobals());

  it("sends the calls of one turn together and settles each with its own answer", async () => {
    fetchMock.mockResolvedValue(
      new Response(
        body(
          [
            frame(1, true, '"Command nope not found"'),
            frame(0, false, '{"x":{"\\u0000":0}}', [{ kind: 2, values: [1.5, 2.5] }]),
          ],
          7,
        ),
        { status: 200 },
      ),
    );
    const a = invokeBatched<{ x: Float64Array }>(
      "extract_series",
      { varName: "Speed" },
      { packed: true },
    );
    const b = invokeBatched("nope");
    const c = invokeBatched("lost");
    await expect(a).resolves.toEqual({ x: new Float64Array([1.5, 2.5]) });
    await expect(b).rejects.toBe("Command nope not found");
    await expect(c).rejects.toBe("bridge answered 200 without a reply");
    expect(fetchMock).toHaveBeenCalledTimes(1);
    const [url, init] = fetchMock.mock.calls[0]!;
    expect(url).toBe("/__gl/batch");
    expect(init.headers["X-GL-Token"]).toBe("ab".repeat(32));
    expect(JSON.parse(await (init.body as Blob).text())).toEqual({
      calls: [
        { cmd: "extract_series", args: { varName: "Speed" }, packed: true },
        { cmd: "nope", args: {} },
        { cmd: "lost", args: {} },
      ],
    });
  });

  it.each([
    [403, "bridge refused the call: this window has no valid token"],
    [400, "bridge answered 400 without a reply"],
  ])("fails every call of a batch answered %s", async (status, text) => {
    fetchMock.mockResolvedValue(new Response("", { status }));
    const calls = [invokeBatched("a"), invokeBatched("b")];
    for (const call of calls) await expect(call).rejects.toBe(text);
  });

  // What the program makes of a body: the JSON text, with each buffer of a binary body put back
  // as its array of numbers.
  async function requestText(body: Blob): Promise<string> {
    if (body.type === "application/json") return body.text();
    expect(body.type).toBe(BINARY_BATCH_TYPE);
    const bytes = new Uint8Array(await body.arrayBuffer());
    const view = new DataView(bytes.buffer);
    const jsonLength = view.getUint32(0, true);
    const text = new TextDecoder().decode(bytes.subarray(4, 4 + jsonLength));
    const buffers: number[][] = [];
    for (let at = 4 + jsonLength; at < bytes.length;) {
      const n = view.getUint32(at, true);
      buffers.push(Array.from(bytes.subarray(at + 4, at + 4 + n)));
      at += 4 + n;
    }
    return text.replace(/\{"\\u0000":(\d+)\}/g, (_m, i: string) => JSON.stringify(buffers[+i]));
  }

  it("sends byte buffers as bytes, read as their numbers", async () => {
    const calls = [
      {
        cmd: "analyze_bytes",
        args: { bytes: new Uint8Array([0, 255, 7]), key: "mem:é" },
        packed: false,
      },
      { cmd: "b", args: { skip: undefined, one: new Uint8Array([]), n: 1 }, packed: true },
      { cmd: "c", args: { a: [1] }, packed: false },
    ];
    const body = batchBody(calls);
    expect(body.type).toBe(BINARY_BATCH_TYPE);
    expect(JSON.parse(await requestText(body))).toEqual({
      calls: [
        { cmd: "analyze_bytes", args: { bytes: [0, 255, 7], key: "mem:é" } },
        { cmd: "b", args: { one: [], n: 1 }, packed: true },
        { cmd: "c", args: { a: [1] } },
      ],
    });
  });

  it.each([
    ["no buffer", { key: "k" }, "application/json"],
    [
      "an argument holding the placeholder's key",
      { k: { "\u0000": 0 }, b: new Uint8Array([3]) },
      "application/json",
    ],
  ])("sends the calls as text with %s", async (_name, args, type) => {
    const body = batchBody([{ cmd: "a", args, packed: false }]);
    expect(body.type).toBe(type);
    const plain = Object.fromEntries(
      Object.entries(args).map(([k, v]) => [k, v instanceof Uint8Array ? Array.from(v) : v]),
    );
    expect(JSON.parse(await body.text())).toEqual({ calls: [{ cmd: "a", args: plain }] });
  });
});
