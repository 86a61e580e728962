// The forms beside the list send only what the operator meant: settings that
// leave the document counter alone and say when nothing was saved, vouchers
// that belong to the order being handled, the purchase order as typed, and
// searches that explain a wrong input instead of failing.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { accept, listFiles, lookUp, openDesk } from '../support/harness.mjs';

describe('settings, vouchers and searches', () => {
  let desk;
  let page;
  let server;
  let configPath;
  const stored = () => JSON.parse(fs.readFileSync(configPath, 'utf8'));
  const records = () => listFiles(server.exportDir, 'reporte_');

  before(async () => {
    desk = await openDesk();
    ({ page, server } = desk);
    configPath = path.join(server.appDir, 'config.json');
    await desk.login();
  });
  after(async () => {
    assert.deepEqual(desk.errors, [], 'no script error on the page');
    await desk.close();
  });

  test('the purchase order is kept as typed', async () => {
    // The sale's row is 3001; 3000000001 is the purchase order of it.
    assert.match(await lookUp(page, '3000000001'), /en la orden 3000000001/);
    assert.equal(await page.inputValue('#orden-compra'), '3000000001');
  });

  test('a second voucher starts empty; an empty one is asked about; the number is shown', async () => {
    await lookUp(page, '9200000001');
    await page.click('#tab-comprobantes');
    const form = page.locator('#form-devolucion');
    assert.equal(await form.locator('[name=nombre]').inputValue(), 'Nora Navegador');
    await form.locator('[name=dni]').fill('30111222');
    await form.locator('[name=direccion]').fill('Calle Falsa 123');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#btn-emitir-devolucion')]);
    assert.equal(download.suggestedFilename(), 'devolucion_ml_9200000001.pdf');
    await page.waitForFunction(() => /emitido/.test(document.querySelector('#comprobante-msg').textContent));
    assert.match(await page.textContent('#comprobante-msg'), /RT-00832212 emitido: devolucion_ml_9200000001\.pdf/);

    // The next customer: Limpiar, a new look-up, and nothing of Nora stays.
    await page.click('#btn-limpiar');
    assert.equal(await form.locator('[name=dni]').inputValue(), '');
    await lookUp(page, '9200000003');
    await page.click('#tab-informe');
    await page.click('#tab-comprobantes');
    assert.match(await form.locator('[name=nombre]').inputValue(), /Pérez/);
    assert.equal(await form.locator('[name=dni]').inputValue(), '');
    assert.equal(await form.locator('[name=direccion]').inputValue(), '');
    // "Traer datos" starts the form afresh too.
    await form.locator('[name=direccion]').fill('otra');
    await form.locator('.btn-traer').click();
    assert.equal(await form.locator('[name=direccion]').inputValue(), '');

    // Without a name or order number the operator is asked, and a "no"
    // spends no number.
    await page.click('#btn-limpiar');
    await page.click('#tab-comprobantes');
    assert.equal(await form.locator('[name=nombre]').inputValue(), '');
    const before = records().length;
    await page.click('#btn-emitir-devolucion');
    await page.waitForSelector('#dialogo[open]');
    assert.match(await page.textContent('#dialogo-contenido'), /no tiene el nombre del cliente ni el número de pedido/);
    await page.click('#dialogo-cancelar');
    assert.match(await page.textContent('#comprobante-msg'), /No se emitió nada/);
    assert.equal(records().length, before);
  });

  test('saving the settings leaves the document counter where the documents left it', async () => {
    await page.click('#tab-config');
    const counterShown = await page.inputValue('#cfg-counter');
    // Meanwhile another tab issues a voucher and a technical report.
    const voucher = await page.request.post('/api/generate-pdf', {
      data: { tipo: 'cambio', nro_pedido: '9200000001', nombre: 'Otra pestaña' },
    });
    assert.equal(voucher.status(), 200);
    const report = await page.request.post('/api/technical-report', {
      data: { comprador: 'Otra pestaña', precio: '10', prod_nombre: 'Pava', prod_codigo: 'ZQ-1' },
    });
    assert.equal(report.status(), 200);
    const counter = stored().reporte_counter;
    assert.ok(counter > Number(counterShown), 'the documents advanced the counter');

    await page.fill('#cfg-header', 'Devoluciones del {fecha}');
    await page.click('#btn-config');
    await page.waitForFunction(() => /Configuración guardada/.test(document.querySelector('#config-msg').textContent));
    assert.equal(stored().reporte_counter, counter, 'the counter was not wound back');
    assert.equal(stored().header_text, 'Devoluciones del {fecha}');

    // Opened again, the panel shows the counter as it is now; changing it
    // is asked in words and then said.
    await page.click('#tab-informe');
    await page.click('#tab-config');
    await page.waitForFunction((n) => document.querySelector('#cfg-counter').value === String(n), counter);
    await page.fill('#cfg-counter', String(counter + 100));
    await page.click('#btn-config');
    assert.match(await accept(page), new RegExp(`pasa de ${counter} a ${counter + 100}: el próximo comprobante sale con el número RT-00${counter + 100}`));
    await page.waitForFunction(() => /Configuración guardada/.test(document.querySelector('#config-msg').textContent));
    assert.match(await page.textContent('#config-msg'), new RegExp(`Contador cambiado: el próximo comprobante sale con el número RT-00${counter + 100}`));
    assert.equal(stored().reporte_counter, counter + 100);
  });

  test('a settings save the server could not write is shown as not saved', async () => {
    // config.json becomes a folder: the server cannot read it, so it refuses
    // the save rather than write the defaults with the change over it.
    const aside = `${configPath}.aparte`;
    fs.renameSync(configPath, aside);
    fs.mkdirSync(configPath);
    try {
      await page.click('#tab-informe');
      await page.click('#tab-config');
      await page.fill('#cfg-header', 'Encabezado que no se guarda');
      await page.click('#btn-config');
      await page.waitForFunction(() => /No se guardó/.test(document.querySelector('#config-msg').textContent));
      const message = await page.textContent('#config-msg');
      assert.match(message, /No se guardó la configuración/);
      assert.doesNotMatch(message, /Configuración guardada/);
      assert.equal(await page.inputValue('#cfg-header'), 'Encabezado que no se guarda', 'what was typed stays');
    } finally {
      fs.rmSync(configPath, { recursive: true, force: true });
      fs.renameSync(aside, configPath);
    }
  });

  test('letters in the internal-order search are explained and old results cleared', async () => {
    await page.click('#tab-logistica');
    await page.fill('#pedido-q', '9500000001');
    await page.click('#btn-pedido');
    await page.locator('#pedido-resultados .group').first().waitFor();
    await page.fill('#pedido-q', '95000A0001');
    await page.click('#btn-pedido');
    assert.match(await page.textContent('#pedido-msg'), /no es un número de orden, carrito ni shipping ID/);
    assert.equal(await page.locator('#pedido-resultados .group').count(), 0);
  });

  test('smaller things: an unusable export folder, the summary after a reload, the report number', async () => {
    await lookUp(page, '9200000001');
    await page.locator('#orden-items .item-check').first().check();
    await page.selectOption('#orden-destino', 'RMA');
    await page.selectOption('#orden-estado', 'recibido bien');
    await page.click('#btn-confirmar');
    await page.waitForFunction(() => document.querySelector('#lista-guardado').dataset.state === 'done');

    // A folder under a plain file can never be made: the server falls back
    // to its own, and the page says so instead of "Configuración guardada".
    const blocker = path.join(server.root, 'un-archivo');
    fs.writeFileSync(blocker, '');
    await page.click('#tab-informe');
    await page.click('#tab-config');
    await page.fill('#cfg-csv-path', path.join(blocker, 'listas'));
    await page.click('#btn-config');
    await page.waitForFunction(() => /no se pudo usar/.test(document.querySelector('#config-msg').textContent));
    assert.match(await page.textContent('#config-msg'), new RegExp(`se siguen guardando en ${server.exportDir}`));
    await page.fill('#cfg-csv-path', '');
    await page.click('#btn-config');
    await page.waitForFunction(() => /Configuración guardada/.test(document.querySelector('#config-msg').textContent));

    // After a reload the list's summary and its copy buttons are there.
    await page.reload();
    await page.waitForSelector('body[data-ready="1"]');
    await page.waitForSelector('#resumen:not([hidden])');
    assert.match(await page.textContent('#resumen-usuarios'), /NORA_NAVEGADOR/);
    assert.match(await page.textContent('#resumen-rmas'), /1x KVB-HEL-9001/);

    // A technical report's row in the history carries its number.
    const report = await page.request.post('/api/technical-report', {
      data: { comprador: 'Nora Navegador', precio: '10', prod_nombre: 'Heladera', prod_codigo: 'KVB-HEL-9001' },
    });
    const number = (report.headers()['x-report-filename'] || '').slice(0, 11);
    assert.match(number, /^RT-\d{8}$/);
    await page.click('#tab-historial');
    await page.selectOption('#historial-tipo', 'reporte_tecnico');
    const row = page.locator('#historial-tabla tbody tr', { hasText: 'Reporte técnico' }).first();
    await row.waitFor();
    assert.match(await row.textContent(), new RegExp(number));
  });
});
