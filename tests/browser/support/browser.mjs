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

// A Chromium of our own process, on a profile folder that outlives it, so a
// test can kill it like a crash or a power cut (SIGKILL to the whole process
// group: no chance to write anything more) and start it again on the same
// profile. Playwright attaches over the DevTools protocol.
export async function launchOwnChromium(userDataDir) {
  const { spawn } = await import('node:child_process');
  fs.mkdirSync(userDataDir, { recursive: true });
  const portFile = path.join(userDataDir, 'DevToolsActivePort');
  fs.rmSync(portFile, { force: true });
  const child = spawn(chromiumPath(), [
    ...chromiumArgs(),
    `--user-data-dir=${userDataDir}`,
    '--remote-debugging-port=0',
    '--window-size=1440,1000',
    'about:blank',
  ], { detached: true, stdio: 'ignore' });
  let exited = false;
  child.on('exit', () => { exited = true; });
  for (let i = 0; i < 500 && !fs.existsSync(portFile); i += 1) {
    if (exited) throw new Error('Chromium ended at start-up');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  // The file is written whole only once the port is known: port, then path.
  let lines = [];
  for (let i = 0; i < 100; i += 1) {
    lines = fs.readFileSync(portFile, 'utf8').split('\n');
    if (lines[1]) break;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${lines[0].trim()}`);
  return {
    browser,
    context: browser.contexts()[0],
    // Kills the whole browser at once, as a crash would.
    kill() {
      return new Promise((resolve) => {
        if (exited) { resolve(); return; }
        child.once('exit', () => resolve());
        try { process.kill(-child.pid, 'SIGKILL'); } catch { resolve(); }
      });
    },
  };
}
