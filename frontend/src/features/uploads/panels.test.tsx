import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const scan = vi.fn();
const saveSession = vi.fn();
const shellFetch = vi.fn();
vi.mock("../../commands", () => ({
  ibtScan: () => scan(),
  ibtUploadBatch: async () => 1,
  ibtUploadParts: async () => 1,
  ibtRetryBatch: async () => 1,
  saveSession: (...a: unknown[]) => saveSession(...a),
  getConfig: async () => ({ bizServer: "https://api.test", fsServer: "https://hub.test" }),
  refreshSession: async () => {
    throw new Error("no refresh here");
  },
  getSession: async () => null,
  clearSession: async () => null,
}));
vi.mock("../../shell", () => ({ fetch: (...a: unknown[]) => shellFetch(...a) }));

import i18n from "../../i18n";
import type { ScanSummary } from "../../records";
import { getAccessToken } from "../../services/apiClient";
import { resetServerConfigForTests } from "../../services/serverConfig";
import {
  normalizeUser,
  openLoginPanel,
  resetSessionForTests,
  sessionStore,
} from "../../services/session";
import { TooltipProvider } from "../../ui/tooltip";
import { LoginPanel } from "./LoginPanel";
import {
  batchSubtitle,
  batchTitle,
  entryBusy,
  entryLabel,
  fileNameOf,
  partLabel,
  partLapTime,
  partPercent,
  partStatusText,
  pillText,
  ringDashOffset,
  RING_CIRCUMFERENCE,
  scanResultLine,
} from "./panelModel";
import {
  BatchCard,
  PartList,
  ProgressRing,
  setUploadsPanelOpen,
  UploadsPanel,
} from "./UploadsPanel";
import {
  countBatches,
  resetUploadsForTests,
  uploadStore,
  type UploadBatch,
  type UploadPartState,
} from "./uploadStore";

const t = i18n.t.bind(i18n) as (k: string, o?: Record<string, unknown>) => string;

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function batch(over: Partial<UploadBatch> = {}): UploadBatch {
  return {
    sourceMd5: "m1",
    sourceFile: "C:\\Users\\d\\iRacing\\telemetry\\amg_spa.ibt",
    status: "pending",
    uploadedParts: 0,
    totalParts: 2,
    failedParts: 0,
    parts: [
      { partIndex: 1, status: "pending", lapNumber: 0, lapTimeSecs: 83.4567 },
      { partIndex: 2, status: "pending", lapNumber: 1, lapTimeSecs: 84 },
    ],
    driverName: "Ann",
    carScreenName: "AMG GT3",
    trackName: "Spa",
    autoUpload: false,
    createState: "idle",
    needsLogin: false,
    ...over,
  };
}

function part(over: Partial<UploadPartState> = {}): UploadPartState {
  return { partIndex: 3, status: "pending", lapNumber: 2, lapTimeSecs: 90, ...over };
}

describe("the entry's label", () => {
  const of = (...statuses: UploadBatch["status"][]) =>
    countBatches(statuses.map((status) => batch({ status })));
  it.each([
    ["no batches", of(), "Uploads", false],
    ["one of three uploading", of("uploading", "complete", "complete"), "1 uploading", true],
    ["two of three complete", of("complete", "complete", "error"), "2/3 uploaded", true],
    ["all complete", of("complete", "complete"), "2/2 uploaded", false],
    ["one waiting", of("pending"), "0/1 uploaded", true],
  ])("%s", (_n, counts, label, busy) => {
    expect(entryLabel(t, counts)).toBe(label);
    expect(entryBusy(counts)).toBe(busy);
  });
});

describe("the scan line", () => {
  const summary = (over: Partial<ScanSummary>): ScanSummary => ({
    directories: ["/a", "/b"],
    totalFiles: 4,
    readyFiles: 3,
    alreadyProcessed: 3,
    found: 0,
    removed: 0,
    ...over,
  });
  it.each([
    ["new files", { found: 2 }, "Scan complete: 2 new file(s)"],
    ["no files", { totalFiles: 0 }, "No .ibt files in scan directory: /a, /b"],
    ["nothing new", {}, "No new files (4 .ibt found, 3 already processed)"],
  ])("%s", (_n, over, text) => {
    expect(scanResultLine(t, summary(over))).toBe(text);
  });
});

