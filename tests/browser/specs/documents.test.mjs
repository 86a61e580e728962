// Documents: both vouchers filled from the order being handled and received
// as PDF downloads, a refused issue shown in words, the records in the
// history (viewed, reprinted, deleted) and the technical report in a tab.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { snap } from '../support/browser.mjs';
import { accept, listFiles, lookUp, openDesk } from '../support/harness.mjs';

const pdfText = (file) => spawnSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' }).stdout;

describe('vouchers and technical reports', () => {
  let desk;
  let page;
  let server;
  const records = () => listFiles(server.exportDir, 'reporte_');

  before(async () => {
    desk = await openDesk();
    ({ page, server } = desk);
    await desk.login();
    await lookUp(page, '9200000001');
    await page.locator('#orden-items tbody tr', { hasText: 'Heladera Navegador' }).locator('.item-check').check();
  });
  after(async () => {
    assert.deepEqual(desk.errors, [], 'no script error on the page');
    await desk.close();
  });

  async function issue(button) {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
    const file = await download.path();
    assert.equal(fs.readFileSync(file).subarray(0, 5).toString(), '%PDF-');
    return { name: download.suggestedFilename(), file };
  }

  test('the return voucher is filled from the order and arrives as a PDF', async () => {
    await page.click('#tab-comprobantes');
    const form = page.locator('#form-devolucion');
    assert.equal(await form.locator('[name=nro_pedido]').inputValue(), '9200000001');
    assert.equal(await form.locator('[name=nombre]').inputValue(), 'Nora Navegador');
    assert.equal(await form.locator('[name=usuario_ml]').inputValue(), 'NORA_NAVEGADOR');
    assert.equal(await form.locator('[name=sku]').inputValue(), 'KVB-HEL-9001');
    assert.match(await form.locator('[name=fecha]').inputValue(), /^\d\d\/\d\d\/\d{4}$/);
    await form.locator('[name=recepcionado_por]').fill('Olga Operadora');
    await snap(page, 'voucher-return-form');
    const { name, file } = await issue('#btn-emitir-devolucion');
    assert.equal(name, 'devolucion_ml_9200000001.pdf');
    assert.match(pdfText(file), /Nora Navegador/);
    assert.match(await page.textContent('#comprobante-msg'), /emitido: devolucion_ml_9200000001\.pdf/);
    assert.ok(await page.isVisible('#comprobante-abrir'));
  });

  test('the exchange voucher for a web-shop sale arrives as a PDF', async () => {
    await page.click('#sub-cambio');
    const form = page.locator('#form-cambio');
    assert.equal(await form.locator('[name=producto_devuelto]').inputValue(), 'Heladera Navegador No Frost 300L');
    await form.locator('[name=origen]').selectOption('pagina');
    await form.locator('[name=sku_retirado]').fill('KVB-HEL-9099');
    await form.locator('[name=producto_retirado]').fill('Heladera Navegador 360L');
    await form.locator('[name=diferencia]').fill('25000');
    await snap(page, 'voucher-exchange-form');
    const { name, file } = await issue('#btn-emitir-cambio');
    assert.equal(name, 'cambio_pagina_9200000001.pdf');
    assert.match(pdfText(file), /Heladera Navegador 360L/);
  });

  test('an issue the server cannot complete is shown in words and the form is kept', async () => {
    // A document counter that is not a number makes the issue fail for real,
    // and the server says why.
    const configPath = path.join(server.appDir, 'config.json');
    const good = fs.readFileSync(configPath, 'utf8');
    fs.writeFileSync(configPath, JSON.stringify({ ...JSON.parse(good), reporte_counter: 'once' }));
    try {
      await page.click('#btn-emitir-cambio');
      await page.waitForFunction(() => /No se pudo emitir/.test(document.querySelector('#comprobante-msg').textContent));
      assert.match(await page.textContent('#comprobante-msg'),
        /config\.json no sirve para numerar documentos: reporte_counter vale "once".*\n.*siguen en el formulario/s);
      assert.equal(await page.locator('#form-cambio [name=sku_retirado]').inputValue(), 'KVB-HEL-9099');
    } finally {
      fs.writeFileSync(configPath, good);
    }
  });

  test('the history lists both vouchers; a record is viewed, reprinted and deleted', async () => {
    assert.equal(records().length, 2);
    await page.click('#tab-historial');
    await page.selectOption('#historial-kind', 'reportes');
    const table = page.locator('#historial-tabla tbody');
    await page.waitForFunction(() => document.querySelectorAll('#historial-tabla tbody tr[data-filename]').length === 2);
    const returnRow = table.locator('tr', { hasText: 'Devolución · Mercado Libre' });
    const exchangeRow = table.locator('tr', { hasText: 'Cambio · venta de página' });
    assert.match(await returnRow.textContent(), /RT-00832212 · Nora Navegador/);

    await returnRow.getByRole('button', { name: 'Ver datos' }).click();
    await page.waitForSelector('#dialogo[open]');
    assert.match(await page.textContent('#dialogo-contenido'), /Nombre y apellidoNora Navegador/);
    await snap(page, 'history-record');
    await page.click('#dialogo-aceptar');

    const [copy] = await Promise.all([
      page.context().waitForEvent('page'),
      returnRow.getByRole('button', { name: 'Reimprimir' }).click(),
    ]);
    await copy.waitForLoadState();
    assert.match(await copy.textContent('body'), /Comprobante de Devolucion - Mercado Libre/);
    await copy.close();

    const exchangeRecord = await exchangeRow.getAttribute('data-filename');
    await exchangeRow.getByRole('button', { name: 'Borrar' }).click();
    assert.match(await accept(page), /no se puede deshacer/);
    await page.waitForFunction(() => document.querySelectorAll('#historial-tabla tbody tr[data-filename]').length === 1);
    assert.ok(!records().includes(exchangeRecord));
  });

  test('a technical report names what is missing, then opens in a tab of its own', async () => {
    await page.click('#tab-tecnico');
    const form = page.locator('#form-tecnico');
    assert.equal(await form.locator('[name=comprador]').inputValue(), 'Nora Navegador');
    assert.equal(await form.locator('[name=prod_codigo]').inputValue(), 'KVB-HEL-9001');
    const tabs = page.context().pages().length;
    await page.click('#btn-tecnico');
    assert.match(await page.textContent('#tecnico-msg'), /Falta el valor de reposición/);
    assert.equal(page.context().pages().length, tabs, 'no tab opened for a refused report');

    await form.locator('[name=precio]').fill('150000');
    await form.locator('[name=diagnostico]').fill('No enfría.\nCompresor dañado.');
    const [report] = await Promise.all([page.context().waitForEvent('page'), page.click('#btn-tecnico')]);
    await report.waitForFunction(() => document.body && /REPORTE TECNICO/.test(document.body.textContent));
    const body = await report.textContent('body');
    assert.match(body, /Nora Navegador/);
    assert.match(body, /Compresor dañado\./);
    await snap(report, 'technical-report');
    await report.close();
    assert.match(await page.textContent('#tecnico-msg'), /Reporte técnico RT-\d{8}_.*\.html generado/);
    assert.equal(records().filter((name) => name.startsWith('reporte_reporte_tecnico_')).length, 1);
  });
});
