// Command calls that travel together: every call made through invokeBatched in one turn of the
// page's thread goes to the program in one exchange (POST /__gl/batch), and the answers come
// back as frames as each command finishes. A page that asks for dozens of large answers at once
// then neither queues them behind the browser's few connections per host nor, for a call that
// asks for its answer packed, parses long arrays of numbers out of JSON text: those arrive as
// binary and are read straight into typed arrays (see decodeFrame). The commands and their
// arguments are the same as with invoke.
//
// Frame (little-endian): u32 length of the rest; u32 index of the call; u8 0 = result, 1 =
// error text, three zero bytes; u32 length of the JSON text; u32 number of packed arrays; per
// packed array u8 kind (1 bytes, 2 float64), three zero bytes, u32 count; the JSON text, where a
// packed array stands as {"\u0000": i}; the packed arrays' elements.

import { argsJsonParts, type InvokeArgs } from "./bridge";
import { bridgeHeaders } from "./token";

export interface BatchOptions {
  // Long arrays of numbers in the answer travel as binary.
  packed?: boolean;
}

interface Waiting {
  cmd: string;
  args: InvokeArgs;
  packed: boolean;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

const MARK = "\u0000";
const KIND_BYTES = 1;
const KIND_FLOAT64 = 2;
const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

let queue: Waiting[] = [];

// Calls a command like invoke, together with the other calls of this turn.
export function invokeBatched<T>(
  cmd: string,
  args: InvokeArgs = {},
  options: BatchOptions = {},
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    if (queue.length === 0) queueMicrotask(flush);
    queue.push({
      cmd,
      args,
      packed: options.packed ?? false,
      resolve: resolve as (v: unknown) => void,
      reject,
    });
  });
}

function flush(): void {
  const calls = queue;
  queue = [];
  if (calls.length > 0) void send(calls);
}

export const BINARY_BATCH_TYPE = "application/x-gridlune-batch";
const PLACEHOLDER = '{"\\u0000":';

type Call = Pick<Waiting, "cmd" | "args" | "packed">;

// {"calls":[{"cmd":…,"args":…,"packed":…},…]}. Byte buffers (a member of a call's arguments
// that is a Uint8Array) go as bytes after the JSON text (BINARY_BATCH_TYPE): u32 length of the
// text, the text with each buffer standing as {"\u0000": i}, then per buffer a u32 length and
// its bytes. The program hands each buffer to its command as the bytes they are; neither side
// writes them out as numbers (four characters a byte) or reads them back. Arguments that
// themselves hold such an object go as text.
export function batchBody(calls: readonly Call[]): Blob {
  const buffers: Uint8Array[] = [];
  let text = '{"calls":[';
  calls.forEach((c, i) => {
    text += `${i > 0 ? "," : ""}{"cmd":${JSON.stringify(c.cmd)},"args":${argsWithPlaceholders(c.args, buffers)}`;
    text += c.packed ? ',"packed":true}' : "}";
  });
  text += "]}";
  if (buffers.length === 0) return new Blob([text], { type: "application/json" });
  if (text.split(PLACEHOLDER).length - 1 !== buffers.length) return textBatchBody(calls);
  const json = new TextEncoder().encode(text);
  const length = (n: number) => {
    const b = new Uint8Array(4);
    new DataView(b.buffer).setUint32(0, n, true);
    return b;
  };
  const parts: BlobPart[] = [length(json.length), json];
  for (const b of buffers) parts.push(length(b.length), b as Uint8Array<ArrayBuffer>);
  return new Blob(parts, { type: BINARY_BATCH_TYPE });
}

function argsWithPlaceholders(args: InvokeArgs, buffers: Uint8Array[]): string {
  if (!Object.values(args).some((v) => v instanceof Uint8Array)) return JSON.stringify(args);
  let text = "{";
  let first = true;
  for (const [key, value] of Object.entries(args)) {
    const json =
      value instanceof Uint8Array
        ? `${PLACEHOLDER}${buffers.push(value) - 1}}`
        : (JSON.stringify(value) as string | undefined);
    if (json === undefined) continue; // as JSON.stringify leaves out an undefined member
    text += `${first ? "" : ","}${JSON.stringify(key)}:${json}`;
    first = false;
  }
  return `${text}}`;
}

// The whole request as JSON text, byte buffers written as their numbers.
function textBatchBody(calls: readonly Call[]): Blob {
  const parts: BlobPart[] = ['{"calls":['];
  calls.forEach((c, i) => {
    parts.push(`${i > 0 ? "," : ""}{"cmd":${JSON.stringify(c.cmd)},"args":`);
    const pieces = argsJsonParts(c.args);
    if (pieces) parts.push(...pieces);
    else parts.push(JSON.stringify(c.args));
    parts.push(c.packed ? ',"packed":true}' : "}");
  });
  parts.push("]}");
  return new Blob(parts, { type: "application/json" });
}

