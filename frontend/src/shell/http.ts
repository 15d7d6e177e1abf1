// The shell's HTTP facility as the interface uses it: a fetch() whose request the program
// carries out, within its allow list, and whose answer streams back. A URL outside the list
// rejects with the program's scope text ("url not allowed on the configured scope: ...").

import { bridgeHeaders } from "./token";

interface Head {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
}

// The head the program sends in X-GL-Head (percent-encoded JSON).
export function decodeHead(value: string | null): Head | null {
  if (!value) return null;
  try {
    return JSON.parse(decodeURIComponent(value)) as Head;
  } catch {
    return null;
  }
}

function headerPairs(init?: HeadersInit): [string, string][] {
  const pairs: [string, string][] = [];
  new Headers(init ?? {}).forEach((value, name) => pairs.push([name, value]));
  return pairs;
}

export async function fetch(input: string | URL | Request, init?: RequestInit): Promise<Response> {
  const request = new Request(input, init);
  const body = ["GET", "HEAD"].includes(request.method) ? undefined : await request.arrayBuffer();
  const descriptor = {
    url: request.url,
    method: request.method,
    headers: headerPairs(request.headers),
  };
  const response = await window.fetch("/__gl/http", {
    method: "POST",
    headers: bridgeHeaders({
      "X-GL-Fetch": JSON.stringify(descriptor),
      "Content-Type": "application/octet-stream",
    }),
    body: body ?? new ArrayBuffer(0),
    signal: init?.signal ?? null,
  });
  const head = decodeHead(response.headers.get("X-GL-Head"));
  if (!head) {
    let text = `HTTP facility failed (${response.status})`;
    try {
      const reply = (await response.json()) as { err?: string };
      if (typeof reply.err === "string") text = reply.err;
    } catch {
      // keep the generic text
    }
    throw text;
  }
  const nullBody = [101, 103, 204, 205, 304].includes(head.status) || request.method === "HEAD";
  const result = new Response(nullBody ? null : response.body, {
    status: head.status,
    statusText: head.statusText,
    headers: head.headers,
  });
  Object.defineProperty(result, "url", { value: head.url });
  return result;
}
