// The tools beside the list: customer search, duplicate lists, logistics
// searches, and the settings whose function keys then drive the page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { snap } from '../support/browser.mjs';
import { writeList } from '../support/server.mjs';
import { accept, listFiles, openDesk, saved } from '../support/harness.mjs';

describe('searches, duplicates and settings', () => {
  let desk;
  let page;
  let server;

  before(async () => {
    desk = await openDesk();
    ({ page, server } = desk);
    // Stored lists: one with Nora's order, two sharing purchase order 202.
    writeList(server.exportDir, 'devoluciones-01-03-25-10-00.csv', [
      [1, '9200000001', 'Nora Navegador', 'NORA_NAVEGADOR', 'RMA', 'recibido bien', 1, 'KVB-HEL-9001', 'Heladera Navegador No Frost 300L'],
    ]);
    writeList(server.exportDir, 'devoluciones-02-03-25-10-00.csv', [
      [1, '9000000201', 'Ana', 'ANA', 'STOCK', 'recibido bien', 1, 'A1', 'Producto A'],
      [2, '9000000202', 'Beto', 'BETO', 'RMA', 'dañado / no vino', 1, 'B1', 'Producto B'],
    ]);
    writeList(server.exportDir, 'devoluciones-03-03-25-10-00.csv', [
      [1, '9000000202', 'Beto', 'BETO', 'RMA', 'dañado / no vino', 1, 'B1', 'Producto B'],
      [2, '9000000203', 'Ceci', 'CECI', 'STOCK', 'recibido bien', 2, 'C1', 'Producto C'],
    ]);
    await desk.login();
  });
  after(async () => {
    assert.deepEqual(desk.errors, [], 'no script error on the page');
    await desk.close();
  });

  test('a customer search shows the stored returns and the sales', async () => {
    await page.click('#tab-clientes');
    await page.fill('#clientes-q', 'nora navegador');
    await page.click('#btn-clientes');
    const first = page.locator('#clientes-tabla tbody tr').first();
    await first.getByText('Nora Navegador').waitFor();
    const cells = await first.locator('td').allTextContents();
    assert.equal(cells[0], '01/03/2025 10:00devoluciones-01-03-25-10-00.csv');
    assert.equal(cells[3], 'Revisada: está en una lista y en ventasEn lista: Sí · En ventas: Sí');
    assert.match(await page.textContent('#clientes-cuentas'), /^1 en listas guardadas · [1-9]\d* en ventas$/);
    await snap(page, 'customer-search');
  });

  test('lists sharing an order are marked in the history, merged, then the leftovers deleted', async () => {
    await page.click('#tab-historial');
    const shared = page.locator('#historial-tabla tr[data-filename="devoluciones-02-03-25-10-00.csv"]');
    await shared.waitFor();
    assert.equal(await shared.locator('.badge.dup').count(), 1);
    assert.equal(await page.locator('#historial-tabla tr[data-filename="devoluciones-01-03-25-10-00.csv"] .badge.dup').count(), 0);

    await page.click('#tab-duplicadas');
    await page.click('#btn-duplicadas');
    const group = page.locator('#duplicadas-grupos .group').first();
    await group.waitFor();
    assert.equal(await page.locator('#duplicadas-grupos .group').count(), 1);
    assert.match(await group.textContent(), /Órdenes compartidas: 9000000202/);
    await snap(page, 'duplicates');

    await group.locator('.btn-fusionar').click();
    assert.match(await accept(page), /3 órdenes/);
    await page.waitForFunction(() => /Se creó la lista fusionada/.test(document.querySelector('#duplicadas-msg').textContent));
    const merged = listFiles(server.exportDir, 'devoluciones-fusion-');
    assert.equal(merged.length, 1);
    const content = fs.readFileSync(path.join(server.exportDir, merged[0]), 'utf8');
    for (const order of ['9000000201', '9000000202', '9000000203']) assert.match(content, new RegExp(order));

    // The merged list now sits in the group with its sources: delete those.
    const regrouped = page.locator('#duplicadas-grupos .group').first();
    await regrouped.locator(`input[value="devoluciones-02-03-25-10-00.csv"]`).check();
    await regrouped.locator(`input[value="devoluciones-03-03-25-10-00.csv"]`).check();
    await regrouped.locator('.btn-borrar-marcadas').click();
    assert.match(await accept(page), /no se puede deshacer/);
    await page.waitForFunction(() => /Se borraron/.test(document.querySelector('#duplicadas-msg').textContent));
    assert.deepEqual(listFiles(server.exportDir), ['devoluciones-01-03-25-10-00.csv', merged[0]].sort());
    assert.equal(await page.locator('#duplicadas-grupos .group').count(), 0);
  });

  test('the logistics searches show internal orders and a product\'s sales', async () => {
    await page.click('#tab-logistica');
    await page.fill('#pedido-q', '9500000001');
    await page.click('#btn-pedido');
    const order = page.locator('#pedido-resultados .group');
    await order.waitFor();
    assert.match(await order.textContent(), /Pedido 009042.*Despachado/s);
    assert.equal(await order.locator('tbody tr').count(), 2);

    await page.fill('#ventas-q', 'navegador 8KG');
    await page.click('#btn-ventas');
    await page.locator('#ventas-tabla tbody tr').first().waitFor();
    const cells = await page.locator('#ventas-tabla tbody tr').first().locator('td').allTextContents();
    assert.equal(cells[0], '05/03/2025 14:07Pedido 009042');
    assert.equal(cells[2], 'delivered · fulfilled');
    assert.match(cells[4], /Lavarropas Navegador 8kg/);
    await snap(page, 'logistics');

    await page.fill('#ventas-q', ' ');
    await page.click('#btn-ventas');
    assert.match(await page.textContent('#ventas-msg'), /Escribí un SKU/);
  });

  test('settings refuse a key used twice, then move a function key that drives the page', async () => {
    await page.click('#tab-config');
    const configPath = path.join(server.appDir, 'config.json');
    await page.selectOption('#cfg-keys select[data-action=confirmar_orden]', 'F10');
    await page.selectOption('#cfg-keys select[data-action=agregar_producto]', 'F10');
    await page.click('#btn-config');
    assert.match(await page.textContent('#config-msg'), /La tecla F10 quedó asignada a dos acciones/);
    assert.ok(!fs.existsSync(configPath), 'nothing was saved');

    await page.selectOption('#cfg-keys select[data-action=agregar_producto]', 'F3');
    await page.fill('#cfg-header', 'Devoluciones del {fecha}');
    await page.click('#btn-config');
    await page.waitForFunction(() => /Configuración guardada/.test(document.querySelector('#config-msg').textContent));
    const stored = JSON.parse(fs.readFileSync(configPath, 'utf8'));
    assert.equal(stored.keybindings.confirmar_orden, 'F10');
    assert.equal(stored.header_text, 'Devoluciones del {fecha}');
    assert.equal(await page.textContent('#btn-confirmar kbd'), 'F10');
    await snap(page, 'settings');

    // The whole order by keyboard: F2 to the product box and F2 again to
    // search, F3 to add, F7 and F8 to the buyer, then F10 to confirm.
    await page.keyboard.press('F2');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'producto-q');
    await page.keyboard.type('Auriculares Navegador');
    await page.keyboard.press('F2');
    await page.waitForSelector('#producto-box:not([hidden])');
    await page.keyboard.press('F3');
    await page.keyboard.press('F7');
    await page.keyboard.type('Tomás Teclado');
    await page.keyboard.press('F8');
    await page.keyboard.type('TOMAS_T');
    await page.selectOption('#orden-destino', 'STOCK');
    await page.selectOption('#orden-estado', 'recibido bien');
    await page.keyboard.press('F4');
    assert.equal(await page.locator('#lista-tabla tbody tr[data-index]').count(), 0, 'F4 no longer confirms');
    await page.keyboard.press('F10');
    assert.match(await saved(page), /Guardada/);
    assert.match(await page.textContent('#lista-tabla tbody'), /Tomás Teclado.*TOMAS_T.*Auriculares Navegador Bluetooth/s);
    await page.keyboard.press('F9');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'orden-ref');
  });
});
