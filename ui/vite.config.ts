import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";
import { platform_alias } from "./platform.config.ts";

// Libraries the shell and the first view need at once, each in a chunk of its own that loads
// beside the entry; everything a view alone uses comes with that view's chunk. Motion is loaded
// with the first view that animates. React outranks the others: the animation library depends on
// it and would otherwise take it into its own chunk.
const SHARED_CHUNKS = [
  { name: "react", test: /node_modules[\\/](react|react-dom|scheduler)[\\/]/, priority: 2 },
  { name: "motion", test: /node_modules[\\/](motion|framer-motion|motion-dom|motion-utils)[\\/]/, priority: 1 },
  { name: "zod", test: /node_modules[\\/]zod[\\/]/, priority: 1 },
];

export default defineConfig({
  // Relative asset URLs: the page is served from the embedded bundle, from a loopback
  // test host and from `vite preview`, each with its own origin.
  base: "./",
  plugins: [react(), tailwindcss()],
  resolve: { alias: platform_alias() },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    chunkSizeWarningLimit: 350,
    rollupOptions: { output: { codeSplitting: { groups: SHARED_CHUNKS } } },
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
