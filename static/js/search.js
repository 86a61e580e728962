// Customer search over the stored lists and the sales table: which of the
// customer's sales were already registered as returns.
import * as api from './api.js';
import { $, el, fill, say, text, working } from './dom.js';

const REVISION = {
  revisada: 'Revisada: está en una lista y en ventas',
  no_encontrado_sql: 'En una lista, sin venta encontrada',
  no_revisada: 'Venta sin devolución registrada',
};

const yesNo = (value) => (value === true ? 'Sí' : 'No');

function productsText(productos) {
  return (Array.isArray(productos) ? productos : [])
    .map((p) => el('div', {}, `${text(p.cantidad)} × ${text(p.codigo)} ${text(p.nombre)}`.trim()));
}

export async function search() {
  const q = $('#clientes-q').value.trim();
  if (!q) {
    say('clientes-msg', 'Escribí un nombre, un usuario o una orden de compra.', 'error');
    $('#clientes-q').focus();
    return;
  }
  await working($('#btn-clientes'), async () => {
    let answer;
    try {
      answer = await api.get(`/api/search-history?q=${encodeURIComponent(q)}`);
    } catch (error) {
      say('clientes-msg', `No se pudo buscar el cliente: ${error.message}`, 'error');
      return;
    }
    const items = Array.isArray(answer.items) ? answer.items : [];
    const body = $('#clientes-tabla tbody');
    if (items.length === 0) {
      fill(body, el('tr', { class: 'empty-row' }, el('td', { colspan: 4 }, `Nada encontrado para «${q}».`)));
    } else {
      fill(body, items.map((item) => el('tr', {},
        el('td', { class: 'text' }, el('div', {}, text(item.fecha) || '—'), item.filename ? el('div', { class: 'muted' }, text(item.filename)) : null),
        el('td', { class: 'text' }, el('div', {}, text(item.nombre)), el('div', { class: 'muted' }, text(item.user)),
          item.orden_compra ? el('div', {}, `OC ${text(item.orden_compra)}`) : null),
        el('td', { class: 'products-cell' },
          el('div', {}, [item.destino, item.estado].filter(Boolean).map(text).join(' · ')), productsText(item.productos)),
        el('td', {}, el('div', {}, REVISION[item.revision] || text(item.revision)),
          el('div', { class: 'muted' }, `En lista: ${yesNo(item.en_csv)} · En ventas: ${yesNo(item.en_sql)}`)))));
    }
    $('#clientes-cuentas').textContent =
      `${text(answer.csv_count ?? 0)} en listas guardadas · ${text(answer.sql_count ?? 0)} en ventas`;
    if (answer.sql_error) {
      say('clientes-msg', `La búsqueda en ventas falló (${answer.sql_error}); se muestran solo las listas guardadas.`, 'warn');
    } else {
      say('clientes-msg', '');
    }
  });
}

export function setup() {
  $('#form-clientes').addEventListener('submit', (event) => {
    event.preventDefault();
    search();
  });
}
