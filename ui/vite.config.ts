import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';
import { ceiling } from './test/slowdown.mjs';

// The built front end goes to ../dist, beside the application package; the desktop
// shell turns that folder into its embedded asset table.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    outDir: fileURLToPath(new URL('../dist', import.meta.url)),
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
