import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";

// The development server injects inline scripts (hot reload); only there does the
// entry document's policy allow them. The built page keeps the strict policy.
const devPolicy: Plugin = {
  name: "vantrix-dev-policy",
  apply: "serve",
  transformIndexHtml: (html) => html.replace("script-src 'self'", "script-src 'self' 'unsafe-inline'"),
};

export default defineConfig({
  plugins: [react(), devPolicy],
  clearScreen: false,
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // One script and one style sheet, nothing inlined: the policy allows no inline code.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts"],
  },
});
