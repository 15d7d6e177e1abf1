// npm run e2e: every *.test.mjs of this folder with node's test runner.
import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const files = readdirSync(here)
  .filter((f) => f.endsWith(".test.mjs"))
  .map((f) => join(here, f));
// With GL_E2E_JUNIT, the cases are also written to that file (JUnit), which test.sh counts.
const reporters = process.env.GL_E2E_JUNIT
  ? [
      "--test-reporter=spec",
      "--test-reporter-destination=stdout",
      "--test-reporter=junit",
      `--test-reporter-destination=${process.env.GL_E2E_JUNIT}`,
    ]
  : [];
const r = spawnSync(process.execPath, ["--test", "--test-concurrency=1", ...reporters, ...files], {
  stdio: "inherit",
});
process.exit(r.status ?? 1);
