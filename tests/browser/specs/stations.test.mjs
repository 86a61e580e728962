// Several stations on one list, on the machine's network address (no Web
// Locks there): an edit stays on its own order whatever the list takes in
// from another station while it is open; one purchase order confirmed on two
// stations at once is one order, or the operator is asked; a copy joined
// into the list asks once about the order it has with other content; a
// question that comes while another dialog is open waits for it and is
// never answered unseen. The file on disk is the judge.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, login, snap } from '../support/browser.mjs';
import { accept, readText, saved } from '../support/harness.mjs';
import { startServer, writeList } from '../support/server.mjs';
import { confirmOrder, networkAddress, pickOrder } from '../support/stations.mjs';

const rowsOf = (page) => page.locator('#lista-tabla tbody tr[data-index]');

const HOST = networkAddress() || '127.0.0.1';

async function openStation(browser, server) {
  const context = await browser.newContext({
    baseURL: `http://${HOST}:${server.port}`, acceptDownloads: true, viewport: { width: 1366, height: 900 }, locale: 'es-AR',
  });
  const page = await context.newPage();
  page.setDefaultTimeout(20000);
  return { context, page };
}

// The records of a list file, each as its fields (a small CSV reader: the
// fixtures' texts hold no line ends).
function records(file) {
  const lines = readText(file).replace(/^\ufeff/, '').split('\r\n').slice(1).filter(Boolean);
  return lines.map((line) => {
    const fields = [];
    let field = '';
    let quoted = false;
    for (let i = 0; i < line.length; i += 1) {
      const c = line[i];
      if (quoted && c === '"' && line[i + 1] === '"') { field += '"'; i += 1; }
      else if (c === '"') quoted = !quoted;
      else if (c === ',' && !quoted) { fields.push(field); field = ''; }
      else field += c;
    }
    fields.push(field);
    return fields;
  });
}

// purchase order -> destinations, one per record, in file order.
function byReference(file) {
  const found = new Map();
  for (const fields of records(file)) {
    if (!found.has(fields[1])) found.set(fields[1], []);
    found.get(fields[1]).push(fields[4]);
  }
  return found;
}

// A stored list made open, as a station that saved it would leave it.
let listCount = 0;
function openList(server, references) {
  listCount += 1;
  const name = `devoluciones-01-06-26-09-${String(listCount).padStart(2, '0')}.csv`;
  writeList(server.exportDir, name, references.map((reference, i) => [
    String(i + 1), reference, `Cliente ${reference.slice(-2)}`, `USER${reference.slice(-2)}`, 'STOCK', 'recibido bien',
    '1', `SKU-${reference.slice(-2)}`, `Producto ${reference.slice(-2)}`,
  ]));
  fs.mkdirSync(path.join(server.appDir, 'data'), { recursive: true });
  fs.writeFileSync(path.join(server.appDir, 'data', 'open_report.json'), `{"filename": "${name}", "status": "abierto"}`);
  return path.join(server.exportDir, name);
}

async function showList(page, count) {
  // A fresh start: no draft of an earlier case in the editor.
  await page.evaluate(() => sessionStorage.clear());
  await page.goto('/');
  await page.waitForSelector('body[data-ready="1"]');
  await page.waitForFunction((n) => document.querySelectorAll('#lista-tabla tbody tr[data-index]').length === n, count);
}

// Answers the question of that title (the next one may follow at once, so
// its closing is not waited for); answers the question's text.
async function answer(page, title, button = '#dialogo-aceptar') {
  await page.waitForFunction((t) => document.querySelector('#dialogo').open &&
    document.querySelector('#dialogo-titulo').textContent === t, title);
  const question = await page.textContent('#dialogo-contenido');
  await page.click(button);
  return question;
}

// Every title of a dialog the page opens, as the page shows it.
async function recordDialogs(page) {
  await page.evaluate(() => {
    window.kvAsked = [];
    const dialog = document.querySelector('#dialogo');
    new MutationObserver(() => {
      if (dialog.open) window.kvAsked.push(document.querySelector('#dialogo-titulo').textContent);
    }).observe(dialog, { attributes: true, attributeFilter: ['open'] });
  });
}

const SEEDED = ['7700000081', '7700000082', '7700000083', '7700000084', '7700000085', '7700000086'];
const MINE = '3000000002';    // A confirms it while its save is held
const THEIRS = '3000000003';  // B confirms it meanwhile

