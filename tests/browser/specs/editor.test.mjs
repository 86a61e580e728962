// The editor belongs to one order: whatever the operator typed or chose for
// one order (destination, condition, remark, products, the vouchers' DNI and
// address) never reaches the next one looked up, found or not; a look-up
// while an order of the list is being edited asks first and never replaces
// that order in silence; and a reference that is not a number, or a source
// that fails, is answered in Spanish words that name what was typed.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { freePort } from '../support/server.mjs';
import { accept, listFiles, lookUp, openDesk, readText, saved } from '../support/harness.mjs';

const rowsOf = (page) => page.locator('#lista-tabla tbody tr[data-index]');
const RAW = /bigint|syntax|portal|invalid input|ERROR:|connection to server|Connection refused/i;

// Everything the operator can type or choose for an order, as the page
// holds it, the voucher forms included.
async function typedData(page) {
  return page.evaluate(() => {
    const value = (selector) => document.querySelector(selector).value;
    const form = (id, name) => document.querySelector(`#${id}`).elements.namedItem(name).value;
    return {
      destino: value('#orden-destino'),
      estado: value('#orden-estado'),
      obs: value('#orden-obs'),
      checked: Array.from(document.querySelectorAll('#orden-items .item-check')).filter((box) => box.checked).length,
      devolucion: { dni: form('form-devolucion', 'dni'), direccion: form('form-devolucion', 'direccion'), nombre: form('form-devolucion', 'nombre') },
      cambio: { dni: form('form-cambio', 'dni'), direccion: form('form-cambio', 'direccion'), nombre: form('form-cambio', 'nombre') },
    };
  });
}

// Looks Nora's order up and types everything an operator would for it.
async function typeNorasOrder(page) {
  await lookUp(page, '9200000001');
  await page.locator('#orden-items .item-check').first().check();
  await page.selectOption('#orden-destino', 'RMA');
  await page.selectOption('#orden-estado', 'dañado / no vino');
  await page.fill('#orden-obs', 'caja rota de Nora');
  await page.click('#tab-comprobantes');
  await page.click('#sub-devolucion');
  await page.locator('#form-devolucion [name=dni]').fill('30111222');
  await page.locator('#form-devolucion [name=direccion]').fill('Calle de Nora 1');
  await page.click('#sub-cambio');
  await page.locator('#form-cambio [name=dni]').fill('30111222');
  await page.locator('#form-cambio [name=direccion]').fill('Calle de Nora 1');
  await page.click('#sub-devolucion');
  const typed = await typedData(page);
  assert.equal(typed.obs, 'caja rota de Nora');
  assert.equal(typed.devolucion.dni, '30111222');
  assert.equal(typed.cambio.direccion, 'Calle de Nora 1');
  assert.equal(typed.devolucion.nombre, 'Nora Navegador');
}

const CLEAN = {
  destino: '', estado: '', obs: '', checked: 0,
  devolucion: { dni: '', direccion: '', nombre: '' },
  cambio: { dni: '', direccion: '', nombre: '' },
};

