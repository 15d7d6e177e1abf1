import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";

// The build output (dist/) is embedded in the program; the development server is the one the
// program's development builds load (port 1420).
export default defineConfig({
  plugins: [tailwindcss()],
  esbuild: { jsx: "automatic" },
  server: { port: 1420, strictPort: true },
  build: {
    target: "es2022",
    outDir: "dist",
    emptyOutDir: true,
    // Every file is embedded brotli-compressed; nothing is inlined as data: URLs, so the
    // content policy never needs to allow them for scripts or styles.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 2000,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
