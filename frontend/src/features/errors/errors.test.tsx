import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import i18n from "../../i18n";
import { ErrorNotice } from "./ErrorNotice";
import { explainError, withoutHtml } from "./explainError";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const FALLBACK = "Something failed.";
const CURL =
  "Failed to connect to the service: Couldn't connect to server: Failed to connect to localhost port 8080 after 0 ms: Connection refused";
const PAGE_502 =
  "Unexpected HTTP status: 502 (body: <html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body><center><h1>502 Bad Gateway</h1></center><hr><center>nginx</center>)";

describe("explainError", () => {
  afterEach(async () => {
    await i18n.changeLanguage("en");
  });

  it.each([
    { raw: CURL, summary: /^Cannot reach the GridLune service\. Check your internet/ },
    { raw: PAGE_502, summary: /not available right now \(HTTP 502\)\. Try again/ },
    { raw: "Failed to parse response: <!DOCTYPE html><html>", summary: /cannot read/ },
    {
      raw: "目录不存在: /home/d/Documents/iRacing/telemetry",
      summary: /^The folder \/home\/d\/Documents\/iRacing\/telemetry does not exist\. .*Settings/,
    },
    {
      raw: "未找到可扫描目录（配置：/a；iRacing 默认：/b）",
      summary: /^No telemetry folder was found/,
    },
    { raw: "已有扫描正在进行", summary: /already running/ },
    { raw: "未登录（缺少 token 或 userId），无法上传", summary: /not signed in/ },
    {
      raw: "上传失败：Couldn't connect to server: Failed to connect to localhost port 8787",
      summary: /upload service\. Check your internet/,
    },
    { raw: "上传失败：HTTP 413", summary: /refused this lap/ },
    { raw: "切分失败：MD5 校验失败: (期望 a, 实际 b)", summary: /could not be cut/ },
    { raw: "参数错误: splitAtStart", summary: new RegExp(`^${FALLBACK}$`) },
    { raw: "x".repeat(400), summary: new RegExp(`^${FALLBACK}$`) },
  ])("says what happened and keeps the exact text: $raw", ({ raw, summary }) => {
    const e = explainError(new Error(raw), FALLBACK);
    expect(e.summary).toMatch(summary);
    expect(e.summary).not.toMatch(/[\u4e00-\u9fff]/);
    expect(e.summary).not.toContain("<");
    expect(e.detail).not.toMatch(/<(html|head|body|!doctype)/i);
    // The details hold the underlying text, up to any HTML page in it.
    expect(raw.startsWith(e.detail.replace(/ \(?an HTML page, not shown\)$/, ""))).toBe(true);
  });

  it("shows a short text in the interface's language as it is, with no details", () => {
    expect(explainError("Failed to load teams", FALLBACK)).toEqual({
      summary: "Failed to load teams",
      detail: "",
    });
  });

  it("shows the core's Chinese text as it is when the interface is in Chinese", async () => {
    await i18n.changeLanguage("zh");
    expect(explainError("参数错误: splitAtStart", FALLBACK)).toEqual({
      summary: "参数错误: splitAtStart",
      detail: "",
    });
    expect(explainError(CURL, FALLBACK).summary).toMatch(/^无法连接 GridLune 服务/);
  });

  it("never keeps an HTML page", () => {
    expect(withoutHtml(PAGE_502)).toBe(
      "Unexpected HTTP status: 502 (body: an HTML page, not shown)",
    );
    expect(withoutHtml("Failed to parse response: <!DOCTYPE html><p>x")).toBe(
      "Failed to parse response: (an HTML page, not shown)",
    );
    expect(withoutHtml("plain text")).toBe("plain text");
  });
});

describe("ErrorNotice", () => {
  it("shows the short line, and the exact text behind Details", async () => {
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => root.render(<ErrorNotice error={explainError(CURL, FALLBACK)} />));
    expect(host.querySelector('[role="alert"]')?.textContent).toMatch(/^Cannot reach/);
    expect(host.querySelector('[data-testid="error-detail"]')).toBeNull();
    const toggle = host.querySelector<HTMLButtonElement>('[data-testid="error-details-toggle"]')!;
    expect(toggle.textContent).toBe("Details");
    await act(async () => toggle.click());
    expect(host.querySelector('[data-testid="error-detail"]')?.textContent).toBe(CURL);
    expect(toggle.textContent).toBe("Hide details");
    await act(async () => root.unmount());
    host.remove();
  });
});
