// One desk, one open list, seen from several stations (browser contexts) on
// the machine's network address: a station that keeps losing the race to
// save gets its order in by itself; a copy of the list loaded back as a new
// list takes every station with it, and they are told; a list closed on one
// station is not reopened by another that had not heard of it, and one that
// hears of it only with the next list is told it was closed; and a tab
// that takes the list over with nothing left to save says «Guardada».
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, login } from '../support/browser.mjs';
import { accept, listFiles, openState, readText, saved } from '../support/harness.mjs';
import { startServer, writeList } from '../support/server.mjs';
import { confirmOrder, networkAddress, pickOrder } from '../support/stations.mjs';

const address = networkAddress();
const deskUrl = (server) => (address ? `http://${address}:${server.port}` : server.url);
const saveBox = (page) => page.textContent('#lista-guardado');

async function openStation(browser, url, errors) {
  const context = await browser.newContext({ baseURL: url, acceptDownloads: true, viewport: { width: 1366, height: 768 }, locale: 'es-AR' });
  const page = await context.newPage();
  page.setDefaultTimeout(20000);
  page.on('pageerror', (error) => errors.push(error.message));
  await login(page);
  return { context, page };
}

// Waits until the list area of a page says something matching `pattern`.
function boxSays(page, pattern, timeout = 20000) {
  return page.waitForFunction((source) => new RegExp(source).test(document.querySelector('#lista-guardado').textContent),
    pattern.source, { timeout });
}

// Answers a request with a network failure; one still on its way when the
// browser closes has nobody left to answer.
const refuse = (route) => route.abort().catch(() => {});

const fileHas = (file, reference) => fs.existsSync(file) && readText(file).includes(reference);