describe('the editor belongs to one order', () => {
  let desk;
  let page;
  let server;

  before(async () => {
    desk = await openDesk();
    ({ page, server } = desk);
    await desk.login();
  });
  after(async () => {
    assert.deepEqual(desk.errors, [], 'no script error on the page');
    await desk.close();
  });

  test('a look-up that finds products carries nothing of the order before it', async () => {
    await typeNorasOrder(page);
    assert.match(await lookUp(page, '9200000003'), /1 producto en la orden 9200000003/);
    const typed = await typedData(page);
    // The found order's one product is marked by the page itself.
    assert.deepEqual({ ...typed, checked: 0 }, CLEAN);
    assert.equal(await page.locator('#orden-items tbody tr').count(), 1);
    assert.match(await page.textContent('#orden-items'), /Teclado Navegador/);

    // Confirmed, the next order's entry and summary hold none of Nora's remark.
    await page.selectOption('#orden-destino', 'STOCK');
    await page.selectOption('#orden-estado', 'recibido bien');
    await page.click('#btn-confirmar');
    assert.match(await saved(page), /Guardada/);
    assert.equal(await rowsOf(page).count(), 1);
    assert.doesNotMatch(await rowsOf(page).first().textContent(), /caja rota|Obs\./);
    assert.doesNotMatch(await page.textContent('#resumen-usuarios'), /caja rota/);
    const [name] = listFiles(server.exportDir);
    assert.match(readText(path.join(server.exportDir, name)), /,9200000003,.*,STOCK,recibido bien,1,KVB-TEC-9003,/);
  });

  test('a look-up that finds nothing empties the order and says so', async () => {
    await typeNorasOrder(page);
    const message = await lookUp(page, '9999999999');
    assert.match(message, /No se encontraron productos para 9999999999\./);
    assert.match(message, /orden anterior \(9200000001\)/);
    assert.deepEqual(await typedData(page), CLEAN);
    assert.equal(await page.locator('#orden-items .item-check').count(), 0);
    assert.equal(await page.inputValue('#orden-compra'), '9999999999');
    assert.equal(await page.inputValue('#cliente-nombre'), '');
    assert.equal(await page.inputValue('#cliente-user'), '');
    // Shown again, the voucher takes only what this look-up gave.
    await page.click('#tab-informe');
    await page.click('#tab-comprobantes');
    assert.equal(await page.locator('#form-devolucion [name=nro_pedido]').inputValue(), '9999999999');
    assert.equal(await page.locator('#form-devolucion [name=nombre]').inputValue(), '');
    assert.equal(await page.locator('#form-devolucion [name=dni]').inputValue(), '');
    assert.equal(await page.locator('#form-devolucion [name=observaciones]').inputValue(), '');
  });

  test('references that are not numbers are answered in words that name them', async () => {
    for (const reference of ['#9200000001', 'MLA9900001', '12345678901234567890']) {
      await typeNorasOrder(page);
      const message = await lookUp(page, reference);
      assert.ok(message.includes(`No se encontraron productos para ${reference}.`), message);
      if (!/^\d+$/.test(reference)) assert.match(message, /Revisá lo escrito/);
      assert.doesNotMatch(message, RAW);
      assert.deepEqual(await typedData(page), CLEAN, reference);
    }
    assert.doesNotMatch(server.log(), /bigint|No se pudieron traer|No se pudo buscar cliente/);
  });

  test('a look-up while editing asks first and never replaces the edited order', async () => {
    // The list now holds Pérez's order as N° 1; Nora's becomes N° 2.
    await typeNorasOrder(page);
    await page.click('#btn-confirmar');
    assert.match(await saved(page), /Guardada/);
    const [name] = listFiles(server.exportDir);
    const file = () => readText(path.join(server.exportDir, name));
    const before = file();

    await rowsOf(page).nth(0).getByRole('button', { name: /Editar/ }).click();
    assert.match(await page.textContent('#editando'), /Editando la orden N° 1/);
    await page.fill('#orden-obs', 'a medio editar');

    // "Seguir editando": nothing looked up, the edit goes on as it was.
    await page.fill('#orden-ref', '9200000001');
    await page.click('#btn-orden-buscar');
    await page.waitForSelector('#dialogo[open]');
    assert.match(await page.textContent('#dialogo-contenido'), /Estás editando la orden N° 1 \(9200000003\)/);
    await page.click('#dialogo-cancelar');
    await page.waitForFunction(() => /No se buscó 9200000001/.test(document.querySelector('#orden-msg').textContent));
    assert.match(await page.textContent('#editando'), /Editando la orden N° 1/);
    assert.equal(await page.inputValue('#orden-obs'), 'a medio editar');
    assert.match(await page.textContent('#orden-items'), /Teclado Navegador/);

    // Leaving the edit: the look-up is a new order; order 1 stays as it was.
    await page.click('#btn-orden-buscar');
    assert.match(await accept(page), /la orden N° 1 queda en la lista como estaba/);
    await page.waitForFunction(() => /productos en la orden 9200000001/.test(document.querySelector('#orden-msg').textContent));
    assert.ok(await page.isHidden('#editando'));
    assert.equal(await page.inputValue('#orden-obs'), '');
    assert.match(await page.textContent('#btn-confirmar'), /Confirmar orden/);
    await page.locator('#orden-items .item-check').first().check();
    await page.selectOption('#orden-destino', 'NO APLICA');
    await page.selectOption('#orden-estado', 'recibido bien');
    await page.click('#btn-confirmar');
    await accept(page);  // the same purchase order as N° 2: added again on purpose
    assert.match(await saved(page), /Guardada/);
    assert.equal(await rowsOf(page).count(), 3);
    assert.match(await rowsOf(page).nth(0).textContent(), /9200000003/);
    assert.doesNotMatch(await rowsOf(page).nth(0).textContent(), /a medio editar/);
    const now = file();
    assert.ok(now.startsWith(before), 'orders 1 and 2 are in the file as they were');
    assert.match(now.slice(before.length), /^3,9200000001,Nora Navegador,NORA_NAVEGADOR,NO APLICA,/);
  });

  test('an answer that arrives after an edit began is not used', async () => {
    await page.click('#btn-limpiar');
    let release;
    const gate = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/order-products*', async (route) => {
      await gate;
      await route.continue();
    });
    try {
      await page.fill('#orden-ref', '9200000001');
      await page.click('#btn-orden-buscar');
      await page.waitForFunction(() => /Buscando/.test(document.querySelector('#orden-msg').textContent));
      await rowsOf(page).nth(0).getByRole('button', { name: /Editar/ }).click();
      assert.match(await page.textContent('#editando'), /Editando la orden N° 1/);
      release();
      await page.waitForFunction(() => !document.querySelector('#btn-orden-buscar').disabled);
    } finally {
      release();
      await page.unroute('**/api/order-products*');
    }
    assert.match(await page.textContent('#editando'), /Editando la orden N° 1/);
    assert.equal(await page.inputValue('#orden-compra'), '9200000003');
    assert.doesNotMatch(await page.textContent('#orden-items'), /Heladera|Mouse/);
    assert.match(await page.textContent('#orden-items'), /Teclado Navegador/);
    await page.click('#btn-cancelar-edicion');
  });
});

describe('a source that fails is answered with its own text', () => {
  let desk;
  let page;
  let server;

  before(async () => {
    // The logistics database is somewhere nothing listens.
    const port = await freePort();
    desk = await openDesk({
      share: {
        'postgresql.php': `<?php\n$hostpgl = '127.0.0.1';\n$port = ${port};\n$userpgl = 'kv';\n` +
          `$passpgl = 'kvpass';\n$db = 'logistica';\n`,
      },
    });
    ({ page, server } = desk);
    await desk.login();
  });
  after(async () => {
    assert.deepEqual(desk.errors, [], 'no script error on the page');
    await desk.close();
  });

  test('the page names the reference and the source, then the database\'s own text', async () => {
    await typeNorasOrder(page);
    for (const reference of ['#9200000099', '9200000099']) {
      const message = await lookUp(page, reference);
      assert.ok(message.startsWith(`No se pudieron traer los productos de «${reference}» (base de logística): `), message);
      assert.match(message, /Connection refused|connection to server/);
      assert.deepEqual(await typedData(page), CLEAN, reference);
      assert.match(server.log(), new RegExp(`WARNING:app:No se pudieron traer los productos de la orden ${reference} \\(base de logística\\): .*\\S`));
    }
  });
});
