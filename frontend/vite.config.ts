/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The build settings arrive as VITE_* variables (empty by default: nothing is sent anywhere).
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: process.env.VARNELITH_DIST_DIR || 'dist',
    emptyOutDir: true,
    // The shell serves these files from memory; one map file per script would only add weight.
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    // A view's first render in jsdom, beside the rest of the suite on a loaded machine, has taken
    // over the default 5 s; a real hang still ends the test.
    testTimeout: 20_000,
  },
});
