// The desk on the screens it is used on, 1366×768 and 1920×1080: the list
// and the history fit without sideways scrolling, long words wrap, both
// halves of the screen are used, the sticky bar never hides the editing
// banner and the function-key hint is whole. Screenshots of the list, the
// history and the vouchers at 1366×768 go to artifacts/ for a human to look
// at.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { artifactsDir } from '../support/browser.mjs';
import { lookUp, openDesk, saved } from '../support/harness.mjs';
import { writeList } from '../support/server.mjs';

const LONG = `Caja${'x'.repeat(400)}`;
const OPEN = 'devoluciones-10-03-25-09-30.csv';

function seed(server) {
  const rows = [];
  for (let n = 1; n <= 6; n += 1) {
    rows.push([n, `900000${n}123`, `Cliente Número ${n} con Apellido Largo`, `USUARIO_${n}_ML`, n % 2 ? 'RMA' : 'STOCK',
      n === 3 ? 'dañado / no vino' : 'recibido bien', n, `KVB-COD-${1000 + n}`, `Producto de prueba ${n} con un nombre bastante largo`]);
  }
  rows.push([7, '9000000777', LONG, 'USUARIO_LARGO', 'RMA', 'recibido bien', 1, `KVB-${'Z'.repeat(60)}`, LONG]);
  writeList(server.exportDir, OPEN, rows);
  writeList(server.exportDir, 'devoluciones-09-03-25-18-00.csv', rows.slice(0, 3));
  fs.mkdirSync(path.join(server.appDir, 'data'), { recursive: true });
  fs.writeFileSync(path.join(server.appDir, 'data', 'open_report.json'), `{"filename": "${OPEN}", "status": "abierto"}`);
}

async function noSidewaysScroll(page, what) {
  const sizes = await page.evaluate(() => ({
    page: [document.documentElement.scrollWidth, document.documentElement.clientWidth],
    wraps: [...document.querySelectorAll('.table-wrap')].filter((w) => w.offsetParent)
      .map((w) => [w.querySelector('table')?.id || w.id || '?', w.scrollWidth, w.clientWidth]),
  }));
  assert.ok(sizes.page[0] <= sizes.page[1], `${what}: the page is ${sizes.page[0]} px wide on a ${sizes.page[1]} px screen`);
  for (const [id, scroll, client] of sizes.wraps) {
    assert.ok(scroll <= client + 1, `${what}: table ${id} needs ${scroll} px in ${client} px`);
  }
}

// Every visible button of a table lies inside the screen.
async function buttonsInside(page, selector, width, what) {
  const rights = await page.$$eval(`${selector} button`, (buttons) => buttons
    .filter((b) => b.offsetParent).map((b) => b.getBoundingClientRect().right));
  assert.ok(rights.length > 0, `${what}: buttons shown`);
  for (const right of rights) assert.ok(right <= width, `${what}: a button ends at x = ${Math.round(right)}`);
}

for (const [width, height] of [[1366, 768], [1920, 1080]]) {
  describe(`the desk at ${width}×${height}`, () => {
    let desk;
    let page;

    before(async () => {
      desk = await openDesk();
      seed(desk.server);
      page = desk.page;
      await page.setViewportSize({ width, height });
      await desk.login();
      await page.waitForFunction(() => document.querySelectorAll('#lista-tabla tbody tr[data-index]').length === 7);
      // Two documents for the history.
      for (const tipo of ['devolucion', 'cambio']) {
        const answer = await page.request.post('/api/generate-pdf', {
          data: { tipo, nro_pedido: '9000001123', nombre: 'Cliente Número 1 con Apellido Largo' },
        });
        assert.equal(answer.status(), 200);
      }
    });
    after(async () => {
      assert.deepEqual(desk.errors, [], 'no script error on the page');
      await desk.close();
    });

    test('the list is on screen beside the order, whole, with its buttons', async () => {
      const list = await page.locator('#area-lista').boundingBox();
      const order = await page.locator('#area-orden').boundingBox();
      assert.ok(list.y < height, 'the list begins above the fold');
      assert.ok(list.x >= order.x + order.width - 1, 'the list uses the other half');
      await noSidewaysScroll(page, 'list');
      await buttonsInside(page, '#lista-tabla', width, 'list');
      const hint = await page.$eval('#keys-hint', (node) => [node.scrollWidth, node.clientWidth, node.textContent]);
      assert.ok(hint[0] <= hint[1], 'the function-key hint is whole');
      assert.match(hint[2], /F9 ir a la búsqueda de orden/);
      if (width === 1366) await shot(page, 'layout-1366-list');
    });

    test('after Editar the banner is in view, below the sticky bar', async () => {
      await page.locator('#lista-tabla tbody tr[data-index]').nth(5).getByRole('button', { name: /Editar/ }).click();
      await page.waitForSelector('#editando:not([hidden])');
      const bar = await page.locator('.topbar').boundingBox();
      const banner = await page.locator('#editando').boundingBox();
      assert.ok(banner.y >= bar.y + bar.height, `the banner (y = ${banner.y}) is below the bar (ends at ${bar.y + bar.height})`);
      assert.ok(banner.y + banner.height <= height, 'the banner is above the fold');
      await page.click('#btn-cancelar-edicion');
    });

    test('the history fits, its buttons inside the screen', async () => {
      await page.click('#tab-historial');
      await page.waitForFunction(() => document.querySelectorAll('#historial-tabla tbody tr[data-filename]').length === 4);
      await noSidewaysScroll(page, 'history');
      await buttonsInside(page, '#historial-tabla', width, 'history');
      if (width === 1366) await shot(page, 'layout-1366-history');
    });

    test('the vouchers fit', async () => {
      await lookUp(page, '9200000001');
      await page.click('#tab-comprobantes');
      await noSidewaysScroll(page, 'vouchers');
      if (width === 1366) {
        await shot(page, 'layout-1366-voucher-return');
        await page.click('#sub-cambio');
        await shot(page, 'layout-1366-voucher-exchange');
      }
      await page.click('#btn-limpiar');
      await saved(page);
    });
  });
}

// The screen as the operator sees it, and the whole page below it.
async function shot(page, name) {
  fs.mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: path.join(artifactsDir, `${name}.png`) });
  await page.screenshot({ path: path.join(artifactsDir, `${name}-page.png`), fullPage: true });
}
