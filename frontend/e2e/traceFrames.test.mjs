// Reading hover frames out of a performance trace, on small hand-made traces.

import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { hoverFrames, spread } from "./traceFrames.mjs";

const MAIN = { pid: 7, tid: 1 };
const OTHER = { pid: 7, tid: 2 };
// A complete event; times in ms, as the trace's microseconds.
const x = (name, start, dur, thread = MAIN, args = undefined) => ({
  ...thread,
  ph: "X",
  name,
  ts: start * 1000,
  dur: dur * 1000,
  ...(args ? { args } : {}),
});
const move = (start, dur) => x("EventDispatch", start, dur, MAIN, { data: { type: "mousemove" } });

// A frame task at `at` whose move is dispatched inside it (as Chrome hands moves to a page).
function alignedFrame(at) {
  return [
    x("ThreadControllerImpl::RunTask", at, 10),
    x("ProxyMain::BeginMainFrame", at + 0.1, 9.8),
    x("WidgetBaseInputHandler::OnHandleInputEvent", at + 0.2, 2),
    move(at + 0.5, 1),
    x("FunctionCall", at + 0.6, 0.8),
    x("FireAnimationFrame", at + 2.5, 1.5),
    x("FunctionCall", at + 2.6, 1),
    x("RunMicrotasks", at + 3.7, 0.2),
    x("UpdateLayoutTree", at + 4.2, 1),
    x("Layout", at + 5.3, 1.2),
    x("PrePaint", at + 6.6, 0.4),
    x("Blink.Paint.UpdateTime", at + 7, 0.5),
    x("Layerize", at + 7.6, 0.3),
    x("Commit", at + 8, 1),
  ];
}

describe("hover frames of a trace", () => {
  it("takes each move's frame from its dispatch to the end of the commit, with its parts", () => {
    const events = [...alignedFrame(0), ...alignedFrame(20), x("RunTask", 5, 100, OTHER)];
    const frames = hoverFrames(events);
    assert.equal(frames.length, 2);
    for (const f of frames) {
      assert.ok(Math.abs(f.span - 9) < 1e-9, String(f.span));
      assert.ok(Math.abs(f.work - 9) < 1e-9, String(f.work));
      assert.deepEqual(
        Object.fromEntries(Object.entries(f.parts).map(([k, v]) => [k, Math.round(v * 10) / 10])),
        {
          input: 2,
          "animation frame": 1.5,
          style: 1,
          layout: 1.2,
          "pre-paint": 0.4,
          paint: 0.5,
          layerize: 0.3,
          commit: 1,
          script: 2,
        },
      );
    }
  });

  it("counts a move dispatched in a task of its own with the next frame and the tasks between", () => {
    const events = [
      // A frame that ran before the move is not the move's.
      x("RunTask", 0, 4),
      x("ProxyMain::BeginMainFrame", 0.1, 3.8),
      x("FireAnimationFrame", 0.5, 1),
      x("Commit", 3, 0.8),
      // The move, a task in between, then the frame with the callback that publishes it.
      x("RunTask", 10, 2),
      move(10.5, 1),
      x("RunTask", 13, 1),
      x("RunTask", 16, 6),
      x("ProxyMain::BeginMainFrame", 16.1, 5.8),
      x("FireAnimationFrame", 16.5, 1),
      x("Commit", 20, 1),
      // Work after the commit is not the frame's.
      x("RunTask", 22.5, 3),
    ];
    const [f, ...rest] = hoverFrames(events);
    assert.equal(rest.length, 0);
    assert.ok(Math.abs(f.span - 11) < 1e-9, String(f.span));
    assert.ok(Math.abs(f.work - 8) < 1e-9, String(f.work));
  });

  it("finds nothing without moves or without a frame after them", () => {
    assert.deepEqual(hoverFrames([]), []);
    assert.deepEqual(hoverFrames([x("RunTask", 0, 2), move(0.5, 1)]), []);
  });

  it("gives median, 95th percentile and worst", () => {
    const values = Array.from({ length: 20 }, (_, i) => 20 - i);
    assert.deepEqual(spread(values), { median: 11, p95: 20, worst: 20 });
    assert.deepEqual(spread([3]), { median: 3, p95: 3, worst: 3 });
    assert.ok(Number.isNaN(spread([]).median));
  });
});
