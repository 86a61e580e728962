// What the browser tests of several stations share: the machine's network address
// (where pages have no Web Locks, as on another computer of the desk) and
// confirming an order the way an operator does.
import assert from 'node:assert/strict';
import os from 'node:os';
import { lookUp, saved } from './harness.mjs';

// The machine's own address other than loopback, if it has one.
export function networkAddress() {
  for (const entries of Object.values(os.networkInterfaces())) {
    for (const entry of entries || []) {
      if (entry.family === 'IPv4' && !entry.internal && !entry.address.startsWith('127.')) return entry.address;
    }
  }
  return null;
}

// Looks an order up and picks its first product for `destino`.
export async function pickOrder(page, reference, destino = 'STOCK') {
  await lookUp(page, reference);
  await page.locator('#orden-items .item-check').first().check();
  await page.selectOption('#orden-destino', destino);
  await page.selectOption('#orden-estado', 'recibido bien');
}

// Waits for the page's own word that the order went into the list and was
// saved.
export async function confirmed(page, reference) {
  await page.waitForFunction((ref) => document.querySelector('#confirmar-msg').textContent.includes(`${ref} agregada a la lista`), reference);
  assert.match(await saved(page), /Guardada/, `${reference} was saved`);
}

export async function confirmOrder(page, reference, destino) {
  await pickOrder(page, reference, destino);
  await page.click('#btn-confirmar');
  await confirmed(page, reference);
}
