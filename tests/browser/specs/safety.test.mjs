// The list survives what an operator's day throws at it: a second tab on the
// same list, and a browser killed right after the server said "Guardada".
// In both cases every order the server acknowledged stays on screen and in
// the file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchOwnChromium } from '../support/browser.mjs';
import { accept, listFiles, lookUp, openDesk, readText, saved } from '../support/harness.mjs';
import { startServer, writeList } from '../support/server.mjs';

const rowsOf = (page) => page.locator('#lista-tabla tbody tr[data-index]');

// Looks an order up and confirms its first product with a destination.
async function confirmOrder(page, reference, { takeOver = false } = {}) {
  await lookUp(page, reference);
  await page.locator('#orden-items .item-check').first().check();
  await page.selectOption('#orden-destino', 'STOCK');
  await page.selectOption('#orden-estado', 'recibido bien');
  await page.click('#btn-confirmar');
  if (takeOver) assert.match(await accept(page), /¿Pasar la lista a esta pestaña y agregar la orden\?/);
  await page.waitForFunction(() => /agregada a la lista/.test(document.querySelector('#confirmar-msg').textContent));
  assert.match(await saved(page), /Guardada/);
}

describe('two tabs on one list', () => {
  let desk;

  before(async () => {
    desk = await openDesk();
    await desk.login();
  });
  after(async () => {
    assert.deepEqual(desk.errors, [], 'no script error on the page');
    await desk.close();
  });

  test('each tab confirms an order and the saved list holds both', async () => {
    const first = desk.page;
    const second = await desk.context.newPage();
    second.on('pageerror', (error) => desk.errors.push(error.message));
    await second.goto('/');
    await second.waitForSelector('body[data-ready="1"]');
    // The second tab says in words that another tab has the list.
    await second.waitForSelector('#lista-pestana:not([hidden])');
    assert.match(await second.textContent('#lista-pestana'), /Otra pestaña de este navegador está editando esta lista/);

    await confirmOrder(first, '9200000001');
    // The second tab follows the first one's list.
    await second.waitForFunction(() => document.querySelectorAll('#lista-tabla tbody tr[data-index]').length === 1);
    assert.ok(await second.locator('#lista-tabla button:has-text("Quitar")').first().isDisabled());

    await confirmOrder(second, '9200000003', { takeOver: true });
    assert.equal(await rowsOf(second).count(), 2);
    // The first tab now only shows the list, with both orders.
    await first.waitForSelector('#lista-pestana:not([hidden])');
    await first.waitForFunction(() => document.querySelectorAll('#lista-tabla tbody tr[data-index]').length === 2);

    const [name] = listFiles(desk.server.exportDir);
    const content = readText(path.join(desk.server.exportDir, name));
    assert.match(content, /9200000001/);
    assert.match(content, /9200000003/);

    // And back: the first tab takes the list over with its button.
    await first.click('#btn-tomar-lista');
    await first.waitForSelector('#lista-pestana', { state: 'hidden' });
    await second.waitForSelector('#lista-pestana:not([hidden])');
    await second.close();
  });
});

