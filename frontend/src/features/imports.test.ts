// @vitest-environment node
// The import rules of eslint.config.js on small pieces of code: a feature reaches another only
// through its index.ts and only as FEATURES allows; the shared modules know nothing of features.
import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

const eslint = new ESLint();

async function restricted(filePath: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath });
  return result!.messages.filter((m) => m.ruleId === "no-restricted-imports").map((m) => m.message);
}

describe("feature imports", () => {
  it.each([
    ["src/features/analysis/a.ts", 'export { analyzerStore } from "../analyzer";', null],
    ["src/features/analysis/a.ts", 'export * from "../analyzer/analyzerStore";', "index.ts"],
    [
      "src/features/analysis/a.ts",
      'import { x } from "../library";\nexport { x };',
      "analysis imports only",
    ],
    [
      "src/features/tracks/a.ts",
      'import { x } from "../analyzer";\nexport { x };',
      "tracks imports only",
    ],
    [
      "src/features/uploads/a.ts",
      'import { x } from "../library";\nexport { x };',
      "uploads imports only",
    ],
    ["src/features/library/a.ts", 'export { uploadStore } from "../uploads";', null],
    ["src/features/library/a.ts", 'export { x } from "./cloudSource";', null],
    ["src/router.ts", 'export { AppShell } from "./features/frame";', null],
    ["src/router.ts", 'export { AppShell } from "./features/frame/AppShell";', "index.ts"],
    ["src/shell/a.ts", 'export { x } from "../features/library";', "know nothing of the features"],
    ["src/format.ts", 'export { x } from "./features/theme";', "know nothing of the features"],
  ])(
    "%s: %s",
    async (file, code, says) => {
      const messages = await restricted(file, code);
      if (says === null) expect(messages).toEqual([]);
      else expect(messages.join("\n")).toContain(says);
    },
    30_000,
  );
});