describe('several stations on one list', () => {
  let server;
  let browser;
  let a;
  let b;
  const errors = [];

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    a = await openStation(browser, server);
    b = await openStation(browser, server);
    for (const station of [a, b]) {
      station.page.on('pageerror', (error) => errors.push(error.message));
      await login(station.page);
    }
  });
  after(async () => {
    try { process.kill(server.pid, 'SIGCONT'); } catch { /* gone */ }
    await browser.close();
    await server.stop();
    assert.deepEqual(errors, [], 'no script error on the pages');
  });

  describe('an edit keeps its order while the list takes in another station\'s changes', () => {

    // A's save of MINE is held (the server stopped for a moment, or a slow
    // link), A opens «Editar» on an order while it is held, and meanwhile B
    // changes the list: the answer is a refusal, and the join takes B's
    // change in under the open edit.
    // [link, what B does, which order A edits (its place when the edit
    // begins), that order's place after the join, what A is asked on saving]
    const cases = [
      ['stopped', 'removes N° 2', 5, 4, null],
      ['slow', 'removes N° 2', 5, 4, null],
      ['slow', 'adds an order', 7, 8, null],
      ['stopped', 'adds an order', 7, 8, null],
      ['slow', 'removes N° 5', 5, null, 'La orden ya no está en la lista'],
      ['slow', 'edits N° 5', 5, 5, 'La orden cambió en otra estación'],
    ];
    for (const [link, other, place, after, asked] of cases) {
      test(`server ${link}, B ${other}, A edits N° ${place}: the order chosen is the order changed`, async () => {
        const file = openList(server, SEEDED);
        await showList(a.page, 6);
        await showList(b.page, 6);
        const target = place === 7 ? MINE : SEEDED[place - 1];
        await pickOrder(a.page, MINE);

        // A learns nothing by itself until its own save comes back.
        let releaseWatch;
        const watchHeld = new Promise((resolve) => { releaseWatch = resolve; });
        const watch = async (route) => { await watchHeld; await route.continue().catch(() => {}); };
        await a.page.route(/\/api\/history/, watch);
        let releaseSave;
        const saveHeld = new Promise((resolve) => { releaseSave = resolve; });
        const slow = async (route) => { await saveHeld; await route.continue().catch(() => {}); };
        let stopped = false;
        try {
          if (other === 'adds an order') {
            await confirmOrder(b.page, THEIRS);
          } else if (other === 'edits N° 5') {
            await rowsOf(b.page).nth(4).getByRole('button', { name: /Editar/ }).click();
            await b.page.selectOption('#orden-destino', 'NO APLICA');
            await b.page.click('#btn-confirmar');
            assert.match(await saved(b.page), /Guardada/);
          } else if (other !== 'removes N° 5' || link !== 'slow') {
            const n = other === 'removes N° 5' ? 5 : 2;
            await rowsOf(b.page).nth(n - 1).getByRole('button', { name: /Quitar/ }).click();
            await accept(b.page);
            assert.match(await saved(b.page), /Guardada/);
          }
          if (link === 'stopped') {
            process.kill(server.pid, 'SIGSTOP');
            stopped = true;
          } else {
            await a.page.route('**/api/save-csv', slow);
          }
          await a.page.click('#btn-confirmar');
          await a.page.waitForSelector('#lista-guardado[data-state="saving"], #lista-guardado[data-state="stalled"]');
          await rowsOf(a.page).nth(place - 1).getByRole('button', { name: /Editar/ }).click();
          assert.equal(await a.page.textContent('#editando'), `Editando la orden N° ${place}`);
          if (other === 'removes N° 5' && link === 'slow') {
            // B removes the very order A is editing, while A's save is held.
            await rowsOf(b.page).nth(4).getByRole('button', { name: /Quitar/ }).click();
            await accept(b.page);
            assert.match(await saved(b.page), /Guardada/);
          }
        } finally {
          if (stopped) process.kill(server.pid, 'SIGCONT');
          releaseSave();
          releaseWatch();
        }
        await a.page.unroute(/\/api\/history/, watch);
        if (link === 'slow') await a.page.unroute('**/api/save-csv', slow);
        // The refusal is joined: B's change is on A's screen and in the file.
        const news = other === 'adds an order' ? `${THEIRS} agregada` : other === 'edits N° 5' ? `${SEEDED[4]} cambiada`
          : `${other === 'removes N° 5' ? SEEDED[4] : SEEDED[1]} quitada`;
        await a.page.waitForFunction((words) => document.querySelector('#lista-guardado').textContent.includes(words) &&
          document.querySelector('#lista-guardado').dataset.state === 'done', `${news} en otra estación`);
        assert.match(readText(file), new RegExp(MINE));

        if (after) {
          assert.equal(await a.page.textContent('#editando'), `Editando la orden N° ${after}`);
          assert.match(await rowsOf(a.page).nth(after - 1).textContent(), new RegExp(target));
        } else {
          assert.match(await a.page.textContent('#editando'), new RegExp(`${target}, que ya no está en la lista`));
        }
        await a.page.selectOption('#orden-destino', 'RMA');
        const before = readText(file);
        await a.page.click('#btn-confirmar');
        if (asked) {
          await a.page.waitForSelector('#dialogo[open]');
          assert.equal(await a.page.textContent('#dialogo-titulo'), asked);
          assert.equal(readText(file), before, 'nothing is written before the answer');
          if (asked === 'La orden ya no está en la lista') await accept(a.page);
          else {
            await a.page.click('#dialogo-cancelar');
            await a.page.waitForSelector('#dialogo:not([open])', { state: 'attached' });
          }
        }
        await a.page.waitForFunction(() => /Se guardaron|se agregó de nuevo|No se guardaron/.test(document.querySelector('#confirmar-msg').textContent));
        assert.match(await saved(a.page), /Guardada/);
        assert.ok(await a.page.isHidden('#editando'));

        // The file: every order once, the one edited as A left it (or as B
        // left it, when A chose so), nothing lost and nothing brought back.
        const expected = new Map(SEEDED.map((reference) => [reference, 'STOCK']));
        expected.set(MINE, 'STOCK');
        if (other === 'removes N° 2') expected.delete(SEEDED[1]);
        if (other === 'adds an order') expected.set(THEIRS, 'STOCK');
        if (other === 'edits N° 5') expected.set(SEEDED[4], 'NO APLICA');
        if (asked !== 'La orden cambió en otra estación') expected.set(target, 'RMA');
        const found = byReference(file);
        assert.deepEqual(Object.fromEntries([...found].map(([reference, destinos]) => [reference, destinos.join('+')])),
          Object.fromEntries(expected));
        const onScreen = await rowsOf(a.page).allTextContents();
        assert.equal(onScreen.length, expected.size);
      });
    }
  });

  describe('an edit open through a reload', () => {
    test('goes on with its own order after another station moved it', async () => {
      const file = openList(server, SEEDED);
      await showList(a.page, 6);
      await showList(b.page, 6);
      await rowsOf(a.page).nth(4).getByRole('button', { name: /Editar/ }).click();
      await a.page.fill('#orden-obs', 'a medio editar');
      await rowsOf(b.page).nth(1).getByRole('button', { name: /Quitar/ }).click();
      await accept(b.page);
      assert.match(await saved(b.page), /Guardada/);

      await a.page.reload();
      await a.page.waitForSelector('body[data-ready="1"]');
      assert.equal(await a.page.textContent('#editando'), 'Editando la orden N° 4');
      assert.equal(await a.page.inputValue('#orden-compra'), SEEDED[4]);
      assert.equal(await a.page.inputValue('#orden-obs'), 'a medio editar');
      await a.page.selectOption('#orden-destino', 'RMA');
      await a.page.click('#btn-confirmar');
      await a.page.waitForFunction(() => /Se guardaron los cambios de la orden N° 4/.test(document.querySelector('#confirmar-msg').textContent));
      assert.match(await saved(a.page), /Guardada/);
      assert.deepEqual(Object.fromEntries([...byReference(file)].map(([r, d]) => [r, d.join('+')])),
        Object.fromEntries(SEEDED.filter((r) => r !== SEEDED[1]).map((r) => [r, r === SEEDED[4] ? 'RMA' : 'STOCK'])));
    });
  });

  describe('one purchase order confirmed at once on two stations', () => {

    // [A's destination, B's destination, whether one of them is asked]
    const cases = [['RMA', 'STOCK', true], ['STOCK', 'STOCK', false]];
    for (const [mine, theirs, asks] of cases) {
      test(`${mine} here and ${theirs} there: once in the file${asks ? ', after a question' : ''}`, async () => {
        const file = openList(server, SEEDED.slice(0, 2));
        await showList(a.page, 2);
        await showList(b.page, 2);
        await pickOrder(a.page, '3000000004', mine);
        await pickOrder(b.page, '3000000004', theirs);
        await Promise.all([a.page.click('#btn-confirmar'), b.page.click('#btn-confirmar')]);
        for (const page of [a.page, b.page]) {
          await page.waitForFunction(() => document.querySelector('#confirmar-msg').textContent.includes('3000000004 agregada a la lista'));
        }
        // Each station ends saved, or with the question of the one that came
        // second.
        const settled = (page) => page.waitForFunction(() => document.querySelector('#dialogo').open ||
          (document.querySelector('#lista-guardado').dataset.state === 'done' &&
           document.querySelector('#dialogo').dataset.waiting !== '1'));
        await Promise.all([settled(a.page), settled(b.page)]);
        const open = [];
        for (const [station, destino] of [[a, mine], [b, theirs]]) {
          if (await station.page.evaluate(() => document.querySelector('#dialogo').open)) open.push([station, destino]);
        }
        assert.equal(open.length, asks ? 1 : 0, 'who is asked');
        let kept = mine;
        if (asks) {
          const [station, destino] = open[0];
          const question = await accept(station.page);
          assert.match(question, /agregó la orden 3000000004 al mismo tiempo que esta estación, con otro contenido/);
          kept = destino;
          assert.match(await saved(station.page), /Guardada/);
          assert.match(await station.page.textContent('#lista-guardado'), /3000000004: quedó lo de esta estación/);
        } else {
          await Promise.all([saved(a.page), saved(b.page)]);
        }
        assert.deepEqual(byReference(file).get('3000000004'), [kept]);
        assert.equal(records(file).length, 3);
      });
    }
  });

  describe('two orders of one purchase order changed on two stations', () => {
    // One purchase order taken twice («Agregar igual»), for product P and
    // for product Q, beside another order.
    const TWICE = '7700000091';
    const twoOfOne = () => {
      const file = openList(server, [SEEDED[0]]);
      writeList(server.exportDir, path.basename(file), [
        ['1', TWICE, 'Cliente 91', 'USER91', 'STOCK', 'recibido bien', '1', 'SKU-P', 'Producto P'],
        ['2', TWICE, 'Cliente 91', 'USER91', 'STOCK', 'recibido bien', '1', 'SKU-Q', 'Producto Q'],
        ['3', SEEDED[0], 'Cliente 81', 'USER81', 'STOCK', 'recibido bien', '1', 'SKU-81', 'Producto 81'],
      ]);
      return file;
    };
    // product code -> destinations, one per record.
    const byProduct = (file) => {
      const found = {};
      for (const fields of records(file)) found[fields[7]] = found[fields[7]] ? `${found[fields[7]]}+${fields[4]}` : fields[4];
      return found;
    };

    // [what the other side does while A edits, the order A edits (its
    // place), the file afterwards when A keeps its side, the news]
    const cases = [
      ['B removes the order of P and edits the one of Q', 2, async (file) => {
        await rowsOf(b.page).nth(0).getByRole('button', { name: /Quitar/ }).click();
        await accept(b.page);
        assert.match(await saved(b.page), /Guardada/);
        await rowsOf(b.page).nth(0).getByRole('button', { name: /Editar/ }).click();
        assert.equal(await b.page.inputValue('#orden-compra'), TWICE);
        await b.page.selectOption('#orden-destino', 'NO APLICA');
        await b.page.click('#btn-confirmar');
        await b.page.waitForFunction(() => /Se guardaron/.test(document.querySelector('#confirmar-msg').textContent));
        assert.match(await saved(b.page), /Guardada/);
        assert.deepEqual(byProduct(file), { 'SKU-Q': 'NO APLICA', 'SKU-81': 'STOCK' });
      }, { 'SKU-Q': 'RMA', 'SKU-81': 'STOCK' }, `${TWICE} quitada en otra estación`],
      // Another station's join left the rows in another order, both orders
      // of the purchase order changed.
      ['the file comes back with both changed, in the other order', 1, async (file) => {
        writeList(server.exportDir, path.basename(file), [
          ['1', TWICE, 'Cliente 91', 'USER91', 'NO APLICA', 'recibido bien', '1', 'SKU-Q', 'Producto Q'],
          ['2', TWICE, 'Cliente 91', 'USER91', 'NO APLICA', 'recibido bien', '1', 'SKU-P', 'Producto P'],
          ['3', SEEDED[0], 'Cliente 81', 'USER81', 'STOCK', 'recibido bien', '1', 'SKU-81', 'Producto 81'],
        ]);
      }, { 'SKU-Q': 'NO APLICA', 'SKU-P': 'RMA', 'SKU-81': 'STOCK' }, `${TWICE} cambiada en otra estación`],
    ];
    for (const [what, place, meanwhile, expected, news] of cases) {
      test(`${what}: each order keeps its identity and content`, async () => {
        const file = twoOfOne();
        await showList(a.page, 3);
        await showList(b.page, 3);
        const product = place === 1 ? 'SKU-P' : 'SKU-Q';
        // A opens its edit first: while it is open A takes in nothing by
        // itself, so its save meets the other side's change.
        await rowsOf(a.page).nth(place - 1).getByRole('button', { name: /Editar/ }).click();
        assert.equal(await a.page.textContent('#editando'), `Editando la orden N° ${place}`);
        await meanwhile(file);

        await a.page.selectOption('#orden-destino', 'RMA');
        await a.page.click('#btn-confirmar');
        // The purchase order is twice in the list, as it was.
        await answer(a.page, 'Orden repetida');
        const question = await answer(a.page, 'La misma orden cambió en dos estaciones');
        assert.match(question, new RegExp(`otra estación cambió la orden ${TWICE} mientras`));
        await a.page.waitForFunction(() => /Se guardaron/.test(document.querySelector('#confirmar-msg').textContent));
        assert.match(await saved(a.page), /Guardada/);
        const box = await a.page.textContent('#lista-guardado');
        assert.match(box, new RegExp(news));
        assert.match(box, new RegExp(`${TWICE}: quedó lo de esta estación`));
        assert.deepEqual(byProduct(file), expected);

        // On screen as in the file; the order A edited is still the one of
        // its product: edited again, it changes that one only.
        const rows = await rowsOf(a.page).allTextContents();
        assert.equal(rows.length, Object.keys(expected).length);
        const mine = rows.findIndex((row) => row.includes(product));
        await rowsOf(a.page).nth(mine).getByRole('button', { name: /Editar/ }).click();
        await a.page.selectOption('#orden-destino', 'STOCK');
        await a.page.click('#btn-confirmar');
        if (rows.length === 3) await answer(a.page, 'Orden repetida');
        await a.page.waitForFunction(() => /Se guardaron/.test(document.querySelector('#confirmar-msg').textContent));
        assert.match(await saved(a.page), /Guardada/);
        assert.deepEqual(byProduct(file), { ...expected, [product]: 'STOCK' });
      });
    }
  });

  describe('a copy with an order of other content joined into the list', () => {

    test('asks once which content stays; the message of the join stays until seen', async () => {
      const file = openList(server, SEEDED.slice(0, 2));
      const name = path.basename(file);
      await showList(a.page, 2);
      await showList(b.page, 2);
      await recordDialogs(a.page);
      // The copy: 7700000081 sent to RMA instead of STOCK, and one more order.
      const copyDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kv-copia-'));
      writeList(copyDir, name, [
        ['1', SEEDED[0], 'Cliente 81', 'USER81', 'RMA', 'recibido bien', '1', 'SKU-81', 'Producto 81'],
        ['2', '7700000099', 'Cliente 99', 'USER99', 'STOCK', 'recibido bien', '1', 'SKU-99', 'Producto 99'],
      ]);
      await a.page.setInputFiles('#archivo-csv', path.join(copyDir, name));
      const offer = await answer(a.page, 'Ya hay una lista con ese nombre');
      assert.match(offer, /una de .* viene en el archivo con otro contenido \(7700000081\)/);
      assert.match(offer, /\(3 órdenes en total\)/);
      assert.match(await answer(a.page, 'La misma orden con otro contenido'),
        /7700000081: en la lista STOCK · recibido bien · 1 producto; en el archivo RMA/);
      assert.match(await saved(a.page), /Guardada/);
      assert.deepEqual(Object.fromEntries([...byReference(file)].map(([r, d]) => [r, d.join('+')])),
        { [SEEDED[0]]: 'RMA', [SEEDED[1]]: 'STOCK', '7700000099': 'STOCK' });

      // B, which never saw the copy, confirms: joined without a question. Then
      // A confirms: its save is refused and joined again, and nothing is asked
      // twice; the message of the load is still there.
      await confirmOrder(b.page, '3000000001');
      await confirmOrder(a.page, '3000000002');
      const box = await a.page.textContent('#lista-guardado');
      assert.match(box, new RegExp(`Se unieron a ${name.replace(/\./g, '\\.')}`));
      assert.match(box, /7700000081: quedó lo del archivo/);
      const asked = await a.page.evaluate(() => window.kvAsked);
      assert.equal(asked.length, 2, `asked once about the copy and once about the order (${asked.join(' / ')})`);
      assert.equal(asked[1], 'La misma orden con otro contenido');
      assert.deepEqual(Object.fromEntries([...byReference(file)].map(([r, d]) => [r, d.join('+')])),
        { [SEEDED[0]]: 'RMA', [SEEDED[1]]: 'STOCK', '7700000099': 'STOCK', '3000000001': 'STOCK', '3000000002': 'STOCK' });

      await snap(a.page, 'join-messages');
      // Seen: the operator says so, and only then it goes.
      await a.page.click('#btn-avisos-vistos');
      await a.page.waitForFunction(() => !/Se unieron/.test(document.querySelector('#lista-guardado').textContent));
      fs.rmSync(copyDir, { recursive: true, force: true });
    });
  });

  describe('a takeover while another dialog is open', () => {

    test('the dead tab\'s change is asked after the dialog closes, never dropped unseen', async () => {
      const file = openList(server, SEEDED.slice(0, 2));
      // Station A has a second tab; the one that edits dies.
      await showList(a.page, 2);
      await showList(b.page, 2);
      const other = await a.context.newPage();
      other.setDefaultTimeout(20000);
      other.on('pageerror', (error) => errors.push(error.message));
      await other.goto('/');
      await other.waitForSelector('body[data-ready="1"]');
      // One of the two shows the list read-only: the other one edits it.
      const reading = '#lista-pestana:not([hidden])';
      await Promise.any([a.page.waitForSelector(reading), other.waitForSelector(reading)]);
      const [first, second] = (await other.isVisible('#lista-pestana')) ? [a.page, other] : [other, a.page];
      // The editing tab in front, as the operator's would be: a tab in the
      // background gets its timers late, and a late heartbeat hands the
      // list over before the test means it to.
      await first.bringToFront();
      await first.waitForSelector('#lista-pestana', { state: 'hidden' });
      await second.waitForSelector(reading);
      const downloads = [];
      second.on('download', (download) => downloads.push(download.suggestedFilename()));

      // The editing tab's change never reaches the server: only its
      // browser's copy has it when the tab dies.
      await first.route('**/api/save-csv', () => {});
      await pickOrder(first, '3000000002');
      await first.click('#btn-confirmar');
      await first.waitForSelector('#lista-guardado[data-state="saving"]');
      // Meanwhile another station changes the list.
      await confirmOrder(b.page, '3000000003');

      // The second tab's operator is answering another question.
      await second.click('#tab-comprobantes');
      await second.click('#sub-devolucion');
      await second.locator('#form-devolucion button[type=submit]').click();
      await second.waitForSelector('#dialogo[open]');
      assert.equal(await second.textContent('#dialogo-titulo'), 'Comprobante incompleto');

      const cdp = await a.context.newCDPSession(first);
      cdp.send('Page.crash').catch(() => {});
      // The second tab takes the list over; its question waits its turn.
      await second.waitForFunction(() => document.querySelector('#dialogo').dataset.waiting === '1', null, { timeout: 15000 });
      assert.equal(await second.textContent('#dialogo-titulo'), 'Comprobante incompleto');
      await second.click('#dialogo-cancelar');
      await second.waitForFunction(() => document.querySelector('#dialogo').open &&
        document.querySelector('#dialogo-titulo').textContent === 'La lista cambió en dos lugares');
      // A question that came by itself is answered by a click, never by a
      // key the operator meant for something else.
      for (const key of ['Enter', 'Escape', ' ', 'F4']) await second.keyboard.press(key);
      assert.ok(await second.evaluate(() => document.querySelector('#dialogo').open), 'still asking');
      const question = await answer(second, 'La lista cambió en dos lugares');
      assert.match(question, /deja las 3 órdenes del servidor y agrega 1 de este navegador/);
      assert.match(await saved(second), /Guardada/);
      assert.match(await second.textContent('#lista-guardado'), /Se unieron la lista del servidor y los cambios de este navegador/);
      assert.deepEqual(Object.fromEntries([...byReference(file)].map(([r, d]) => [r, d.join('+')])),
        { [SEEDED[0]]: 'STOCK', [SEEDED[1]]: 'STOCK', '3000000003': 'STOCK', '3000000002': 'STOCK' });
      assert.deepEqual(downloads, [], 'nothing was put aside');
    });
  });
});
