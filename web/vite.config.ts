import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";

// The development server injects inline scripts (hot reload); only there does the
// entry document's policy allow them. The built page keeps the strict policy.
const devPolicy: Plugin = {
  name: "vantrix-dev-policy",
  apply: "serve",
  transformIndexHtml: (html) => html.replace("script-src 'self'", "script-src 'self' 'unsafe-inline'"),
};

declare const process: { env: Record<string, string | undefined> };

// Build settings: the maker's service API (the entry document's policy names its
// origin) and the platform name the usage statistics report.
const PLACEHOLDER_API = "https://api.vantrix.invalid";
const serviceApi = (process.env.VANTRIX_SERVICE_API || PLACEHOLDER_API).replace(/\/+$/, "");
const servicePolicy: Plugin = {
  name: "vantrix-service-policy",
  transformIndexHtml: (html) => html.replace(PLACEHOLDER_API, new URL(serviceApi).origin),
};

export default defineConfig({
  plugins: [react(), devPolicy, servicePolicy],
  define: {
    __VX_SERVICE_API__: JSON.stringify(serviceApi),
    __VX_PLATFORM__: JSON.stringify(process.env.VANTRIX_PLATFORM || "linux"),
  },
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
