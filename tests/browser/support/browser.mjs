// Debian's Chromium driven by playwright-core: headless, no sandbox (the
// tests run as root), nothing fetched from the network by the browser itself,
// and a fresh profile for every launch (Playwright makes one per browser).
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const artifactsDir = path.resolve(here, '..', 'artifacts');

export function chromiumPath() {
  return process.env.KVTEST_CHROMIUM || '/usr/bin/chromium';
}

export function chromiumArgs() {
  return [
    '--no-sandbox',
    '--headless',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--no-first-run',
  ];
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: chromiumPath(), args: chromiumArgs() });
}

// A browser context on one test server, with clipboard access granted so the
// copy buttons can be checked, and downloads accepted.
export async function newContext(browser, server) {
  const context = await browser.newContext({
    baseURL: server.url,
    acceptDownloads: true,
    viewport: { width: 1440, height: 1000 },
    locale: 'es-AR',
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
  return context;
}

// Logs in through the real login form and waits for the main page.
export async function login(page, user = 'operador', password = 'clave123') {
  await page.goto('/login');
  await page.fill('#username', user);
  await page.fill('#password', password);
  await Promise.all([page.waitForURL((url) => url.pathname === '/'), page.click('button[type=submit]')]);
  await page.waitForSelector('body[data-ready="1"]');
}

// Saves a full-page screenshot under artifacts/ (kept out of git) for a human
// to look at.
export async function snap(page, name) {
  fs.mkdirSync(artifactsDir, { recursive: true });
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(artifactsDir, `${name}.png`), fullPage: true });
}
