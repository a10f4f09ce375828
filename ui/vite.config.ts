import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";
import { platform_alias } from "./platform.config.ts";

// Libraries the shell and the first view need at once, each in a chunk of its own that loads
// beside the entry; everything a view alone uses comes with that view's chunk.
const SHARED_CHUNKS: Record<string, readonly string[]> = {
  react: ["react", "react-dom", "scheduler"],
  motion: ["motion", "framer-motion", "motion-dom", "motion-utils"],
  zod: ["zod"],
};

function shared_chunk(id: string): string | undefined {
  const found = /node_modules\/((?:@[^/]+\/)?[^/]+)\//.exec(id);
  if (!found) return undefined;
  return Object.keys(SHARED_CHUNKS).find((chunk) => SHARED_CHUNKS[chunk].includes(found[1]));
}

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
    rollupOptions: { output: { manualChunks: shared_chunk } },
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
