// The one request that calls a command of the program (or of the shell's facilities) over the
// loopback server. A command that takes longer than a moment is answered as pending and its
// answer arrives on the window's stream, so no call holds a connection for long.

import { awaitReply } from "./stream";
import { bridgeHeaders } from "./token";

export { adoptWindowToken, bridgeHeaders, splitFragmentToken, windowToken } from "./token";

export type InvokeArgs = Record<string, unknown>;

let labelPromise: Promise<string> | null = null;

// The JSON text of a byte array ("[0,255,7]") written as ASCII straight from the bytes. A lap's
// bytes are near a megabyte: turning them into an array of numbers and that into text costs the
// page's thread about a second per lap; this costs milliseconds, and the program receives the
// same array of numbers.
export function byteArrayJson(bytes: Uint8Array): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(bytes.length * 4 + 2);
  let o = 0;
  out[o++] = 0x5b; // [
  for (let i = 0; i < bytes.length; i++) {
    if (i > 0) out[o++] = 0x2c; // ,
    const b = bytes[i]!;
    if (b >= 100) {
      out[o++] = 0x30 + ((b / 100) | 0);
      out[o++] = 0x30 + (((b / 10) | 0) % 10);
    } else if (b >= 10) out[o++] = 0x30 + ((b / 10) | 0);
    out[o++] = 0x30 + (b % 10);
  }
  out[o++] = 0x5d; // ]
  return out.subarray(0, o);
}

// The JSON text of an argument object as pieces: text, and for each byte buffer among the
// values the ASCII of its array of numbers; null when no value is a byte buffer.
export function argsJsonParts(args: InvokeArgs): (string | Uint8Array<ArrayBuffer>)[] | null {
  const entries = Object.entries(args);
  if (!entries.some(([, v]) => v instanceof Uint8Array)) return null;
  const parts: (string | Uint8Array<ArrayBuffer>)[] = [];
  let text = "{";
  let first = true;
  for (const [key, value] of entries) {
    const json = value instanceof Uint8Array ? null : JSON.stringify(value);
    if (json === undefined) continue; // as JSON.stringify leaves out an undefined member
    text += `${first ? "" : ","}${JSON.stringify(key)}:`;
    first = false;
    if (json !== null) {
      text += json;
      continue;
    }
    parts.push(text, byteArrayJson(value as Uint8Array));
    text = "";
  }
  parts.push(`${text}}`);
  return parts;
}

// The request body {"cmd":…,"args":{…}}: text, or, when an argument is a byte buffer, the pieces
// of the same JSON text with that argument written as its array of numbers.
export function invokeBody(cmd: string, args: InvokeArgs): string | Blob {
  const parts = argsJsonParts(args);
  if (!parts) return JSON.stringify({ cmd, args });
  return new Blob([`{"cmd":${JSON.stringify(cmd)},"args":`, ...parts, "}"], {
    type: "application/json",
  });
}

// Calls a command. Resolves with its result; rejects with its error text (a string), as the
// program's commands and the shell's facilities answer it. A Uint8Array argument is sent as the
// JSON array of its numbers.
export async function invoke<T>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  let response: Response;
  try {
    response = await fetch("/__gl/invoke", {
      method: "POST",
      headers: bridgeHeaders({ "Content-Type": "application/json" }),
      body: invokeBody(cmd, args),
    });
  } catch (e) {
    throw `bridge unreachable: ${String(e)}`;
  }
  if (response.status === 403) throw "bridge refused the call: this window has no valid token";
  let body: { ok?: unknown; err?: unknown; pending?: string };
  try {
    body = await response.json();
  } catch {
    throw `bridge answered ${response.status} without a reply`;
  }
  if (typeof body.pending === "string") return awaitReply<T>(body.pending);
  if ("err" in body) throw typeof body.err === "string" ? body.err : JSON.stringify(body.err);
  return body.ok as T;
}

// The label of this window, as the program knows it from the token.
export function currentWindowLabel(): Promise<string> {
  labelPromise ??= fetch("/__gl/window", { headers: bridgeHeaders() }).then(async (r) => {
    if (!r.ok) throw "bridge refused the call: this window has no valid token";
    const body = (await r.json()) as { label: string };
    return body.label;
  });
  return labelPromise;
}

// For tests.
export function resetBridgeForTests(): void {
  labelPromise = null;
}