async function until(check, ms, what) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) assert.fail(`not within ${ms} ms: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

describe('a station whose saves always arrive late', () => {
  let server;
  let browser;
  const errors = [];
  const stations = [];

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    for (let i = 0; i < 4; i += 1) stations.push(await openStation(browser, deskUrl(server), errors));
  });
  after(async () => {
    await browser.close();
    await server.stop();
    assert.deepEqual(errors, [], 'no script error on the pages');
  });

  test('is refused again and again, says so, and gets its order in by itself once the others stop', async () => {
    const [a, b, c, late] = stations;
    const others = [a, b, c];
    const theirs = ['3000000001', '3000000002', '3000000003', '3000000004', '9200000001'];
    let sent = 0;
    let othersDone = 0;
    // Each save of the late station reaches the server only after another
    // station confirmed an order: the server refuses it for real (the list
    // moved on), until the others have nothing more to confirm.
    await late.page.route('**/api/save-csv', async (route) => {
      sent += 1;
      if (sent <= theirs.length) {
        if (sent > 3) await boxSays(late.page, /Otras estaciones guardaron la lista antes que esta \d+ veces seguidas/);
        await confirmOrder(others[(sent - 1) % others.length].page, theirs[sent - 1]);
        if (sent === theirs.length) othersDone = Date.now();
      }
      await route.continue();
    });
    await pickOrder(late.page, '9200000003');
    await late.page.click('#btn-confirmar');
    await until(() => othersDone > 0, 120000, 'the other stations confirmed theirs');
    const [name] = listFiles(server.exportDir);
    await until(() => fileHas(path.join(server.exportDir, name), '9200000003'), 15000, 'the late order in the file');
    assert.ok(Date.now() - othersDone < 15000);
    assert.ok(sent > theirs.length, 'sent again after the refusals, with no click');
    await boxSays(late.page, /Guardada/);
    assert.deepEqual(listFiles(server.exportDir), [name]);
    const content = readText(path.join(server.exportDir, name));
    for (const reference of [...theirs, '9200000003']) assert.match(content, new RegExp(reference));
  });
});

describe('a copy of the open list loaded back as a new list', () => {
  const first = 'devoluciones-01-02-25-10-00.csv';
  // What a download made seven minutes later used to be called.
  const later = 'devoluciones-01-02-25-10-07.csv';
  let server;
  let browser;
  let a;
  let b;
  let c;
  const errors = [];

  before(async () => {
    server = await startServer();
    // An open list begun long before: its first minute is over.
    writeList(server.exportDir, first, [['1', '9200000001', 'Nora Navegador', 'NORA_NAVEGADOR', 'STOCK', 'recibido bien', '1', 'KVB-HEL-9001', 'Heladera Navegador No Frost 300L']]);
    fs.mkdirSync(path.join(server.appDir, 'data'), { recursive: true });
    fs.writeFileSync(path.join(server.appDir, 'data', 'open_report.json'), `{"filename": "${first}", "status": "abierto"}`);
    browser = await launchBrowser();
    a = await openStation(browser, deskUrl(server), errors);
    b = await openStation(browser, deskUrl(server), errors);
    c = await openStation(browser, deskUrl(server), errors);
  });
  after(async () => {
    await browser.close();
    await server.stop();
    assert.deepEqual(errors, [], 'no script error on the pages');
  });

  test('takes every station with it, says so, and their later orders share one file', async () => {
    assert.equal(await a.page.textContent('#lista-nombre'), first);
    // C does not learn of the change (its checks get no answer).
    await c.page.route('**/api/open-list', refuse);
    // The copy is named after its list, not after the minute it was taken.
    const [download] = await Promise.all([a.page.waitForEvent('download'), a.page.click('#btn-descargar')]);
    assert.equal(download.suggestedFilename(), first);
    const copy = fs.readFileSync(await download.path());
    await confirmOrder(b.page, '3000000001');

    // Loaded back under another name (a copy named after a later minute).
    await a.page.setInputFiles('#archivo-csv', { name: later, mimeType: 'text/csv', buffer: copy });
    assert.match(await accept(a.page), new RegExp(`todas las estaciones trabajan en ${later}`));
    assert.match(await saved(a.page), /Guardada/);
    assert.match(await a.page.textContent('#lista-msg'), new RegExp(`${later} es ahora la lista abierta`));
    assert.deepEqual(openState(server), { filename: later, status: 'abierto' });

    // B, idle, follows within its check and is told in words.
    await boxSays(b.page, new RegExp(`Otra estación abrió la lista ${later}.*todas las estaciones trabajan en ${later}`));
    assert.equal(await b.page.textContent('#lista-nombre'), later);

    await confirmOrder(b.page, '3000000002');
    await confirmOrder(a.page, '3000000003');

    // C, still on the original, confirms: it is asked where the order goes.
    await pickOrder(c.page, '3000000004');
    await c.page.click('#btn-confirmar');
    await c.page.waitForSelector('#dialogo[open]');
    assert.match(await c.page.textContent('#dialogo-contenido'), new RegExp(`otra estación abrió la lista ${later}, que es ahora la lista abierta`));
    await c.page.click('#dialogo-aceptar');
    await boxSays(c.page, new RegExp(`3000000004 quedó guardado en ${later}`));
    await c.page.unroute('**/api/open-list');

    const loaded = readText(path.join(server.exportDir, later));
    for (const reference of ['9200000001', '3000000002', '3000000003', '3000000004']) assert.match(loaded, new RegExp(reference));
    const original = readText(path.join(server.exportDir, first));
    assert.match(original, /3000000001/, 'the original keeps what was saved into it');
    assert.doesNotMatch(original, /300000000[234]/);
    assert.deepEqual(openState(server), { filename: later, status: 'abierto' });

    // A station that logs in afresh works on the same list.
    const fresh = await openStation(browser, deskUrl(server), errors);
    assert.equal(await fresh.page.textContent('#lista-nombre'), later);
    assert.equal(await fresh.page.locator('#lista-tabla tbody tr[data-index]').count(), 4);
  });
});

describe('a list closed on one station', () => {
  let server;
  let browser;
  let a;
  let b;
  let c;
  let d;
  const errors = [];

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    a = await openStation(browser, deskUrl(server), errors);
    await confirmOrder(a.page, '9200000001');
    b = await openStation(browser, deskUrl(server), errors);
    c = await openStation(browser, deskUrl(server), errors);
    d = await openStation(browser, deskUrl(server), errors);
  });
  after(async () => {
    await browser.close();
    await server.stop();
    assert.deepEqual(errors, [], 'no script error on the pages');
  });

  test('is not reopened by a station that had not heard of it; the next orders share one new list', async () => {
    const [closed] = listFiles(server.exportDir);
    // B does not learn of the close (its checks get no answer): it still
    // shows the list open when it confirms. D, idle, learns nothing until
    // B has begun the next list.
    await b.page.route('**/api/open-list', refuse);
    await d.page.route('**/api/open-list', refuse);
    await a.page.click('#btn-cerrar-lista');
    assert.match(await accept(a.page), /¿Cerrar la lista\?/);
    await boxSays(a.page, /Lista cerrada/);
    const closedBytes = readText(path.join(server.exportDir, closed));

    // C, idle, is told by itself.
    await boxSays(c.page, new RegExp(`La lista ${closed} se cerró en otra estación`));
    assert.match(await b.page.textContent('#lista-estado'), /abierta/);

    await pickOrder(b.page, '3000000001');
    await b.page.click('#btn-confirmar');
    await b.page.waitForSelector('#dialogo[open]');
    const question = await b.page.textContent('#dialogo-contenido');
    assert.match(question, new RegExp(`otra estación cerró esa lista`));
    assert.match(question, /3000000001/);
    await b.page.click('#dialogo-aceptar');
    await boxSays(b.page, /3000000001 quedó guardado en devoluciones-/);
    assert.equal(readText(path.join(server.exportDir, closed)), closedBytes, 'the closed list was not written');
    const state = openState(server);
    assert.notEqual(state.filename, closed);
    assert.equal(state.status, 'abierto');

    // D follows the new list and says that the one it showed was closed.
    await d.page.unroute('**/api/open-list');
    await boxSays(d.page, new RegExp(`La lista ${closed} se cerró en otra estación y se abrió la lista ${state.filename}`));
    assert.doesNotMatch(await saveBox(d.page), /quedó como estaba/);
    assert.equal(await d.page.textContent('#lista-nombre'), state.filename);

    await b.page.unroute('**/api/open-list');
    await confirmOrder(a.page, '3000000002');
    await confirmOrder(c.page, '3000000003');
    await confirmOrder(b.page, '3000000004');
    assert.deepEqual(listFiles(server.exportDir).sort(), [closed, state.filename].sort());
    const next = readText(path.join(server.exportDir, state.filename));
    for (const reference of ['3000000001', '3000000002', '3000000003', '3000000004']) assert.match(next, new RegExp(reference));
    assert.doesNotMatch(next, /9200000001/);
    assert.deepEqual(openState(server), { filename: state.filename, status: 'abierto' });
  });

  test('goes back into the list it was made on only when the operator says so, and every station follows', async () => {
    const { filename: list } = openState(server);
    const first = listFiles(server.exportDir).find((name) => name !== list);
    const firstBytes = readText(path.join(server.exportDir, first));
    await b.page.route('**/api/open-list', refuse);
    await a.page.click('#btn-cerrar-lista');
    assert.match(await accept(a.page), /¿Cerrar la lista\?/);
    await boxSays(a.page, /Lista cerrada/);
    assert.equal(openState(server).status, 'cerrado');

    await pickOrder(b.page, '9200000003');
    await b.page.click('#btn-confirmar');
    await b.page.waitForSelector('#dialogo[open]');
    assert.match(await b.page.textContent('#dialogo-contenido'), /otra estación cerró esa lista/);
    await b.page.click(`#dialogo button:has-text("En ${list}, que se vuelve a abrir")`);
    await boxSays(b.page, new RegExp(`La lista ${list} estaba cerrada; se vuelve a abrir, como se eligió en esta estación`));
    await boxSays(b.page, new RegExp(`9200000003 quedó guardado en ${list}`));
    assert.deepEqual(openState(server), { filename: list, status: 'abierto' });
    const content = readText(path.join(server.exportDir, list));
    for (const reference of ['3000000001', '3000000002', '3000000003', '3000000004', '9200000003']) assert.match(content, new RegExp(reference));
    assert.equal(readText(path.join(server.exportDir, first)), firstBytes);

    // The station that closed it follows it open again, and says so.
    await boxSays(a.page, new RegExp(`Otra estación abrió la lista ${list}`));
    assert.equal(await a.page.locator('#lista-tabla tbody tr[data-index]').count(), 5);
  });
});

