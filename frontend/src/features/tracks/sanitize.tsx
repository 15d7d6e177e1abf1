// The track description arrives as HTML from an outside service. It is never inlined: it is
// parsed, and only an allow-list of formatting elements with their text is rebuilt as React
// elements. Links keep only an http, https or mailto address and open outside the page.

import { createElement, Fragment, type ReactNode } from "react";

const KEPT = new Set([
  "p",
  "br",
  "b",
  "strong",
  "i",
  "em",
  "u",
  "s",
  "small",
  "sub",
  "sup",
  "ul",
  "ol",
  "li",
  "a",
]);
// Elements whose content is dropped with them.
const DROPPED = new Set([
  "script",
  "style",
  "iframe",
  "object",
  "embed",
  "template",
  "noscript",
  "svg",
  "math",
  "head",
  "title",
  "link",
  "meta",
  "frame",
  "frameset",
  "textarea",
  "select",
]);

const SAFE_LINK = /^(https?:|mailto:)/i;

export function safeHref(raw: string | null): string | null {
  if (!raw) return null;
  // Control characters and blanks inside a scheme are a classic way to hide "javascript:".
  // eslint-disable-next-line no-control-regex -- control characters are what is removed
  const cleaned = raw.replace(/[\u0000-\u0020\u007f-\u009f]/g, "");
  return SAFE_LINK.test(cleaned) ? cleaned : null;
}

function convert(node: Node, key: string): ReactNode {
  if (node.nodeType === Node.TEXT_NODE) return node.textContent;
  if (node.nodeType !== Node.ELEMENT_NODE) return null;
  const el = node as Element;
  const tag = el.tagName.toLowerCase();
  if (DROPPED.has(tag)) return null;
  const children = Array.from(el.childNodes, (c, i) => convert(c, `${key}.${i}`));
  if (!KEPT.has(tag)) return createElement(Fragment, { key }, ...children);
  if (tag === "br") return createElement("br", { key });
  if (tag === "a") {
    const href = safeHref(el.getAttribute("href"));
    if (!href) return createElement(Fragment, { key }, ...children);
    return createElement(
      "a",
      { key, href, target: "_blank", rel: "noopener noreferrer" },
      ...children,
    );
  }
  return createElement(tag, { key }, ...children);
}

export function sanitizeDescription(html: string): ReactNode {
  const doc = new DOMParser().parseFromString(html, "text/html");
  return Array.from(doc.body.childNodes, (c, i) => convert(c, String(i)));
}
