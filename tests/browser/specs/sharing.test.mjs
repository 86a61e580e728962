// One list shared by more than one place: two workstations confirming on it
// in turn and at once, a copy of the list loaded back, a tab that dies on a
// page opened by the machine's network address (no Web Locks there), and a
// server that stops answering in the middle of a save. Whatever happens,
// every order the page called "Guardada" ends in the file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, login } from '../support/browser.mjs';
import { accept, listFiles, readText, saved } from '../support/harness.mjs';
import { startServer } from '../support/server.mjs';
import { confirmed, confirmOrder, networkAddress, pickOrder } from '../support/stations.mjs';

const rowsOf = (page) => page.locator('#lista-tabla tbody tr[data-index]');
const saveBox = (page) => page.textContent('#lista-guardado');

// The orders of the one list file of the export folder, by purchase order.
function fileOrders(server) {
  const names = listFiles(server.exportDir);
  assert.equal(names.length, 1, `one list file (${names.join(', ')})`);
  return readText(path.join(server.exportDir, names[0]));
}

async function openStation(browser, url) {
  const context = await browser.newContext({ baseURL: url, acceptDownloads: true, viewport: { width: 1366, height: 768 }, locale: 'es-AR' });
  const page = await context.newPage();
  page.setDefaultTimeout(20000);
  return { context, page };
}

function watchErrors(page, errors) {
  page.on('pageerror', (error) => errors.push(error.message));
}

describe('two workstations on one list', () => {
  let server;
  let browser;
  let a;
  let w;
  const errors = [];

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    // Two browser contexts: two machines, nothing shared but the server.
    a = await openStation(browser, server.url);
    w = await openStation(browser, server.url);
    for (const station of [a, w]) {
      watchErrors(station.page, errors);
      await login(station.page);
    }
  });
  after(async () => {
    await browser.close();
    await server.stop();
    assert.deepEqual(errors, [], 'no script error on the pages');
  });

  test('confirming in turn, each keeps the other one\'s orders and is told of them', async () => {
    await confirmOrder(a.page, '9200000001');
    await confirmOrder(a.page, '9200000003');
    await w.page.reload();
    await w.page.waitForSelector('body[data-ready="1"]');
    assert.equal(await rowsOf(w.page).count(), 2);

    await confirmOrder(a.page, '3000000002');
    // W never saw 3000000002: its save is refused, joined and sent again.
    // (An idle station also takes news in by itself every few seconds: on a
    // slow machine that may come first, and says the same.)
    const news = async (station, reference, seen) => {
      await pickOrder(station.page, reference);
      const before = await saveBox(station.page);
      await station.page.click('#btn-confirmar');
      await confirmed(station.page, reference);
      assert.match(before + (await saveBox(station.page)), new RegExp(`${seen} agregada en otra estación`));
    };
    await news(w, '3000000003', '3000000002');
    await news(a, '3000000004', '3000000003');

    const content = fileOrders(server);
    for (const reference of ['9200000001', '9200000003', '3000000002', '3000000003', '3000000004']) {
      assert.match(content, new RegExp(reference), `${reference} is in the file`);
    }
    // Both screens end with the whole list: W, which saves nothing more,
    // takes A's last order in by itself and says so.
    assert.equal(await rowsOf(a.page).count(), 5);
    await w.page.waitForFunction(() => document.querySelectorAll('#lista-tabla tbody tr[data-index]').length === 5);
    assert.match(await saveBox(w.page), /3000000004 agregada en otra estación/);
  });

  test('confirming at the same moment, both orders are kept', async () => {
    await pickOrder(a.page, '3000000001');
    await pickOrder(w.page, '9200000001');
    await w.page.selectOption('#orden-destino', 'RMA');
    // 9200000001 is in the list already: W is asked first, and its answer
    // goes at the same moment as A's confirm.
    await w.page.click('#btn-confirmar');
    await w.page.waitForSelector('#dialogo[open]');
    assert.match(await w.page.textContent('#dialogo-contenido'), /ya está en la lista/);
    await Promise.all([a.page.click('#btn-confirmar'), w.page.click('#dialogo-aceptar')]);
    await confirmed(a.page, '3000000001');
    await confirmed(w.page, '9200000001');
    const content = fileOrders(server);
    assert.match(content, /3000000001/);
    assert.match(content, /9200000001,Nora Navegador,NORA_NAVEGADOR,RMA/);
    assert.equal(content.trim().split('\r\n').length - 1 >= 7, true, 'seven orders or more in the file');
  });

  test('a station that removes an order another one edited is asked which stays', async () => {
    // W asks to remove 9200000003; while its question is open (so W takes
    // nothing in), A edits that order; then W's operator says yes.
    await w.page.reload();
    await w.page.waitForSelector('body[data-ready="1"]');
    const before = await rowsOf(w.page).count();
    const asked = (words) => w.page.waitForFunction((source) => document.querySelector('#dialogo').open &&
      new RegExp(source).test(document.querySelector('#dialogo-contenido').textContent), words.source);
    await rowsOf(w.page).nth(1).getByRole('button', { name: /Quitar/ }).click();
    await asked(/¿Quitar la orden N° 2 \(9200000003/);
    await rowsOf(a.page).nth(1).getByRole('button', { name: /Editar/ }).click();
    await a.page.selectOption('#orden-destino', 'RMA');
    await a.page.click('#btn-confirmar');
    assert.match(await saved(a.page), /Guardada/);
    // The second question follows the first one at once: each is waited for
    // by its own words.
    await w.page.click('#dialogo-aceptar');
    await asked(/otra estación cambió la orden 9200000003/);
    await w.page.click('#dialogo-aceptar');
    assert.match(await saved(w.page), /Guardada/);
    assert.equal(await rowsOf(w.page).count(), before - 1, 'this station\'s side: removed');
    assert.doesNotMatch(fileOrders(server), /9200000003/);
  });
});

