import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';
import { ceiling } from './test/slowdown.mjs';

// The program's identity that its build generated (core/build/build.json), when this build is
// part of it; none for a front end served on its own (npm run dev, Vitest).
function identity(): Record<string, string> {
  const file = process.env.WEXA_IDENTITY;
  if (!file) return {};
  const { version, build } = JSON.parse(readFileSync(file, 'utf8')) as { version: string; build: string };
  return { __WEXA_VERSION__: JSON.stringify(version), __WEXA_BUILD__: JSON.stringify(build) };
}

// The built front end goes where the program's build says (its tree's ui/dist, which the
// desktop shell turns into its embedded asset table), or to ../build/ui-dist when built alone.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: identity(),
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    outDir: process.env.WEXA_UI_OUT ?? fileURLToPath(new URL('../build/ui-dist', import.meta.url)),
    emptyOutDir: true,
    target: 'es2022',
    // Every asset is a file of its own: the content policy allows no inline data for scripts,
    // and the asset table serves each file by its path.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 800,
  },
  server: { port: 1430, strictPort: true },
  test: {
    include: ['test/unit/**/*.test.{ts,tsx}'],
    environment: 'jsdom',
    restoreMocks: true,
    // Vitest's own limits (5 s a test, 10 s a hook) for an idle machine, scaled on a busy one.
    testTimeout: ceiling(5_000),
    hookTimeout: ceiling(10_000),
  },
});
