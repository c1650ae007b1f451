// Headless Chromium for the browser tests: Debian's chromium, driven by
// playwright-core from web/node_modules (npm ci in web/), never a browser
// that Playwright downloads.  The browser is $QEL_CHROMIUM, else `chromium`
// on PATH, else /usr/bin/chromium; Playwright gives it a fresh profile and,
// as root, --no-sandbox.
import { accessSync, constants } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const webDir = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'web');
const { chromium } = createRequire(path.join(webDir, 'package.json'))('playwright-core');

export function chromiumPath() {
  if (process.env.QEL_CHROMIUM) return process.env.QEL_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir || '.', 'chromium');
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not there or not executable: the next folder
    }
  }
  return '/usr/bin/chromium';
}

export function launchChromium() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--no-first-run'],
  });
}
