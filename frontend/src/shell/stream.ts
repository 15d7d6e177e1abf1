// The window's one streamed channel from the program (NDJSON lines): the events it listens to,
// and the late answers of its commands ({"reply":"id",...}).

import { bridgeHeaders } from "./token";

type LineHandler = (message: StreamMessage) => void;

export interface StreamMessage {
  event?: string;
  payload?: unknown;
  reply?: string;
  ok?: unknown;
  err?: unknown;
  heartbeat?: { dropped: number };
}

interface Waiting {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

let eventHandler: LineHandler = () => undefined;
const waitingReplies = new Map<string, Waiting>();
let started = false;
let droppedSoFar = 0;

export function onStreamEvent(handler: LineHandler): void {
  eventHandler = handler;
}

// Splits a stream's text into whole lines; returns the lines and the unfinished rest.
export function splitLines(buffer: string): { lines: string[]; rest: string } {
  const lines = buffer.split("\n");
  const rest = lines.pop() ?? "";
  return { lines: lines.filter((l) => l !== ""), rest };
}

export function dispatchLine(line: string): void {
  let message: StreamMessage;
  try {
    message = JSON.parse(line);
  } catch {
    console.warn("[events] 无法解析事件行");
    return;
  }
  if (typeof message.reply === "string") {
    const waiting = waitingReplies.get(message.reply);
    if (!waiting) return;
    waitingReplies.delete(message.reply);
    if ("err" in message)
      waiting.reject(typeof message.err === "string" ? message.err : JSON.stringify(message.err));
    else waiting.resolve(message.ok);
    return;
  }
  if (message.heartbeat) {
    if (message.heartbeat.dropped > droppedSoFar) {
      console.warn(`[events] 事件队列已满，丢弃 ${message.heartbeat.dropped - droppedSoFar} 条`);
      droppedSoFar = message.heartbeat.dropped;
    }
    return;
  }
  if (typeof message.event === "string") eventHandler(message);
}

// The answer of a command the program answered as pending.
export function awaitReply<T>(id: string): Promise<T> {
  ensureStream();
  return new Promise<T>((resolve, reject) => {
    waitingReplies.set(id, { resolve: resolve as (v: unknown) => void, reject });
  });
}

async function readStream(): Promise<void> {
  const response = await fetch("/__gl/events", { headers: bridgeHeaders() });
  if (!response.ok || !response.body) throw new Error(`event stream refused (${response.status})`);
  const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
  // A late answer can be megabytes on one line: its pieces are only gathered until the piece
  // that ends it arrives, rather than split again with every piece.
  let buffer = "";
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    const end = value.lastIndexOf("\n");
    if (end < 0) {
      buffer += value;
      continue;
    }
    const { lines } = splitLines(buffer + value.slice(0, end + 1));
    buffer = value.slice(end + 1);
    for (const line of lines) dispatchLine(line);
  }
}

// One stream per page, reopened after a pause whenever it ends.
export function ensureStream(): void {
  if (started) return;
  started = true;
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
