// Turns the text of a failure (the core's, the service client's, the transport's) into what the
// driver reads: a short line in the interface's language saying what happened and what to do,
// and the exact text underneath for the Details toggle. An HTML page that a service or a proxy
// answered with is never shown, not even in the details (the log keeps the whole text).

import i18n from "../../i18n";

export interface ExplainedError {
  // What happened and what to do, in the interface's language.
  summary: string;
  // The exact underlying text ("" when the summary is that text already).
  detail: string;
}

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : String(e);
}

const HTML_START = /<(!doctype|html|head|body|title|h1|div|p|center|pre)\b/i;
const CJK = /[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]/;
// Transport failures as the HTTP facility words them (curl's texts among them).
const UNREACHABLE =
  /couldn'?t connect|could not connect|failed to connect|could not resolve|couldn'?t resolve|connection refused|timed? ?out|timeout was reached|network is unreachable|error sending request/i;
// A summary of this length or less may be shown as it is, when it is in the interface's language.
const SHORT = 160;

// The text without any HTML page in it.
export function withoutHtml(text: string): string {
  const at = text.search(HTML_START);
  if (at < 0) return text;
  const before = text.slice(0, at).trimEnd();
  const omitted = i18n.t("errors.htmlOmitted");
  // "… (body: <html>…)" keeps its parentheses around the note.
  if (before.endsWith("(body:")) return `${before} ${omitted})`;
  return `${before} (${omitted})`.trim();
}

function inOtherLanguage(text: string): boolean {
  const language = i18n.resolvedLanguage || i18n.language || "en";
  return !language.startsWith("zh") && CJK.test(text);
}

function explained(summary: string, raw: string): ExplainedError {
  return { summary, detail: withoutHtml(raw) };
}

// `fallback` is the caller's own line for a failure this module does not know, used when the
// underlying text cannot be shown as it is (another language, too long, or an HTML page).
export function explainError(e: unknown, fallback: string): ExplainedError {
  const raw = errorText(e);
  const t = i18n.t.bind(i18n);
  const status = /^Unexpected HTTP status: (\d+)/.exec(raw);
  if (status) return explained(t("errors.serviceStatus", { status: status[1] }), raw);
  if (raw.startsWith("Failed to parse response: ")) return explained(t("errors.badReply"), raw);
  if (raw.startsWith("Failed to connect to the service: "))
    return explained(t("errors.unreachable"), raw);
  const missing = /^目录不存在: (.*)$/s.exec(raw);
  if (missing) return explained(t("errors.folderMissing", { dir: missing[1] }), raw);
  if (raw.startsWith("未找到可扫描目录")) return explained(t("errors.noScanFolder"), raw);
  if (raw === "已有扫描正在进行") return explained(t("errors.scanRunning"), raw);
  if (raw.startsWith("未登录")) return explained(t("errors.signedOut"), raw);
  if (raw.startsWith("刷新 token")) return explained(t("errors.sessionEnded"), raw);
  if (raw.startsWith("批次不存在")) return explained(t("errors.batchGone"), raw);
  if (raw.startsWith("切分失败")) return explained(t("errors.partCut"), raw);
  if (raw.startsWith("上传失败")) {
    if (UNREACHABLE.test(raw)) return explained(t("errors.hubUnreachable"), raw);
    return explained(t("errors.uploadRefused"), raw);
  }
  if (UNREACHABLE.test(raw) && /curl|connect|resolve|port \d+/i.test(raw))
    return explained(t("errors.unreachable"), raw);
  if (raw === "" || inOtherLanguage(raw) || raw.length > SHORT || HTML_START.test(raw))
    return explained(fallback, raw);
  return { summary: raw, detail: "" };
}