describe('a copy of the open list loaded back', () => {
  let server;
  let browser;
  let page;
  const errors = [];

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    ({ page } = await openStation(browser, server.url));
    watchErrors(page, errors);
    await login(page);
  });
  after(async () => {
    await browser.close();
    await server.stop();
    assert.deepEqual(errors, [], 'no script error on the page');
  });

  test('joined into the list, no order is lost; kept apart, the list does not change', async () => {
    await confirmOrder(page, '9200000001');
    const [name] = listFiles(server.exportDir);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#btn-descargar')]);
    // The operator's copy carries the open list's own name.
    const copy = fs.readFileSync(await download.path());
    for (const reference of ['9200000003', '3000000001', '3000000002']) await confirmOrder(page, reference);
    const full = readText(path.join(server.exportDir, name));

    await page.setInputFiles('#archivo-csv', { name, mimeType: 'text/csv', buffer: copy });
    const question = await accept(page);
    assert.match(question, new RegExp(`ya existe ${name}, con 4 órdenes`));
    assert.match(question, /queda con sus 4 órdenes más ninguna del archivo/);
    assert.match(await saved(page), /Guardada/);
    assert.equal(readText(path.join(server.exportDir, name)), full, 'the list keeps its four orders');
    assert.equal(await rowsOf(page).count(), 4);

    // Kept apart: a new list holds the copy's one order, the list its four.
    await page.setInputFiles('#archivo-csv', { name, mimeType: 'text/csv', buffer: copy });
    await page.waitForSelector('#dialogo[open]');
    assert.match(await page.textContent('#dialogo-contenido'), /no cambia y la orden del archivo se guarda en devoluciones-/);
    await page.click('#dialogo button:has-text("Guardar como lista nueva")');
    assert.match(await accept(page), /queda guardada en el servidor/);
    assert.match(await saved(page), /Guardada/);
    const other = await page.textContent('#lista-nombre');
    assert.notEqual(other, name);
    assert.equal(readText(path.join(server.exportDir, name)), full);
    assert.match(readText(path.join(server.exportDir, other)), /9200000001/);
    assert.doesNotMatch(readText(path.join(server.exportDir, other)), /3000000001/);
  });
});

