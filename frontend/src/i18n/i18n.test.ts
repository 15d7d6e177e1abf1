import { describe, expect, it } from "vitest";
import i18n from ".";
import en from "./en";
import zh from "./zh";

function keys(value: object, prefix = ""): string[] {
  return Object.entries(value).flatMap(([k, v]) =>
    typeof v === "object" && v !== null ? keys(v, `${prefix}${k}.`) : [`${prefix}${k}`],
  );
}

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
}

describe("interface texts", () => {
  it("holds the same keys, in the same order, in both languages", () => {
    expect(keys(zh)).toEqual(keys(en));
  });

  it("uses the same placeholders in both languages", () => {
    const zhTexts = new Map(keys(zh).map((k) => [k, i18n.t(k, { lng: "zh" })]));
    for (const key of keys(en)) {
      const english = key.split(".").reduce<unknown>((o, p) => (o as never)[p], en) as string;
      const chinese = key.split(".").reduce<unknown>((o, p) => (o as never)[p], zh) as string;
      expect(placeholders(chinese), key).toEqual(placeholders(english));
      expect(zhTexts.get(key)).toBeTruthy();
    }
  });

  it.each([
    ["statusBar.uploaded", { done: 3, total: 7 }, "3/7 uploaded"],
    ["statusBar.uploading", { count: 2 }, "2 uploading"],
    ["library.lap", { count: 1 }, "Lap 1"],
    [
      "library.deleteConfirmDesc",
      { name: "<b>x</b>" },
      'Delete "<b>x</b>"? This action cannot be undone.',
    ],
    ["update.downloading", { percent: 42 }, "Downloading 42%"],
    ["upload.scanDirs", { dirs: "/a\n/b" }, "Scan directories:\n/a\n/b"],
    ["analysis.primarySuffix", {}, " · Primary"],
    ["no.suchKey", {}, "no.suchKey"],
  ])("%s fills its placeholders as plain text", (key, values, expected) => {
    expect(i18n.t(key, values)).toBe(expected);
  });

  it("yields three lines for two scan directories", () => {
    expect(i18n.t("upload.scanDirs", { dirs: "/a\n/b" }).split("\n")).toHaveLength(3);
  });

  it("starts in English and keeps the document's language in step", async () => {
    expect(i18n.language).toBe("en");
    await i18n.changeLanguage("zh");
    expect(document.documentElement.lang).toBe("zh");
    expect(i18n.t("settings.closeExit")).toBe("退出程序");
    await i18n.changeLanguage("en");
    expect(document.documentElement.lang).toBe("en");
  });
});