describe('a browser killed right after "Guardada"', () => {
  let server;
  let profile;
  let chromium = null;
  const errors = [];

  before(async () => {
    server = await startServer();
    profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kv-profile-'));
  });
  after(async () => {
    if (chromium) await chromium.kill();
    await server.stop();
    fs.rmSync(profile, { recursive: true, force: true });
    assert.deepEqual(errors, [], 'no script error on the page');
  });

  async function open() {
    chromium = await launchOwnChromium(profile);
    const page = chromium.context.pages()[0] || await chromium.context.newPage();
    page.setDefaultTimeout(20000);
    page.on('pageerror', (error) => errors.push(error.message));
    // The session cookie died with the browser: log in again.
    await page.goto(`${server.url}/login`);
    await page.fill('#username', 'operador');
    await page.fill('#password', 'clave123');
    await Promise.all([page.waitForURL((url) => url.pathname === '/'), page.click('button[type=submit]')]);
    await page.waitForSelector('body[data-ready="1"]');
    await saved(page).catch(() => {});
    return page;
  }

  const listed = async (page) => (await rowsOf(page).allTextContents()).join('\n');
  const file = () => {
    const names = listFiles(server.exportDir);
    assert.equal(names.length, 1, `one list file (${names.join(', ')})`);
    return readText(path.join(server.exportDir, names[0]));
  };

  test('every acknowledged order comes back, on screen and in the file', async () => {
    const references = ['9200000001', '9200000003', '3000000001'];
    const delays = [0, 200, 1000];
    const acknowledged = [];
    for (const [round, delay] of delays.entries()) {
      const page = await open();
      for (const reference of acknowledged) {
        assert.match(await listed(page), new RegExp(reference), `round ${round}: ${reference} is on screen`);
      }
      assert.equal(await rowsOf(page).count(), acknowledged.length, `round ${round}: nothing more, nothing less`);
      await confirmOrder(page, references[round]);
      acknowledged.push(references[round]);
      if (delay) await new Promise((resolve) => setTimeout(resolve, delay));
      await chromium.kill();
      chromium = null;
    }

    const page = await open();
    assert.equal(await rowsOf(page).count(), acknowledged.length);
    for (const reference of acknowledged) assert.match(await listed(page), new RegExp(reference));
    // The next change writes the file with every order in it.
    await rowsOf(page).first().getByRole('button', { name: /Editar/ }).click();
    await page.fill('#orden-obs', 'revisado');
    await page.click('#btn-confirmar');
    assert.match(await saved(page), /Guardada/);
    const content = file();
    for (const reference of acknowledged) assert.match(content, new RegExp(reference));
    await chromium.kill();
    chromium = null;
  });
});

describe('changes the server did not get, at the next start', () => {
  let desk;
  let page;
  let server;
  let name;

  before(async () => {
    desk = await openDesk();
    ({ page, server } = desk);
    await desk.login();
    await confirmOrder(page, '9200000001');
    [name] = listFiles(server.exportDir);
  });
  after(async () => {
    assert.deepEqual(desk.errors, [], 'no script error on the page');
    await desk.close();
  });

  // Confirms an order while every save fails for real (the export folder is
  // a plain file), so it stays only in the browser.
  async function confirmUnsaved(reference) {
    const aside = `${server.exportDir}.aparte`;
    fs.renameSync(server.exportDir, aside);
    fs.writeFileSync(server.exportDir, '');
    try {
      await lookUp(page, reference);
      await page.locator('#orden-items .item-check').first().check();
      await page.selectOption('#orden-destino', 'STOCK');
      await page.selectOption('#orden-estado', 'recibido bien');
      await page.click('#btn-confirmar');
      assert.match(await saved(page), /No se pudo guardar la lista/);
    } finally {
      fs.rmSync(server.exportDir);
      fs.renameSync(aside, server.exportDir);
    }
  }

  async function reopen() {
    await page.reload();
    await page.waitForSelector('body[data-ready="1"]');
  }

  test('a change the server never got is sent again', async () => {
    await confirmUnsaved('9200000003');
    await reopen();
    assert.match(await saved(page), /Se recuperaron cambios de la lista que no habían llegado al servidor/);
    const content = readText(path.join(server.exportDir, name));
    assert.match(content, /9200000001/);
    assert.match(content, /9200000003/);
  });

  test('when the file changed elsewhere too, both are kept after a question', async () => {
    await confirmUnsaved('3000000001');
    // Meanwhile another computer saved the same list with an order of its own.
    const text = readText(path.join(server.exportDir, name));
    const rows = text.replace(/^\ufeff/, '').split('\r\n').slice(1).filter(Boolean)
      .map((line) => line.split(','));
    rows.push(['3', '9000000777', 'Carla Carga', 'CARLA', 'STOCK', 'recibido bien', '3', 'KVB-AUR-9010', 'Auriculares Navegador Bluetooth']);
    writeList(server.exportDir, name, rows);

    await page.reload();
    const question = await accept(page);
    assert.match(question, /cambió en el servidor .* y este navegador tiene cambios que no llegaron a guardarse/s);
    assert.match(question, /agrega 1 de este navegador/);
    await page.waitForSelector('body[data-ready="1"]');
    assert.match(await saved(page), /Se unieron la lista del servidor y los cambios de este navegador/);
    const content = readText(path.join(server.exportDir, name));
    for (const reference of ['9200000001', '9200000003', '9000000777', '3000000001']) {
      assert.match(content, new RegExp(reference), `${reference} is kept`);
    }
    assert.equal(await rowsOf(page).count(), 4);
  });
});

