// The one request that calls a command of the program (or of the shell's facilities) over the
// loopback server. A command that takes longer than a moment is answered as pending and its
// answer arrives on the window's stream, so no call holds a connection for long.

import { awaitReply } from "./stream";
import { bridgeHeaders } from "./token";

export { adoptWindowToken, bridgeHeaders, splitFragmentToken, windowToken } from "./token";

export type InvokeArgs = Record<string, unknown>;

let labelPromise: Promise<string> | null = null;

// Calls a command. Resolves with its result; rejects with its error text (a string), as the
// program's commands and the shell's facilities answer it.
export async function invoke<T>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  let response: Response;
  try {
    response = await fetch("/__gl/invoke", {
      method: "POST",
      headers: bridgeHeaders({ "Content-Type": "application/json" }),
      body: JSON.stringify({ cmd, args }),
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
