// The login page and the session: the two failure messages, the way in and
// out, and an expired session that sends the operator back to the login
// without losing the list being built.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { snap } from '../support/browser.mjs';
import { freePort, shareFiles, dbEnv } from '../support/server.mjs';
import { listFiles, openDesk, saved } from '../support/harness.mjs';

describe('login', () => {
  let desk;
  before(async () => { desk = await openDesk(); });
  after(async () => { await desk?.close(); });

  test('a wrong password answers in Spanish and puts the cursor on the user field', async () => {
    const { page } = desk;
    await page.goto('/login');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'username');
    await page.fill('#username', 'operador');
    await page.fill('#password', 'otra-clave');
    await Promise.all([page.waitForURL(/error=1/), page.click('button[type=submit]')]);
    assert.match(await page.textContent('#login-msg'), /Usuario o contraseña incorrectos/);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'username');
    await snap(page, 'login-error');
  });

  test('the right password opens the main page, and Salir closes the session', async () => {
    const { page } = desk;
    await desk.login();
    assert.equal(new URL(page.url()).pathname, '/');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'orden-ref');
    await snap(page, 'main-empty');
    await Promise.all([page.waitForURL(/\/login$/), page.click('#btn-salir')]);
    const answer = await page.request.get('/api/ping');
    assert.equal(answer.status(), 401);
  });

  test('an expired session goes back to the login and the list survives it', async () => {
    const { page, context, server } = desk;
    await desk.login();
    // One order saved while logged in.
    await addManualOrder(page, '9000000101');
    assert.match(await saved(page), /Guardada/);
    const [file] = listFiles(server.exportDir);
    // The session ends (as after a server restart) while the next order is
    // being entered; its save meets the 401.
    await addManualOrder(page, '9000000102', { confirm: false });
    await context.clearCookies();
    await page.click('#btn-confirmar');
    await page.waitForURL(/\/login\?sesion=vencida/);
    assert.match(await page.textContent('#login-msg'), /sesión venció/);
    await snap(page, 'login-session-expired');
    // Back in, the browser's copy is sent again: both orders reach the file.
    await desk.login();
    assert.match(await saved(page), /Guardada/);
    assert.equal(await page.locator('#lista-tabla tbody tr[data-index]').count(), 2);
    const content = fs.readFileSync(path.join(server.exportDir, file), 'utf8');
    assert.match(content, /9000000101/);
    assert.match(content, /9000000102/);
  });
});

describe('login with the staff database down', () => {
  let desk;
  before(async () => {
    // The share names a MySQL port where nothing listens.
    const db = dbEnv();
    db.mysql.port = await freePort();
    desk = await openDesk({ share: shareFiles(db) });
  });
  after(async () => { await desk?.close(); });

  test('the page says the database did not answer', async () => {
    const { page } = desk;
    await page.goto('/login');
    await page.fill('#username', 'operador');
    await page.fill('#password', 'clave123');
    await Promise.all([page.waitForURL(/error=db/), page.click('button[type=submit]')]);
    assert.match(await page.textContent('#login-msg'), /base de datos de empleados no responde/);
    await snap(page, 'login-error-db');
  });
});

// An order made of one catalogue product added by hand.
async function addManualOrder(page, reference, { confirm = true } = {}) {
  await page.fill('#producto-q', 'Auriculares Navegador');
  await page.click('#btn-producto-buscar');
  await page.waitForSelector('#producto-box:not([hidden])');
  await page.click('#btn-producto-agregar');
  await page.fill('#orden-compra', reference);
  await page.fill('#cliente-nombre', 'Cliente Manual');
  await page.selectOption('#orden-destino', 'STOCK');
  await page.selectOption('#orden-estado', 'recibido bien');
  if (!confirm) return;
  await page.click('#btn-confirmar');
  await saved(page);
}
