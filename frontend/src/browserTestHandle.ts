// The handle through which the browser tests reach the analyzer's and the analysis page's stores
// (window.__gridluneAnalyzer). It exists only when the test harness set its flag before the page
// loaded; the program never sets it.

const testGlobal = globalThis as {
  __GL_TEST__?: boolean;
  __gridluneAnalyzer?: Record<string, unknown>;
};

export function exposeToBrowserTests(entries: Record<string, unknown>): void {
  if (testGlobal.__GL_TEST__ !== true) return;
  testGlobal.__gridluneAnalyzer = Object.assign(testGlobal.__gridluneAnalyzer ?? {}, entries);
}
