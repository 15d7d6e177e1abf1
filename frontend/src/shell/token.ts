// The window's token: the secret that names this window to the program.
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

// For tests.
export function resetTokenForTests(): void {
  token = null;
}