describe('tabs on the network address, without Web Locks', () => {
  const address = networkAddress();
  let server;
  let browser;
  let context;
  const errors = [];

  before(async () => {
    if (!address) return;
    server = await startServer();
    browser = await launchBrowser();
    ({ context } = await openStation(browser, `http://${address}:${server.port}`));
  });
  after(async () => {
    if (!address) return;
    await browser.close();
    await server.stop();
    assert.deepEqual(errors, [], 'no script error on the pages');
  });

  test('a crashed editing tab hands the list and its unsaved change on within 10 s', { skip: address ? false : 'no address but loopback' }, async () => {
    const first = await context.newPage();
    first.setDefaultTimeout(20000);
    watchErrors(first, errors);
    await login(first);
    assert.equal(await first.evaluate(() => window.isSecureContext || Boolean(navigator.locks)), false, 'no Web Locks here');
    await confirmOrder(first, '9200000001');

    const second = await context.newPage();
    second.setDefaultTimeout(20000);
    watchErrors(second, errors);
    await second.goto('/');
    await second.waitForSelector('body[data-ready="1"]');
    await second.waitForSelector('#lista-pestana:not([hidden])');

    // A change that only the first tab's browser copy holds: every save fails
    // for real while the export folder is a plain file.
    const aside = `${server.exportDir}.aparte`;
    fs.renameSync(server.exportDir, aside);
    fs.writeFileSync(server.exportDir, '');
    try {
      await pickOrder(first, '9200000003');
      await first.click('#btn-confirmar');
      assert.match(await saved(first), /No se pudo guardar la lista/);
    } finally {
      fs.rmSync(server.exportDir);
      fs.renameSync(aside, server.exportDir);
    }
    // The tab dies without a word: its renderer is crashed.
    const cdp = await context.newCDPSession(first);
    cdp.send('Page.crash').catch(() => {});
    const crashedAt = Date.now();

    await second.waitForSelector('#lista-pestana', { state: 'hidden', timeout: 10000 });
    assert.ok(Date.now() - crashedAt < 10000);
    assert.match(await saved(second), /Guardada/);
    const content = fileOrders(server);
    assert.match(content, /9200000001/);
    assert.match(content, /9200000003/, 'the crashed tab\'s unsaved change was recovered');
    await confirmOrder(second, '3000000001');
    assert.match(fileOrders(server), /3000000001/);
  });
});

describe('a server that stops answering during a confirm', () => {
  let server;
  let browser;
  let page;
  const errors = [];

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    ({ page } = await openStation(browser, server.url));
    watchErrors(page, errors);
    await login(page);
  });
  after(async () => {
    try { process.kill(server.pid, 'SIGCONT'); } catch { /* gone */ }
    await browser.close();
    await server.stop();
    assert.deepEqual(errors, [], 'no script error on the page');
  });

  test('the page says so within 10 s and sends the change when it answers, without a click', async () => {
    await confirmOrder(page, '9200000001');
    await pickOrder(page, '9200000003');
    process.kill(server.pid, 'SIGSTOP');
    let resumed = false;
    try {
      const stoppedAt = Date.now();
      await page.click('#btn-confirmar');
      await page.waitForFunction(() => /El servidor no responde/.test(document.querySelector('#lista-guardado').textContent),
        null, { timeout: 10000 });
      assert.ok(Date.now() - stoppedAt < 10000);
      assert.match(await saveBox(page), /queda guardado en este navegador y se envía solo/);
      await new Promise((resolve) => setTimeout(resolve, Math.max(0, 20000 - (Date.now() - stoppedAt))));
      process.kill(server.pid, 'SIGCONT');
      resumed = true;
    } finally {
      if (!resumed) process.kill(server.pid, 'SIGCONT');
    }
    await page.waitForFunction(() => /Guardada/.test(document.querySelector('#lista-guardado').textContent),
      null, { timeout: 30000 });
    assert.match(fileOrders(server), /9200000003/);
  });
});
