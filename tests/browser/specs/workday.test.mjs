// An operator's day with the returns list, in order: look orders up, pick
// what came back, confirm, edit, remove, survive a failed save, make and copy
// the daily text, download, close the list, reopen it from the history and
// load a list from a file. One server and one page carry the whole day.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { snap } from '../support/browser.mjs';
import { accept, listFiles, lookUp, openDesk, openState, readText, saved } from '../support/harness.mjs';

const BOM = '\ufeff';
const HEADER = 'N° Interno,Orden de Compra,Nombre Cliente,User,Destino,Estado,Cantidad,Código/SKU,Nombre Producto\r\n';
const MARKUP = '<img src=x onerror="window.__kvXss=1">Pérez & "Cía"';

describe('a working day with the returns list', () => {
  let desk;
  let page;
  let server;
  let listName;
  const rows = () => page.locator('#lista-tabla tbody tr[data-index]');
  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());

  before(async () => {
    desk = await openDesk();
    ({ page, server } = desk);
    await desk.login();
  });
  after(async () => {
    assert.deepEqual(desk.errors, [], 'no script error on the page');
    await desk.close();
  });

  test('a looked-up order shows its buyer and items, the appliance marked', async () => {
    assert.match(await lookUp(page, ' 9200000001 '), /2 productos en la orden 9200000001/);
    assert.equal(await page.inputValue('#orden-compra'), '9200000001');
    assert.equal(await page.inputValue('#cliente-nombre'), 'Nora Navegador');
    assert.equal(await page.inputValue('#cliente-user'), 'NORA_NAVEGADOR');
    const items = page.locator('#orden-items tbody tr');
    assert.equal(await items.count(), 2);
    const fridge = items.filter({ hasText: 'Heladera Navegador' });
    assert.equal(await fridge.locator('.badge.electro').count(), 1);
    assert.equal(await items.filter({ hasText: 'Mouse Navegador' }).locator('.badge.electro').count(), 0);
    await snap(page, 'order-looked-up');
  });

  test('empty and unknown references are answered in words', async () => {
    await page.fill('#orden-ref', '   ');
    await page.click('#btn-orden-buscar');
    assert.match(await page.textContent('#orden-msg'), /Ingresá una orden de compra/);
    assert.equal(await page.locator('#orden-items .item-check').count(), 2, 'an empty reference changes nothing');
    assert.match(await lookUp(page, '9999999999'), /No se encontraron productos para 9999999999/);
    assert.equal(await page.locator('#orden-items .item-check').count(), 0, 'nothing of the order before stays');
    assert.equal(await page.inputValue('#cliente-nombre'), '');
  });

  test('the returned product is confirmed into the list, which is saved at once', async () => {
    await lookUp(page, '9200000001');
    await page.locator('#orden-items tbody tr', { hasText: 'Heladera Navegador' }).locator('.item-check').check();
    await page.click('#btn-confirmar');
    assert.match(await page.textContent('#confirmar-msg'), /destino/, 'the destination must be chosen');
    await page.selectOption('#orden-destino', 'RMA');
    await page.selectOption('#orden-estado', 'dañado / no vino');
    await page.fill('#orden-obs', 'caja rota');
    await page.click('#btn-confirmar');
    assert.match(await saved(page), /Guardada/);
    assert.equal(await rows().count(), 1);
    [listName] = listFiles(server.exportDir);
    assert.ok(listName, 'a list file was written');
    assert.equal(await page.textContent('#lista-nombre'), listName);
    assert.equal(readText(path.join(server.exportDir, listName)),
      `${BOM}${HEADER}1,9200000001,Nora Navegador,NORA_NAVEGADOR,RMA,dañado / no vino,1,KVB-HEL-9001,Heladera Navegador No Frost 300L\r\n`);
    assert.deepEqual(openState(server), { filename: listName, status: 'abierto' });
    assert.match(await page.textContent('#resumen-usuarios'), /NORA_NAVEGADOR\(caja rota\)/);
    assert.match(await page.textContent('#resumen-rmas'), /1x KVB-HEL-9001/);
    await page.click('#btn-copiar-lista');
    const copied = await clipboard();
    assert.match(copied, /^Buenas, te dejo las devoluciones de hoy \*\d\d\/\d\d\/\d{4}\*\n\nDEVOLUCIONES DEL DIA/);
    assert.match(copied, /RMA:\n1x KVB-HEL-9001/);
    assert.equal(await page.inputValue('#orden-ref'), '', 'the editor is empty for the next order');
    await snap(page, 'list-one-order');
  });

  test('values from the server are shown as text, never as markup', async () => {
    await lookUp(page, '9200000003');
    await page.selectOption('#orden-destino', 'STOCK');
    await page.selectOption('#orden-estado', 'recibido bien');
    await page.click('#btn-confirmar');
    await saved(page);
    const row = rows().nth(1);
    assert.match(await row.textContent(), /<img src=x onerror="window.__kvXss=1">Pérez & "Cía"/);
    assert.match(await row.textContent(), /x<b>ss<\/b>/);
    assert.equal(await page.locator('#lista-tabla img, #lista-tabla b').count(), 0);
    assert.equal(await page.evaluate(() => window.__kvXss), undefined);
    assert.match(readText(path.join(server.exportDir, listName)), /"<img src=x onerror=""window.__kvXss=1"">Pérez & ""Cía"""/);
  });

  test('an order is edited, then removed after a question, each change saved', async () => {
    await rows().nth(1).getByRole('button', { name: /Editar/ }).click();
    assert.equal(await page.inputValue('#cliente-nombre'), MARKUP);
    assert.match(await page.textContent('#editando'), /Editando la orden N° 2/);
    await page.fill('#orden-obs', 'revisar');
    await page.click('#btn-confirmar');
    await saved(page);
    assert.equal(await rows().count(), 2);
    assert.match(await rows().nth(1).locator('td').nth(3).textContent(), /Obs\.: revisar/);

    await rows().nth(1).getByRole('button', { name: /Quitar/ }).click();
    assert.match(await accept(page), /¿Quitar la orden N° 2 \(9200000003/);
    await saved(page);
    assert.equal(await rows().count(), 1);
    assert.doesNotMatch(readText(path.join(server.exportDir, listName)), /9200000003/);
  });

  test('a failed save keeps the list on screen, says why, and a retry saves it', async () => {
    // The export folder becomes a plain file: every save fails for real.
    const aside = `${server.exportDir}.aparte`;
    fs.renameSync(server.exportDir, aside);
    fs.writeFileSync(server.exportDir, '');
    try {
      await lookUp(page, '9200000003');
      await page.selectOption('#orden-destino', 'NO APLICA');
      await page.selectOption('#orden-estado', 'recibido bien');
      await page.click('#btn-confirmar');
      assert.match(await saved(page), /No se pudo guardar la lista: .*\n.*sigue en pantalla/);
      assert.equal(await rows().count(), 2);
      assert.ok(await page.isVisible('#btn-reintentar'));
      await snap(page, 'list-save-failed');
    } finally {
      fs.rmSync(server.exportDir);
      fs.renameSync(aside, server.exportDir);
    }
    await page.click('#btn-reintentar');
    assert.match(await saved(page), /Guardada/);
    assert.match(readText(path.join(server.exportDir, listName)), /NO APLICA/);
    assert.ok(!(await page.isVisible('#btn-reintentar')));
  });

  test('F6 makes the daily text and F5 copies it', async () => {
    await page.locator('#orden-ref').focus();
    await page.keyboard.press('F6');
    await page.waitForFunction(() => document.querySelector('#informe-texto').value !== '');
    assert.ok(await page.isVisible('#panel-informe'));
    const textValue = await page.inputValue('#informe-texto');
    assert.match(textValue, /Buenas, te dejo las devoluciones de hoy \d\d\/\d\d\/\d{4}/);
    assert.match(textValue, /1- Nora Navegador \(NORA_NAVEGADOR\) - RMA/);
    assert.match(textValue, /electrodomestico \/ mueble/);
    await page.evaluate(() => navigator.clipboard.writeText(''));
    await page.keyboard.press('F5');
    await page.waitForFunction(() => /copiado/.test(document.querySelector('#informe-msg').textContent));
    assert.equal(await clipboard(), textValue);
    await snap(page, 'daily-text');
  });

  test('the list downloads as the CSV the server writes', async () => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#btn-descargar')]);
    assert.match(download.suggestedFilename(), /^devoluciones-\d\d-\d\d-\d\d-\d\d-\d\d\.csv$/);
    const content = fs.readFileSync(await download.path(), 'utf8');
    assert.ok(content.startsWith(BOM + HEADER));
    assert.equal(content, readText(path.join(server.exportDir, listName)));
  });

  test('closing empties the list; the history shows it closed and opens it again', async () => {
    await page.click('#btn-cerrar-lista');
    assert.match(await accept(page), /¿Cerrar la lista\?/);
    await page.waitForFunction(() => /Lista cerrada/.test(document.querySelector('#lista-guardado').textContent));
    assert.equal(await rows().count(), 0);
    assert.deepEqual(openState(server), { filename: listName, status: 'cerrado' });

    await page.click('#tab-historial');
    const entry = page.locator(`#historial-tabla tr[data-filename="${listName}"]`);
    await entry.waitFor();
    assert.match(await entry.textContent(), /Cerrado/);
    await snap(page, 'history');
    await entry.getByRole('button', { name: 'Abrir en la lista' }).click();
    assert.match(await accept(page), /Es una lista cerrada: con el primer cambio que hagas se vuelve a abrir/);
    await page.waitForFunction(() => document.querySelectorAll('#lista-tabla tbody tr[data-index]').length === 2);
    assert.equal(await page.textContent('#lista-nombre'), listName);

    // A change to the reopened list goes back into its own file, open again.
    await rows().nth(1).getByRole('button', { name: /Quitar/ }).click();
    await accept(page);
    await saved(page);
    assert.deepEqual(openState(server), { filename: listName, status: 'abierto' });
    assert.doesNotMatch(readText(path.join(server.exportDir, listName)), /NO APLICA/);
  });

  test('a list loaded from a file gets a file of its own; the open list is untouched', async () => {
    const before = readText(path.join(server.exportDir, listName));
    // A file that is not UTF-8 (a spreadsheet's Windows-1252) is refused in
    // words that say how to save it, before any question, and changes nothing.
    await page.setInputFiles('#archivo-csv', { name: 'rota.csv', mimeType: 'text/csv', buffer: Buffer.from([0x4e, 0xb0, 0xff, 0x0d, 0x0a]) });
    await page.waitForFunction(() => /rota\.csv no está guardado en UTF-8/.test(document.querySelector('#lista-msg').textContent));
    assert.match(await page.textContent('#lista-msg'), /CSV UTF-8 \(delimitado por comas\)/);
    assert.ok(!(await page.isVisible('#dialogo')), 'nothing was asked');
    assert.equal(await page.textContent('#lista-nombre'), listName);
    assert.equal(await rows().count(), 1);

    const upload = `${BOM}${HEADER}1,9000000777,Carla Carga,CARLA,STOCK,recibido bien,3,KVB-AUR-9010,Auriculares Navegador Bluetooth\r\n`;
    await page.setInputFiles('#archivo-csv', { name: 'lista de otra pc.csv', mimeType: 'text/csv', buffer: Buffer.from(upload) });
    assert.match(await accept(page), /queda guardada en el servidor/);
    await page.waitForFunction(() => /Carla Carga/.test(document.querySelector('#lista-tabla').textContent));
    assert.match(await saved(page), /Guardada/);
    const loadedName = await page.textContent('#lista-nombre');
    assert.notEqual(loadedName, listName);
    assert.match(readText(path.join(server.exportDir, loadedName)), /9000000777,Carla Carga,CARLA,STOCK,recibido bien,3,/);
    assert.equal(readText(path.join(server.exportDir, listName)), before);
  });
});
