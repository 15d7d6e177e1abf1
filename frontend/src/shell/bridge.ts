// The page's side of the interface bridge: its window token, and the one request that calls a
// command of the program (or of the shell's facilities) over the loopback server.
//
// The token arrives in the launch address's fragment (#gl=TOKEN, the native window injects it
// instead). It is taken out of the address before the router reads it, kept for this tab's
// lifetime in session storage (so a reload keeps working), and sent only in a request header;
// it never goes into a URL, a cookie or local storage.

const TOKEN_KEY = "gridlune.windowToken";
const TOKEN_HEADER = "X-GL-Token";

declare global {
  interface Window {
    // Set at document start by the native window of the desktop shell.
    __GRIDLUNE_WINDOW__?: { token: string };
  }
}

let token: string | null = null;
let labelPromise: Promise<string> | null = null;

// Splits "gl=TOKEN" out of a fragment: the token and the fragment without it.
export function splitFragmentToken(hash: string): { token: string | null; rest: string } {
  const body = hash.startsWith("#") ? hash.slice(1) : hash;
  if (body === "") return { token: null, rest: "" };
  const parts = body.split("&");
  let found: string | null = null;
  const kept: string[] = [];
  for (const part of parts) {
    if (part.startsWith("gl=") && /^[0-9a-f]{64}$/.test(part.slice(3))) found = part.slice(3);
    else kept.push(part);
  }
  const rest = kept.join("&");
  return { token: found, rest: rest === "" ? "" : `#${rest}` };
}

// Takes the window's token from wherever the launch put it; call once, before routing.
export function adoptWindowToken(): string | null {
  const injected = window.__GRIDLUNE_WINDOW__?.token;
  if (injected) {
    token = injected;
    return token;
  }
  const { token: fromFragment, rest } = splitFragmentToken(window.location.hash);
  if (fromFragment) {
    token = fromFragment;
    try {
      sessionStorage.setItem(TOKEN_KEY, fromFragment);
    } catch {
      // Without session storage the token lives in memory only; a reload then needs the launch
      // address again.
    }
    window.history.replaceState(
      window.history.state,
      "",
      window.location.pathname + window.location.search + rest,
    );
    return token;
  }
  try {
    token = sessionStorage.getItem(TOKEN_KEY);
  } catch {
    token = null;
  }
  return token;
}

export function windowToken(): string | null {
  if (token === null) adoptWindowToken();
  return token;
}

export function bridgeHeaders(extra?: Record<string, string>): Record<string, string> {
  const t = windowToken();
  return { ...(extra ?? {}), ...(t ? { [TOKEN_HEADER]: t } : {}) };
}

export type InvokeArgs = Record<string, unknown>;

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
  let body: { ok?: unknown; err?: unknown };
  try {
    body = await response.json();
  } catch {
    throw `bridge answered ${response.status} without a reply`;
  }
  if ("err" in body) throw typeof body.err === "string" ? body.err : JSON.stringify(body.err);
  return body.ok as T;
}

// The label of this window, as the program knows it from the token.
export function currentWindowLabel(): Promise<string> {
  labelPromise ??= fetch("/__gl/window", { headers: bridgeHeaders() }).then(async (r) => {
    if (!r.ok) throw `bridge refused the call: this window has no valid token`;
    const body = (await r.json()) as { label: string };
    return body.label;
  });
  return labelPromise;
}

// For tests.
export function resetBridgeForTests(): void {
  token = null;
  labelPromise = null;
}