describe('a takeover with nothing left to save', () => {
  let server;
  let browser;
  let context;
  const errors = [];

  before(async () => {
    if (!address) return;
    server = await startServer();
    browser = await launchBrowser();
    context = await browser.newContext({ baseURL: deskUrl(server), viewport: { width: 1366, height: 768 }, locale: 'es-AR' });
  });
  after(async () => {
    if (!address) return;
    await browser.close();
    await server.stop();
    assert.deepEqual(errors, [], 'no script error on the pages');
  });

  test('the tab that takes the list over says «Guardada» within 10 s', { skip: address ? false : 'no address but loopback' }, async () => {
    const first = await context.newPage();
    first.setDefaultTimeout(20000);
    first.on('pageerror', (error) => errors.push(error.message));
    await login(first);
    await confirmOrder(first, '9200000001');
    const second = await context.newPage();
    second.setDefaultTimeout(20000);
    second.on('pageerror', (error) => errors.push(error.message));
    await second.goto('/');
    await second.waitForSelector('body[data-ready="1"]');
    await second.waitForSelector('#lista-pestana:not([hidden])');

    // The first tab's next save reaches the server, which writes it, but its
    // answer never comes back: the tab dies while it says «Guardando».
    let written;
    const reached = new Promise((resolve) => { written = resolve; });
    await first.route('**/api/save-csv', async (route) => {
      try {
        await route.fetch();
      } finally {
        written();
      }
    });
    await pickOrder(first, '9200000003');
    await first.click('#btn-confirmar');
    await reached;
    const [name] = listFiles(server.exportDir);
    assert.match(readText(path.join(server.exportDir, name)), /9200000003/);
    // The reader shows the dying tab's save on its way.
    await second.waitForFunction(() => ['saving', 'stalled'].includes(document.querySelector('#lista-guardado').dataset.state));
    const cdp = await context.newCDPSession(first);
    cdp.send('Page.crash').catch(() => {});

    await second.waitForSelector('#lista-pestana', { state: 'hidden' });
    const tookOver = Date.now();
    await boxSays(second, /Guardada a las/, 10000);
    assert.ok(Date.now() - tookOver < 10000);
    assert.equal(await second.locator('#lista-tabla tbody tr[data-index]').count(), 2);
  });
});
