// What every browser spec needs: a server of its own, a browser, a page
// logged in as the fixtures' operator, and small waits on the page's own
// signals (never on the clock).
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, login, newContext } from './browser.mjs';
import { startServer } from './server.mjs';

export async function openDesk(serverOptions = {}) {
  const server = await startServer(serverOptions);
  const browser = await launchBrowser();
  const context = await newContext(browser, server);
  const page = await context.newPage();
  page.setDefaultTimeout(20000);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  return {
    server,
    browser,
    context,
    page,
    errors,
    login: (user, password) => login(page, user, password),
    async close() {
      await browser.close();
      await server.stop();
    },
  };
}

// Waits until the list has no save running or waiting to run, and answers
// the save message.
export async function saved(page) {
  await page.waitForFunction(() => {
    const box = document.querySelector('#lista-guardado');
    return box && ['done', 'error'].includes(box.dataset.state);
  });
  return page.textContent('#lista-guardado');
}

// Answers the page's modal question with its accept button.
export async function accept(page) {
  await page.waitForSelector('#dialogo[open]');
  const question = await page.textContent('#dialogo-contenido');
  await page.click('#dialogo-aceptar');
  await page.waitForSelector('#dialogo:not([open])', { state: 'attached' });
  return question;
}

export function listFiles(dir, prefix = 'devoluciones-') {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir).filter((name) => name.startsWith(prefix) && name.endsWith('.csv')).sort();
}

export function readText(file) {
  return fs.readFileSync(file, 'utf8');
}

export function openState(server) {
  const file = path.join(server.appDir, 'data', 'open_report.json');
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
}

// Looks an order up in the editor and waits for the answer.
export async function lookUp(page, reference) {
  await page.fill('#orden-ref', reference);
  await page.click('#btn-orden-buscar');
  await page.waitForFunction(() => {
    const box = document.querySelector('#orden-msg');
    return box && box.textContent && !box.textContent.startsWith('Buscando');
  });
  return page.textContent('#orden-msg');
}