describe("batch card texts", () => {
  it.each([
    ["driver and car", {}, "Ann - AMG GT3", "@Spa"],
    ["car only, no track", { driverName: "", trackName: "" }, "AMG GT3", "amg_spa.ibt"],
    [
      "neither: the file name",
      { driverName: "", carScreenName: "", sourceFile: "/home/d/x/b_2.ibt" },
      "b_2.ibt",
      "@Spa",
    ],
    [
      "nothing at all",
      { driverName: "", carScreenName: "", trackName: "", sourceFile: "" },
      "Unknown",
      "",
    ],
  ])("%s", (_n, over, title, subtitle) => {
    expect(batchTitle(t, batch(over))).toBe(title);
    expect(batchSubtitle(batch(over))).toBe(subtitle);
  });

  it.each([
    ["a/b/c.ibt", "c.ibt"],
    ["a\\b\\c.ibt", "c.ibt"],
    ["a/b/", "a/b/"],
  ])("file name of %s", (path, name) => expect(fileNameOf(path)).toBe(name));

  it.each([
    ["pending", true, "Waiting"],
    ["pending", false, "Ready to upload"],
    ["uploading", false, "Uploading"],
    ["complete", false, "Complete"],
    ["error", false, "Error"],
  ] as const)("pill of %s (automatic %s)", (status, autoUpload, text) => {
    expect(pillText(t, batch({ status, autoUpload }))).toBe(text);
  });
});

describe("part row texts", () => {
  it.each([
    [
      "uploading with its size",
      part({ status: "uploading", bytesDone: 1572864, bytesTotal: 5242880 }),
      false,
      "1.5 / 5.0 MB",
    ],
    ["uploading, size unknown", part({ status: "uploading" }), false, "Uploading…"],
    ["waiting (automatic)", part(), true, "Waiting"],
    ["waiting (by request)", part(), false, "Ready to upload"],
    ["complete", part({ status: "complete" }), false, "Complete"],
    ["failed", part({ status: "error", error: "x" }), false, "Failed"],
  ])("%s", (_n, p, autoUpload, text) => {
    expect(partStatusText(t, p, autoUpload)).toBe(text);
  });

  it.each([
    [{ lapNumber: 2 }, "Lap 3"],
    [{ lapNumber: Number.NaN, partIndex: 4 }, "Lap 4"],
  ])("label of %o", (over, text) => expect(partLabel(t, part(over))).toBe(text));

  it.each([
    [83.4567, "1:23.457"],
    [-1, "0:00.000"],
    [Number.NaN, "—"],
  ])("lap time %s", (secs, text) => expect(partLapTime(part({ lapTimeSecs: secs }))).toBe(text));

  it("rings the part's own percent, else the batch's", () => {
    const b = batch({ uploadedParts: 1, totalParts: 4 });
    expect(partPercent(part({ bytesDone: 1572864, bytesTotal: 5242880 }), b)).toBe(30);
    expect(partPercent(part(), b)).toBe(25);
    expect(partPercent(part(), batch({ uploadedParts: 0, totalParts: 0 }))).toBe(0);
  });

  it.each([
    [0, RING_CIRCUMFERENCE],
    [30, RING_CIRCUMFERENCE * 0.7],
    [150, 0],
    [-5, RING_CIRCUMFERENCE],
  ])("ring offset at %s%%", (p, offset) => expect(ringDashOffset(p)).toBeCloseTo(offset));
});

let root: Root | null = null;
let host: HTMLElement;

function render(node: React.ReactNode) {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(<TooltipProvider>{node}</TooltipProvider>));
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });
}

function signIn() {
  sessionStore.setState((s) => ({
    ...s,
    ready: true,
    session: { accessToken: "a", refreshToken: "r", user: normalizeUser({ userId: "u" }) },
  }));
}

beforeEach(() => {
  resetUploadsForTests();
  resetSessionForTests();
  resetServerConfigForTests();
  for (const m of [scan, saveSession, shellFetch]) m.mockReset();
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  host?.remove();
  document.body.innerHTML = "";
  setUploadsPanelOpen(false);
  vi.restoreAllMocks();
});

