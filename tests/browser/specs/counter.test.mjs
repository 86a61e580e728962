// The document counter as the operator meets it: a settings tab left open
// while documents are issued elsewhere never winds it back by a stray key or
// a scroll, only by a choice made against the live value; every document
// shows the number the server gave it; and a config.json that cannot be read
// is said in words wherever a number is wanted.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { lookUp, openDesk } from '../support/harness.mjs';

describe('document counter', () => {
  let desk;
  let page;
  let server;
  let configPath;
  const stored = () => JSON.parse(fs.readFileSync(configPath, 'utf8'));
  const message = (selector) => page.textContent(selector);
  const waitText = (selector, pattern) => page.waitForFunction(
    ([sel, source]) => new RegExp(source).test(document.querySelector(sel).textContent), [selector, pattern.source]);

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

  test('a stale settings tab does not wind the counter back without a plain choice', async () => {
    // Tab 1 opens the settings at the first number.
    await page.click('#tab-config');
    await page.waitForFunction(() => document.querySelector('#cfg-counter').value === '832212');

    // Tab 2 issues three vouchers meanwhile.
    const tab2 = await desk.context.newPage();
    for (let i = 1; i <= 3; i += 1) {
      const answer = await tab2.request.post('/api/generate-pdf', {
        data: { tipo: 'devolucion', nro_pedido: `920000000${i}`, nombre: 'Otra pestaña' },
      });
      assert.equal(answer.status(), 200);
      assert.equal(answer.headers()['x-proforma'], `RT-0083221${i + 1}`);
    }
    assert.equal(stored().reporte_counter, 832215);
    await page.bringToFront();

    // Arrow keys and the wheel over the focused field leave the value alone.
    const counter = page.locator('#cfg-counter');
    await counter.focus();
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    assert.equal(await counter.inputValue(), '832212');
    await counter.focus();
    await counter.hover();
    await page.mouse.wheel(0, -120);
    await page.mouse.wheel(0, -120);
    assert.equal(await counter.inputValue(), '832212');

    // A save of the other settings leaves the counter where the vouchers
    // left it, and then shows it.
    await page.fill('#cfg-header', 'Devoluciones del {fecha}');
    await page.click('#btn-config');
    await waitText('#config-msg', /Configuración guardada/);
    assert.equal(stored().reporte_counter, 832215);
    assert.equal(stored().header_text, 'Devoluciones del {fecha}');
    assert.equal(await counter.inputValue(), '832215');

    // Another voucher from tab 2; tab 1, still showing 832215, types a
    // number already issued. No number is given twice: the server refuses
    // and names the lowest number allowed, and the page says so in words.
    assert.equal((await tab2.request.post('/api/generate-pdf', {
      data: { tipo: 'cambio', nro_pedido: '9200000004', nombre: 'Otra pestaña' },
    })).status(), 200);
    await counter.fill('832213');
    await page.click('#btn-config');
    await waitText('#config-msg', /No se pudo guardar la configuración: El contador de documentos no puede quedar en 832213: el número RT-00832215 ya se emitió/);
    assert.match(await page.textContent('#config-msg'), /El valor más bajo permitido es 832216 \(próximo documento RT-00832216\)/);
    assert.equal(stored().reporte_counter, 832216);

    // Raised past every issued number, with the live value in words.
    await counter.fill('832300');
    await page.click('#btn-config');
    await page.waitForSelector('#dialogo[open]');
    assert.match(await page.textContent('#dialogo-contenido'),
      /pasa de 832216 a 832300 \(cuando se abrió la configuración estaba en 832215; desde entonces se emitieron documentos\)/);
    await page.click('#dialogo-aceptar');
    await waitText('#config-msg', /Contador cambiado: el próximo comprobante sale con el número RT-00832300/);
    assert.equal(stored().reporte_counter, 832300);

    // Lowering it, above the issued numbers, is an explicit choice: the
    // question gives the live value, and declining keeps it.
    await counter.fill('832250');
    await page.click('#btn-config');
    await page.waitForSelector('#dialogo[open]');
    const question = await page.textContent('#dialogo-contenido');
    assert.match(question, /está ahora en 832300: el próximo documento sale con el número RT-00832300/);
    assert.match(question, /Bajarlo a 832250 hace que el próximo documento salga con el número RT-00832250/);
    assert.equal(await page.textContent('#dialogo-aceptar'), 'Bajar el contador a 832250');
    await page.click('#dialogo-cancelar');
    await waitText('#config-msg', /No se guardó nada: el contador sigue en 832300/);
    assert.equal(stored().reporte_counter, 832300);
    await counter.fill('832250');
    await page.click('#btn-config');
    await page.waitForSelector('#dialogo[open]');
    await page.click('#dialogo-aceptar');
    await waitText('#config-msg', /Contador cambiado/);
    assert.equal(stored().reporte_counter, 832250);
    // Back where the next test begins.
    assert.equal((await tab2.request.post('/api/config', { data: { reporte_counter: 832300 } })).status(), 200);
    await tab2.close();
  });

  test('a technical report and the voucher after it: two numbers, each shown as answered', async () => {
    await lookUp(page, '9200000001');
    await page.click('#tab-tecnico');
    await page.locator('#form-tecnico [name=precio]').fill('150000');
    const [report, reportAnswer] = await Promise.all([
      page.context().waitForEvent('page'),
      page.waitForResponse((r) => r.url().endsWith('/api/technical-report')),
      page.click('#btn-tecnico'),
    ]);
    const reportName = reportAnswer.headers()['x-report-filename'];
    const reportNumber = reportName.slice(0, 11);
    await waitText('#tecnico-msg', /generado/);
    assert.match(await message('#tecnico-msg'), new RegExp(`Reporte técnico ${reportName.replace(/\./g, '\\.')} generado`));
    await report.close();

    await page.click('#tab-comprobantes');
    const [voucherAnswer] = await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/api/generate-pdf')),
      page.waitForEvent('download'),
      page.click('#btn-emitir-devolucion'),
    ]);
    const voucherNumber = voucherAnswer.headers()['x-proforma'];
    await waitText('#comprobante-msg', /emitido/);
    assert.match(await message('#comprobante-msg'), new RegExp(`Comprobante de devolución ${voucherNumber} emitido`));

    // One reading each: the report took the stored value, the voucher the
    // one after it.
    assert.equal(reportNumber, 'RT-00832300');
    assert.equal(voucherNumber, 'RT-00832301');
    assert.equal(stored().reporte_counter, 832302);
  });

  test('a config.json that cannot be read is said in words, and nothing is numbered', async () => {
    const good = fs.readFileSync(configPath);
    const spoilt = Buffer.from('{\n  "header_text": "Devoluciones",\n  "reporte_counter": 832302,\n}');
    fs.writeFileSync(configPath, spoilt);
    const reports = () => fs.readdirSync(server.reportsDir).length;
    const before = reports();
    try {
      await page.click('#tab-comprobantes');
      await page.locator('#form-devolucion .btn-traer').click();
      await page.click('#btn-emitir-devolucion');
      await waitText('#comprobante-msg', /No se pudo numerar/);
      const voucherText = await message('#comprobante-msg');
      assert.match(voucherText, /No se pudo numerar el comprobante de devolución: el archivo de configuración del programa está dañado/);
      assert.match(voucherText, /config\.json no se puede leer: no es JSON válido \(línea 4, columna 1\)/);
      assert.match(voucherText, /siguen en el formulario/);

      await page.click('#tab-tecnico');
      await page.locator('#form-tecnico [name=precio]').fill('150000');
      await page.click('#btn-tecnico');
      await waitText('#tecnico-msg', /No se pudo numerar/);
      assert.match(await message('#tecnico-msg'), /No se pudo numerar el reporte técnico: .*config\.json no se puede leer/s);
      assert.equal(reports(), before, 'nothing written');

      await page.click('#tab-config');
      await waitText('#config-msg', /config\.json no se puede leer/);
      assert.match(await message('#config-msg'), /Lo que se ve son los valores por defecto, no los guardados/);
      await page.fill('#cfg-header', 'No se guarda');
      await page.click('#btn-config');
      await waitText('#config-msg', /No se guardó la configuración: config\.json no se puede leer/);
      assert.deepEqual(fs.readFileSync(configPath), spoilt, 'the spoilt file is kept as it was');
    } finally {
      fs.writeFileSync(configPath, good);
    }
  });
});
