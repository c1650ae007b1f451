// The module in a real browser: headless Chromium (driven by playwright-core
// from web/node_modules) loads the wrapper and the module as ES modules from a
// local HTTP server, as a page does, scatters the whole record set there and
// hashes the results with the browser's own SHA-256.  The digest must be the
// one of every native build.
//   QEL_SCATTER_WASM_DIR  the built module's folder (build/wasm32/wasm)
//   QEL_GOLDEN_RECORDS    records/golden_records.sha256
//   QEL_CHROMIUM          the browser (default: chromium on PATH)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { join, normalize } from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath, pathToFileURL } from 'node:url';

const wasmDir = process.env.QEL_SCATTER_WASM_DIR;
const goldenFile = process.env.QEL_GOLDEN_RECORDS;
assert.ok(wasmDir && goldenFile, 'set QEL_SCATTER_WASM_DIR and QEL_GOLDEN_RECORDS');
const testsDir = fileURLToPath(new URL('.', import.meta.url));
const sourceDir = join(testsDir, '..', '..');
const chromiumPath = process.env.QEL_CHROMIUM ||
  execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const { chromium } = await import(pathToFileURL(join(sourceDir, 'web', 'node_modules', 'playwright-core', 'index.mjs')).href);

// Three folders under one origin: the built module and wrapper, the record
// set's generator, and an empty page to run in.
const roots = { '/wasm/': wasmDir, '/tests/': testsDir };
const types = { '.js': 'text/javascript', '.mjs': 'text/javascript', '.html': 'text/html' };
let server;
let base;
let browser;

before(async () => {
  server = createServer((request, response) => {
    const path = new URL(request.url, 'http://localhost').pathname;
    if (path === '/') {
      response.writeHead(200, { 'content-type': 'text/html' });
      response.end('<!doctype html><title>qel-scatter</title>');
      return;
    }
    const prefix = Object.keys(roots).find((p) => path.startsWith(p));
    const file = prefix && normalize(join(roots[prefix], path.slice(prefix.length)));
    if (!file || !file.startsWith(normalize(roots[prefix]))) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = readFileSync(file);
      response.writeHead(200, { 'content-type': types[file.slice(file.lastIndexOf('.'))] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  // playwright-core gives the browser a fresh profile folder of its own and
  // removes it on close (it passes --no-sandbox, needed as root, itself).
  browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--no-first-run'],
  });
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
});

test('Chromium scatters the record set to the digest of every native build', async () => {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${base}/`);
  const result = await page.evaluate(async () => {
    const { load } = await import('/wasm/qel-scatter.js');
    const { makeRecordSet, resultText, RECORD_SLOTS } = await import('/tests/record_set.mjs');
    const qel = await load();
    const records = makeRecordSet();
    const count = records.length / RECORD_SLOTS;
    const out = qel.scatterBatch(records, count);
    const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(resultText(out, count)));
    return {
      digest: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join(''),
      label: qel.paramName(1),
      environment: typeof window,
    };
  });
  await page.close();
  assert.deepEqual(errors, []);
  assert.equal(result.environment, 'object');
  assert.equal(result.label, 'Orientation of QEL');
  assert.equal(result.digest, readFileSync(goldenFile, 'utf8').match(/^[0-9a-f]{64}/)[0]);
});
