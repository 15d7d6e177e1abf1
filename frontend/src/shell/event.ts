// Events between the program and the windows: listen (with removal), emit to every window, emit
// to one window. Events arrive over one streamed channel per window (NDJSON lines); the program
// delivers to a window only the events it listens to.

import { invoke } from "./bridge";
import { ensureStream, onStreamEvent } from "./stream";

export { dispatchLine, splitLines } from "./stream";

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

// Hands one event of the stream to the listeners of its name.
onStreamEvent((message) => {
  for (const [id, l] of listeners) {
    if (l.event !== message.event) continue;
    try {
      l.handler({ event: l.event, id, payload: message.payload });
    } catch (e) {
      console.error("[events]", e);
    }
  }
});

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