describe("part actions", () => {
  it.each([
    ["signed out", false, true],
    ["signed in", true, false],
  ])("Upload and Retry %s", (_n, signedIn, disabled) => {
    sessionStore.setState((s) => ({ ...s, ready: true }));
    if (signedIn) signIn();
    render(
      <PartList
        batch={batch({
          parts: [part({ partIndex: 1 }), part({ partIndex: 2, status: "error", error: "boom" })],
        })}
      />,
    );
    for (const name of ["Upload", "Retry"]) {
      const button = host.querySelector<HTMLButtonElement>(`button[aria-label="${name}"]`);
      expect(button, name).not.toBeNull();
      expect(button!.disabled, name).toBe(disabled);
    }
  });

  it("shows a clock for a waiting automatic part and a ring for an uploading one", () => {
    render(
      <PartList
        batch={batch({
          autoUpload: true,
          parts: [
            part({ partIndex: 1 }),
            part({ partIndex: 2, status: "uploading", bytesDone: 1572864, bytesTotal: 5242880 }),
          ],
        })}
      />,
    );
    expect(host.querySelector("button")).toBeNull();
    const ring = host.querySelector('[data-testid="ring"]');
    expect(ring?.textContent).toBe("30%");
    expect(host.textContent).toContain("1.5 / 5.0 MB");
  });

  it("says there is no lap data for a batch without parts", () => {
    render(<PartList batch={batch({ parts: [], totalParts: 0 })} />);
    expect(host.textContent).toContain("No lap data");
    expect(host.textContent).toContain("0/0 parts");
  });
});

describe("batch card", () => {
  it("shows the batch's error under the card", () => {
    render(<BatchCard batch={batch({ status: "error", error: "1 part(s) failed to upload" })} />);
    expect(host.querySelector('[data-testid="batch-error"]')?.textContent).toBe(
      "1 part(s) failed to upload",
    );
    expect(host.querySelector('[data-testid="batch-pill"]')?.textContent).toBe("Error");
  });

  it("draws the ring clamped, its percent beside it as large as the row's text", () => {
    render(<ProgressRing percent={140} spinning={false} />);
    expect(host.textContent).toBe("100%");
    const percent = host.querySelector('[data-testid="ring-percent"]')!;
    expect(percent.className).toContain("text-[11px]");
    expect(percent.closest("svg")).toBeNull();
    const front = host.querySelectorAll("circle")[1];
    expect(Number(front.getAttribute("stroke-dashoffset"))).toBeCloseTo(0);
  });
});

describe("uploads panel", () => {
  it("asks to sign in, shows the counts and scans on request", async () => {
    sessionStore.setState((s) => ({ ...s, ready: true }));
    uploadStore.setState(() => ({
      batches: [
        batch({ split: {} as UploadBatch["split"] }),
        batch({ sourceMd5: "m2", status: "complete" }),
      ],
    }));
    scan.mockResolvedValue({
      directories: ["/t"],
      totalFiles: 2,
      readyFiles: 2,
      alreadyProcessed: 2,
      found: 0,
      removed: 0,
    });
    render(<UploadsPanel />);
    expect(host.textContent).toBe("1/2 uploaded");
    act(() => setUploadsPanelOpen(true));
    const panel = document.querySelector('[data-testid="uploads-panel"]')!;
    expect(panel.textContent).toContain("Sign in first to upload");
    expect(panel.querySelector('[data-testid="uploads-summary"]')?.textContent).toBe(
      "1 waiting · 0 uploading · 1 done · 0 failed",
    );
    // The waiting batch is a card; the done one folds into one line until it is opened.
    expect(panel.querySelectorAll('[data-testid="upload-batch"]')).toHaveLength(1);
    const done = panel.querySelector<HTMLButtonElement>('[data-testid="done-batches"]')!;
    expect(done.textContent).toBe("Done, on GridLune: 1 file(s)");
    act(() => done.click());
    expect(panel.querySelectorAll('[data-testid="upload-batch"]')).toHaveLength(2);
    // Upload all is offered for the waiting batch, but not while signed out.
    const all = panel.querySelector<HTMLButtonElement>('[data-testid="upload-all"]')!;
    expect(all.textContent).toBe("Upload all (1)");
    expect(all.disabled).toBe(true);
    expect(panel.textContent).toContain("Files larger than 300 MB cannot be uploaded yet.");

    const scanButton = [...panel.querySelectorAll("button")].find((b) =>
      b.textContent?.includes("Scan now"),
    )!;
    act(() => scanButton.click());
    await settle();
    const line = panel.querySelector('[data-testid="scan-line"]')!;
    expect(line.textContent).toBe("No new files (2 .ibt found, 2 already processed)");
    expect(line.getAttribute("title")).toBe("Scan directories:\n/t");
  });

  it("shows a failed scan with its text and an empty list", async () => {
    signIn();
    scan.mockRejectedValue(new Error("已有扫描正在进行"));
    render(<UploadsPanel />);
    act(() => setUploadsPanelOpen(true));
    const panel = document.querySelector('[data-testid="uploads-panel"]')!;
    expect(panel.textContent).not.toContain("Sign in first to upload");
    expect(panel.textContent).toContain("No telemetry batches yet.");
    act(() => [...panel.querySelectorAll("button")].at(-1)!.click());
    await settle();
    // What happened and what to do, in the interface's language; the core's text behind Details.
    const line = panel.querySelector('[data-testid="scan-line"]')!;
    expect(line.querySelector('[data-testid="error-summary"]')?.firstChild?.textContent).toBe(
      "Scan failed: A scan is already running. Wait a moment and try again.",
    );
    act(() => line.querySelector<HTMLButtonElement>("button")!.click());
    expect(line.querySelector('[data-testid="error-detail"]')?.textContent).toBe(
      "已有扫描正在进行",
    );
  });
});

