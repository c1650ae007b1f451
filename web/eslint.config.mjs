// ESLint's configuration for all of the project's JavaScript: the pages'
// scripts, the explorer's worker, the WebAssembly wrapper, and the Node.js
// programs and tests (*.mjs).  Run from the top of the tree, as `make
// test-lint` does:
//   web/node_modules/.bin/eslint --config web/eslint.config.mjs
// (with --config, the patterns below are relative to the working directory).
//
// One style everywhere: ES2022, const and let, strict equality, strict mode.
// The Node.js programs, their tests and the wrapper are ES modules.  The
// pages' scripts and the worker are classic scripts, each one function run
// at once with 'use strict' inside it, for two reasons: report.html and the
// explorer must work opened from file://, where Chromium runs classic
// <script> elements but refuses ES modules; and a worker started from a Blob
// cannot import from files.  They share what they define through one global
// each (QelCharts, QelView3d, qelReport, qelExplorer), and the libraries they
// use arrive the same way (echarts, THREE, QelExplorerCore).
import js from '@eslint/js';
import globals from 'globals';

const style = {
  'no-var': 'error',
  'prefer-const': 'error',
  eqeqeq: ['error', 'always', { null: 'ignore' }],
  'no-unused-vars': ['error', { args: 'after-used', argsIgnorePattern: '^_', caughtErrors: 'none' }],
  'no-implicit-globals': 'error',
  'no-shadow-restricted-names': 'error',
  'no-throw-literal': 'error',
  'prefer-arrow-callback': ['error', { allowNamedFunctions: true }],
  'arrow-body-style': ['error', 'as-needed'],
};

export default [
  { ignores: ['**/node_modules/', 'build/', '**/build/'] },
  js.configs.recommended,
  { languageOptions: { ecmaVersion: 2022 }, rules: style },

  // The pages' classic scripts, in the browser.
  {
    files: ['web/charts/*.js', 'tools/qel-trace/output/report/*.js', 'explorer/*.js'],
    ignores: ['explorer/worker.js'],
    languageOptions: {
      sourceType: 'script',
      globals: { ...globals.browser, echarts: 'readonly', THREE: 'readonly', QelCharts: 'readonly' },
    },
    rules: { strict: ['error', 'function'] },
  },
  // The explorer's worker, a classic script after the core's (QelExplorerCore):
  // the two run as one script, so a directive at the top of worker.js would
  // not be one; its 'use strict' too goes inside its function.
  {
    files: ['explorer/worker.js'],
    languageOptions: {
      sourceType: 'script',
      globals: { ...globals.worker, QelExplorerCore: 'readonly' },
    },
    rules: { strict: ['error', 'function'] },
  },
  // The WebAssembly wrapper: an ES module for the browser and Node.js.
  {
    files: ['wasm/*.js'],
    languageOptions: { sourceType: 'module', globals: { ...globals.browser, ...globals.node } },
  },
  // Node.js programs and tests; the tests hand functions to the page
  // (page.evaluate), which run there with the browser's and the page's globals.
  {
    files: ['**/*.mjs'],
    languageOptions: {
      sourceType: 'module',
      globals: { ...globals.node, ...globals.browser, echarts: 'readonly', QelCharts: 'readonly' },
    },
  },
];
