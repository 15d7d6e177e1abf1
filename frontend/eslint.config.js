import js from "@eslint/js";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import react from "eslint-plugin-react";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

// The features (src/features/NAME) and the features each may import, always through that
// feature's index.ts ("../NAME"), never a module inside it. The table admits no cycle (checked
// below). A feature's lazily loaded page (analysis, the log viewer and collector) is imported
// dynamically by its module, which keeps its chunk apart.
const FEATURES = {
  errors: [],
  theme: [],
  close: [],
  indicators: [],
  logs: [],
  update: [],
  tracks: [],
  analyzer: ["tracks"],
  analysis: ["analyzer", "tracks"],
  uploads: ["errors"],
  library: ["analyzer", "errors", "uploads"],
  settings: ["library", "theme", "update"],
  frame: [
    "analyzer",
    "close",
    "indicators",
    "library",
    "logs",
    "settings",
    "theme",
    "tracks",
    "update",
    "uploads",
  ],
};

function assertNoCycle(table) {
  const state = {};
  const visit = (name, path) => {
    if (state[name] === "done") return;
    if (state[name] === "open")
      throw new Error(`features import in a circle: ${path.join(" -> ")}`);
    state[name] = "open";
    for (const next of table[name] ?? []) visit(next, [...path, next]);
    state[name] = "done";
  };
  for (const name of Object.keys(table)) visit(name, [name]);
}
assertNoCycle(FEATURES);
const featureFolders = readdirSync(join(import.meta.dirname, "src/features"), {
  withFileTypes: true,
});
for (const entry of featureFolders)
  if (entry.isDirectory() && !(entry.name in FEATURES))
    throw new Error(`src/features/${entry.name} is not in FEATURES (eslint.config.js)`);

const deepFeatureImport = {
  regex: "^\\.\\./[^./][^/]*/",
  message: 'Import another feature through its index.ts ("../feature"), not a module inside it.',
};

// One block per feature: the rule's options of a later block replace an earlier one's.
const featureRules = Object.entries(FEATURES).map(([name, allowed]) => {
  const others = Object.keys(FEATURES).filter((f) => f !== name && !allowed.includes(f));
  const patterns = [deepFeatureImport];
  if (others.length > 0)
    patterns.push({
      regex: `^\\.\\./(${others.join("|")})$`,
      message: `${name} imports only ${allowed.join(", ") || "no other feature"} (FEATURES in eslint.config.js).`,
    });
  return {
    files: [`src/features/${name}/**/*.{ts,tsx}`],
    rules: { "no-restricted-imports": ["error", { patterns }] },
  };
});

export default tseslint.config(
  { ignores: ["dist", "node_modules", "e2e/artifacts"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    plugins: { react, "react-hooks": reactHooks },
    settings: { react: { version: "19" } },
    rules: {
      ...reactHooks.configs.recommended.rules,
      // No text of the program ever becomes markup.
      "react/no-danger": "error",
      // Holders and callbacks may name a parameter they do not use yet with a leading "_".
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
    },
  },
  // Outside the features: the shared modules know nothing of them; the program's entry and its
  // routes import a feature through its index.ts.
  {
    files: ["src/*.{ts,tsx}"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              regex: "^\\./features/[^/]+/",
              message: 'Import a feature through its index.ts ("./features/feature").',
            },
          ],
        },
      ],
    },
  },
  {
    files: ["src/{shell,services,ui,i18n}/**/*.{ts,tsx}", "src/{commands,records,format}.ts"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              regex: "(^|/)features(/|$)",
              message: "The shared modules know nothing of the features.",
            },
          ],
        },
      ],
    },
  },
  ...featureRules,
  {
    files: ["e2e/**/*.mjs"],
    // Node scripts whose page.evaluate() callbacks run in the browser: both sets of globals.
    rules: { "no-undef": "off" },
  },
);
