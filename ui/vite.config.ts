import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";
import { platform_alias } from "./platform.config.ts";

export default defineConfig({
  // Relative asset URLs: the page is served from the embedded bundle, from a loopback
  // test host and from `vite preview`, each with its own origin.
  base: "./",
  plugins: [react(), tailwindcss()],
  resolve: { alias: platform_alias() },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    chunkSizeWarningLimit: 1200,
  },
  test: {
    include: ["src/**/*.test.{ts,tsx}"],
    environment: "node",
    restoreMocks: true,
    // Rendered views in jsdom take a few seconds on a busy machine; a slow run is no fault.
    testTimeout: 60000,
    setupFiles: ["./vitest.setup.ts"],
  },
});
