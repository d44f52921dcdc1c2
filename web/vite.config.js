// Vite configuration of the page and its unit tests.
import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [sveltekit()],
  test: {
    include: ['src/**/*.test.js'],
    environment: 'node',
    // Drawing a chart in the test's DOM takes seconds on a machine loaded by the other tests.
    testTimeout: 30000
  }
});