async function send(calls: Waiting[]): Promise<void> {
  const failAll = (reason: string) => {
    for (const c of calls) c.reject(reason);
  };
  let response: Response;
  try {
    const body = batchBody(calls);
    response = await fetch("/__gl/batch", {
      method: "POST",
      headers: bridgeHeaders({ "Content-Type": body.type }),
      body,
    });
  } catch (e) {
    return failAll(`bridge unreachable: ${String(e)}`);
  }
  if (response.status === 403)
    return failAll("bridge refused the call: this window has no valid token");
  if (!response.ok || !response.body)
    return failAll(`bridge answered ${response.status} without a reply`);
  const answered = new Array<boolean>(calls.length).fill(false);
  const frames = new FrameReader();
  const reader = response.body.getReader();
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      frames.push(value);
      for (let frame = frames.next(); frame; frame = frames.next()) {
        const answer = decodeFrame(frame);
        const call = calls[answer.index];
        if (!call || answered[answer.index]) continue;
        answered[answer.index] = true;
        if (answer.error) call.reject(answer.value);
        else call.resolve(answer.value);
      }
    }
  } catch (e) {
    calls.forEach((c, i) => !answered[i] && c.reject(`bridge unreachable: ${String(e)}`));
    return;
  }
  calls.forEach(
    (c, i) => !answered[i] && c.reject(`bridge answered ${response.status} without a reply`),
  );
}

// The stream's pieces, handed out as whole frames (without their length field).
export class FrameReader {
  private pieces: Uint8Array[] = [];
  private size = 0;

  push(piece: Uint8Array): void {
    if (piece.length === 0) return;
    this.pieces.push(piece);
    this.size += piece.length;
  }

  next(): Uint8Array | null {
    if (this.size < 4) return null;
    const head = this.peek(4);
    const length = (head[0]! | (head[1]! << 8) | (head[2]! << 16) | (head[3]! << 24)) >>> 0;
    if (this.size < 4 + length) return null;
    this.take(4);
    return this.take(length);
  }

  private peek(n: number): Uint8Array {
    const first = this.pieces[0]!;
    if (first.length >= n) return first.subarray(0, n);
    const out = new Uint8Array(n);
    let o = 0;
    for (const p of this.pieces) {
      const k = Math.min(p.length, n - o);
      out.set(p.subarray(0, k), o);
      o += k;
      if (o === n) break;
    }
    return out;
  }

  private take(n: number): Uint8Array {
    this.size -= n;
    const first = this.pieces[0]!;
    if (first.length >= n) {
      if (first.length === n) this.pieces.shift();
      else this.pieces[0] = first.subarray(n);
      return first.subarray(0, n);
    }
    const out = new Uint8Array(n);
    let o = 0;
    while (o < n) {
      const p = this.pieces[0]!;
      const k = Math.min(p.length, n - o);
      out.set(p.subarray(0, k), o);
      o += k;
      if (k === p.length) this.pieces.shift();
      else this.pieces[0] = p.subarray(k);
    }
    return out;
  }
}

const decoder = new TextDecoder();

// One answer: the call's index, whether it failed, and its value (the error text when it did).
// The value is the one JSON.parse makes of the plain answer, except that a packed array of bytes
// is a Uint8Array and a packed array of other numbers a Float64Array; one that held null (NaN
// here) is a plain array with its nulls, so a Float64Array never holds NaN.
export function decodeFrame(frame: Uint8Array): { index: number; error: boolean; value: unknown } {
  const view = new DataView(frame.buffer, frame.byteOffset, frame.byteLength);
  const index = view.getUint32(0, true);
  const error = view.getUint8(4) !== 0;
  const jsonLength = view.getUint32(8, true);
  const count = view.getUint32(12, true);
  let at = 16;
  const table: { kind: number; n: number }[] = [];
  for (let i = 0; i < count; i++, at += 8)
    table.push({ kind: view.getUint8(at), n: view.getUint32(at + 4, true) });
  const json = decoder.decode(frame.subarray(at, at + jsonLength));
  at += jsonLength;
  if (count === 0) return { index, error, value: JSON.parse(json) };
  const start = frame.byteOffset;
  const arrays = table.map(({ kind, n }): Uint8Array | Float64Array | (number | null)[] => {
    if (kind === KIND_BYTES) {
      const bytes = frame.slice(at, at + n);
      at += n;
      return bytes;
    }
    if (kind !== KIND_FLOAT64) throw new Error(`unknown packed kind ${kind}`);
    // A copy of its own: aligned, and the frame's buffer is not kept alive by it.
    const values = LITTLE_ENDIAN
      ? new Float64Array(frame.buffer.slice(start + at, start + at + n * 8))
      : Float64Array.from({ length: n }, (_, i) => view.getFloat64(at + i * 8, true));
    at += n * 8;
    for (let i = 0; i < n; i++) {
      if (Number.isNaN(values[i]!)) return Array.from(values, (v) => (Number.isNaN(v) ? null : v));
    }
    return values;
  });
  const value: unknown = JSON.parse(json, (_key, v: unknown) => {
    if (v !== null && typeof v === "object" && !Array.isArray(v)) {
      const slot = (v as Record<string, unknown>)[MARK];
      if (typeof slot === "number" && Object.keys(v).length === 1) return arrays[slot];
    }
    return v;
  });
  return { index, error, value };
}
