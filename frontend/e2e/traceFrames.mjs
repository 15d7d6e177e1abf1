// Reads the frames that pointer moves produced out of a Chrome performance trace (the events of
// CDP Tracing, "devtools.timeline" and "toplevel" categories among them).
//
// A move's frame is the renderer's first main frame that starts with or after the move's
// dispatch and runs animation frame callbacks (the page publishes the hover in one): its work is
// every main-thread task from the one dispatching the move to the end of that frame's commit to
// the compositor. Chrome hands continuous pointer moves to the page at the start of a frame, so
// the dispatch and the frame are mostly one task.

// The parts of a frame, by the trace event that holds each, outermost first.
const PARTS = [
  ["input", "WidgetBaseInputHandler::OnHandleInputEvent"],
  ["animation frame", "FireAnimationFrame"],
  ["style", "UpdateLayoutTree"],
  ["layout", "Layout"],
  ["pre-paint", "PrePaint"],
  ["paint", "Blink.Paint.UpdateTime"],
  ["layerize", "Layerize"],
  ["commit", "Commit"],
];

const TOP_TASK = new Set(["ThreadControllerImpl::RunTask", "RunTask"]);

function mainThreadOf(events) {
  const move = events.find(
    (e) => e.name === "EventDispatch" && e.args?.data?.type === "mousemove" && e.ph === "X",
  );
  return move ? { pid: move.pid, tid: move.tid } : null;
}

// Complete events of one thread, ordered by start (an enclosing event before what it holds).
function sliceEvents(events, { pid, tid }) {
  return events
    .filter((e) => e.pid === pid && e.tid === tid && e.ph === "X" && typeof e.dur === "number")
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
}

// The outermost events of a thread: tasks, not the calls they hold.
function topLevel(slices) {
  const out = [];
  let end = -Infinity;
  for (const e of slices) {
    if (e.ts >= end) {
      out.push(e);
      end = e.ts + e.dur;
    }
  }
  return out;
}

const within = (outer, e) => e.ts >= outer.ts && e.ts + e.dur <= outer.ts + outer.dur;

// One entry per dispatched mousemove with a frame after it: { work, span, parts }, in ms.
// `work` is the main thread's busy time from the dispatching task's start to the commit's end,
// `span` that interval's length; `parts` the time of each frame phase (PARTS) and "script"
// (script run at the top of the input handling and the animation frame callbacks).
export function hoverFrames(events) {
  const thread = mainThreadOf(events);
  if (!thread) return [];
  const slices = sliceEvents(events, thread);
  const tasks = topLevel(slices);
  const frames = slices.filter((e) => e.name === "ProxyMain::BeginMainFrame");
  const moves = slices.filter(
    (e) => e.name === "EventDispatch" && e.args?.data?.type === "mousemove",
  );
  const result = [];
  for (const move of moves) {
    const task = tasks.find((t) => within(t, move)) ?? move;
    const frame = frames.find(
      (f) =>
        f.ts + f.dur >= move.ts &&
        slices.some((e) => e.name === "FireAnimationFrame" && within(f, e) && e.ts > move.ts),
    );
    if (!frame) continue;
    const commit = slices.find((e) => e.name === "Commit" && within(frame, e));
    const end = commit ? commit.ts + commit.dur : frame.ts + frame.dur;
    const start = Math.min(task.ts, frame.ts);
    let work = 0;
    for (const t of tasks) {
      const a = Math.max(t.ts, start);
      const b = Math.min(t.ts + t.dur, end);
      if (b > a && (TOP_TASK.has(t.name) || t === task)) work += b - a;
    }
    const parts = {};
    const inFrame = slices.filter(
      (e) => e.ts >= start && e.ts + e.dur <= end && (within(frame, e) || within(task, e)),
    );
    for (const [label, name] of PARTS) {
      let sum = 0;
      let until = -Infinity;
      for (const e of inFrame) {
        if (e.name !== name || e.ts < until) continue;
        sum += e.dur;
        until = e.ts + e.dur;
      }
      parts[label] = sum / 1000;
    }
    let script = 0;
    let until = -Infinity;
    for (const e of inFrame) {
      if ((e.name !== "FunctionCall" && e.name !== "RunMicrotasks") || e.ts < until) continue;
      script += e.dur;
      until = e.ts + e.dur;
    }
    parts.script = script / 1000;
    result.push({ work: work / 1000, span: (end - start) / 1000, parts });
  }
  return result;
}

// Median, 95th percentile and worst of a list of numbers.
export function spread(values) {
  const s = [...values].sort((a, b) => a - b);
  if (s.length === 0) return { median: NaN, p95: NaN, worst: NaN };
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median: at(0.5), p95: at(0.95), worst: s[s.length - 1] };
}

// Categories a trace needs for hoverFrames.
export const FRAME_TRACE_CATEGORIES = [
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
  "toplevel",
  "cc",
  "blink",
];
