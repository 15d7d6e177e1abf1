// Events between the program and the windows: listen (with removal), emit to every window, emit
// to one window. Events arrive over one streamed channel per window (NDJSON lines); the program
// delivers to a window only the events it listens to.

import { bridgeHeaders, invoke } from "./bridge";

export interface Event<T> {
  event: string;
  id: number;
  payload: T;
}
export type EventCallback<T> = (event: Event<T>) => void;
export type UnlistenFn = () => void;

interface Listener {
  event: string;
  handler: EventCallback<unknown>;
}

const listeners = new Map<number, Listener>();
let streamStarted = false;
let droppedSoFar = 0;

// Splits a stream's text into whole lines; returns the lines and the unfinished rest.
export function splitLines(buffer: string): { lines: string[]; rest: string } {
  const lines = buffer.split("\n");
  const rest = lines.pop() ?? "";
  return { lines: lines.filter((l) => l !== ""), rest };
}

// Hands one line of the stream to the listeners of its event.
export function dispatchLine(line: string): void {
  let message: { event?: string; payload?: unknown; heartbeat?: { dropped: number } };
  try {
    message = JSON.parse(line);
  } catch {
    console.warn("[events] 无法解析事件行");
    return;
  }
  if (message.heartbeat) {
    if (message.heartbeat.dropped > droppedSoFar) {
      console.warn(`[events] 事件队列已满，丢弃 ${message.heartbeat.dropped - droppedSoFar} 条`);
      droppedSoFar = message.heartbeat.dropped;
    }
    return;
  }
  if (typeof message.event !== "string") return;
  for (const [id, l] of listeners) {
    if (l.event !== message.event) continue;
    try {
      l.handler({ event: message.event, id, payload: message.payload });
    } catch (e) {
      console.error("[events]", e);
    }
  }
}

async function readStream(): Promise<void> {
  const response = await fetch("/__gl/events", { headers: bridgeHeaders() });
  if (!response.ok || !response.body) throw new Error(`event stream refused (${response.status})`);
  const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
  let buffer = "";
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    const { lines, rest } = splitLines(buffer + value);
    buffer = rest;
    for (const line of lines) dispatchLine(line);
  }
}

// One stream per page, reopened after a pause whenever it ends.
function ensureStream(): void {
  if (streamStarted) return;
  streamStarted = true;
  let delay = 250;
  const loop = async () => {
    for (;;) {
      const opened = Date.now();
      try {
        await readStream();
      } catch {
        // The program may be restarting; try again shortly.
      }
      delay = Date.now() - opened > 5000 ? 250 : Math.min(delay * 2, 5000);
      await new Promise((r) => setTimeout(r, delay));
    }
  };
  void loop();
}

export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  ensureStream();
  const id = await invoke<number>("plugin:event|listen", { event });
  listeners.set(id, { event, handler: handler as EventCallback<unknown> });
  return () => {
    if (!listeners.delete(id)) return;
    void invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => undefined);
  };
}

export async function once<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const unlisten = await listen<T>(event, (e) => {
    unlisten();
    handler(e);
  });
  return unlisten;
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload: payload ?? null });
}

export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit_to", { target, event, payload: payload ?? null });
}