describe("sign-in panel", () => {
  function fill(id: string, value: string) {
    const input = document.getElementById(id) as HTMLInputElement;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    act(() => {
      setter.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  }

  async function submit() {
    const form = document.querySelector('[data-testid="login-panel"] form') as HTMLFormElement;
    act(() => form.requestSubmit());
    await settle();
  }

  function alertText() {
    return (
      document.querySelector('[role="alert"] [data-testid="error-summary"]')?.firstChild
        ?.textContent ?? null
    );
  }

  function openPanel() {
    render(<LoginPanel />);
    act(() => openLoginPanel());
    expect(document.querySelector('[data-testid="login-panel"]')).not.toBeNull();
  }

  it("asks for both values and sends nothing without a password", async () => {
    openPanel();
    fill("login-email", "me@example.com");
    await submit();
    expect(alertText()).toBe("Please enter your email and password.");
    expect(shellFetch).not.toHaveBeenCalled();
  });

  it.each([
    // A message in another language than the interface's is not shown as the line itself.
    [
      "a refusal with its message",
      { success: false, message: "邮箱或密码错误", errorMsg: "e" },
      "Sign-in did not succeed. Try again, or open Details for the reason.",
    ],
    ["a refusal with errorMsg only", { success: false, message: "", errorMsg: "e" }, "e"],

    ["success without data", { success: true, message: "" }, "Login failed."],
  ])("shows %s and keeps the entered values", async (_n, reply, text) => {
    shellFetch.mockResolvedValue(new Response(JSON.stringify(reply), { status: 200 }));
    openPanel();
    fill("login-email", "me@example.com");
    fill("login-password", "pw-123");
    await submit();
    expect(alertText()).toBe(text);
    expect((document.getElementById("login-password") as HTMLInputElement).value).toBe("pw-123");
    expect(saveSession).not.toHaveBeenCalled();
    expect(sessionStore.state.session).toBeNull();
  });

  it("signs in: the core stores the session, the store shows it, the panel closes", async () => {
    shellFetch.mockResolvedValue(
      new Response(
        JSON.stringify({
          success: true,
          code: 0,
          message: "ok",
          data: { accessToken: "at", refreshToken: "rt", user: { userId: 7, nickName: "Ann" } },
        }),
        { status: 200 },
      ),
    );
    saveSession.mockResolvedValue(null);
    const lines: string[] = [];
    for (const level of ["info", "error", "warn", "log"] as const)
      vi.spyOn(console, level).mockImplementation((...a: unknown[]) => {
        lines.push(a.map(String).join(" "));
      });
    openPanel();
    fill("login-email", "me@example.com");
    fill("login-password", "pw-secret");
    await submit();
    const [url, init] = shellFetch.mock.calls[0] as [string, { body: string }];
    expect(url).toBe("https://api.test/login");
    expect(JSON.parse(init.body)).toEqual({ email: "me@example.com", password: "pw-secret" });
    expect(saveSession).toHaveBeenCalledWith(
      "at",
      "rt",
      expect.objectContaining({ userId: "7", email: "me@example.com" }),
    );
    expect(sessionStore.state.session?.user.nickName).toBe("Ann");
    expect(getAccessToken()).toBe("at");
    expect(document.querySelector('[data-testid="login-panel"]')).toBeNull();
    expect(lines.join("\n")).not.toContain("pw-secret");
  });

  it("shows the core's failure to store the session", async () => {
    shellFetch.mockResolvedValue(
      new Response(
        JSON.stringify({
          success: true,
          data: { accessToken: "at", refreshToken: "rt", user: {} },
        }),
        { status: 200 },
      ),
    );
    saveSession.mockRejectedValue("写入 session.json 失败");
    openPanel();
    fill("login-email", "me@example.com");
    fill("login-password", "pw");
    await submit();
    expect(alertText()).toBe("Sign-in did not succeed. Try again, or open Details for the reason.");
    expect(sessionStore.state.session).toBeNull();
    expect(getAccessToken()).toBe("");
  });
});
