// Searches in the logistics database: the internal orders behind a
// marketplace order, cart or shipment, and the sales of a product.
import * as api from './api.js';
import { $, el, fill, say, text, working } from './dom.js';

const joined = (...values) => values.map(text).filter(Boolean).join(' · ');

export async function searchOrders() {
  const q = $('#pedido-q').value.trim();
  // Results of an earlier search never stay under a new question.
  fill($('#pedido-resultados'));
  if (!q) {
    say('pedido-msg', 'Escribí una orden, un carrito o un shipping ID.', 'error');
    return;
  }
  // The logistics database keeps these references as numbers: a text with
  // letters or signs would only make it fail.
  if (!/^\d+$/.test(q)) {
    say('pedido-msg', `«${q}» no es un número de orden, carrito ni shipping ID: esos números son solo dígitos, ` +
      'sin letras, espacios ni guiones. Revisá lo que escribiste (para buscar por producto usá «Ventas de un producto»).', 'error');
    $('#pedido-q').focus();
    return;
  }
  await working($('#btn-pedido'), async () => {
    let answer;
    try {
      answer = await api.get(`/api/pedido-id?q=${encodeURIComponent(q)}`);
    } catch (error) {
      say('pedido-msg', `No se pudo buscar los pedidos de ${q}: ${error.message}`, 'error');
      return;
    }
    const items = Array.isArray(answer.items) ? answer.items : [];
    fill($('#pedido-resultados'), items.map((item) => el('div', { class: 'group' },
      el('h3', {}, `Pedido ${text(item.pedido_id_formateado)}`),
      el('div', {}, joined(item.estado, item.tipo, item.numero_envios !== '' ? `${text(item.numero_envios)} envíos` : '',
        item.envio_status, item.envio_substatus)),
      el('div', { class: 'table-wrap' }, el('table', {},
        el('thead', {}, el('tr', {}, ['Orden · carrito · envío', 'Usuario', 'Producto', 'Cant.'].map((h) => el('th', {}, h)))),
        el('tbody', {}, (item.ordenes || []).map((o) => el('tr', {},
          el('td', { class: 'code' }, [o.order_id, o.carrito_id, o.shipping_id].map((v) => el('div', {}, text(v) || '—'))),
          el('td', { class: 'text' }, text(o.user)),
          el('td', { class: 'text' }, el('div', {}, text(o.producto)), el('div', { class: 'muted' }, text(o.sku))),
          el('td', { class: 'num' }, text(o.cantidad))))))))));
    say('pedido-msg', items.length
      ? `${items.length} ${items.length === 1 ? 'pedido interno' : 'pedidos internos'} para ${text(answer.query)}.`
      : `No hay pedidos internos para ${text(answer.query ?? q)}.`, items.length ? 'ok' : 'warn');
  });
}

export async function searchSales() {
  const q = $('#ventas-q').value.trim();
  if (!q) {
    say('ventas-msg', 'Escribí un SKU, un nombre o un ID de publicación.', 'error');
    return;
  }
  await working($('#btn-ventas'), async () => {
    let answer;
    try {
      answer = await api.get(`/api/product-sales?q=${encodeURIComponent(q)}`);
    } catch (error) {
      fill($('#ventas-tabla tbody'));
      $('#ventas-box').hidden = true;
      say('ventas-msg', `No se pudo buscar las ventas de «${q}»: ${error.message}`, 'error');
      return;
    }
    const items = Array.isArray(answer.items) ? answer.items : [];
    fill($('#ventas-tabla tbody'), items.map((s) => el('tr', {},
      el('td', { class: 'code' }, el('div', {}, text(s.fecha)),
        s.pedido_id_formateado ? el('div', { class: 'muted' }, `Pedido ${text(s.pedido_id_formateado)}`) : null),
      el('td', { class: 'code' }, [s.order_id, s.carrito_id, s.shipping_id].filter((v) => text(v)).map((v) => el('div', {}, text(v)))),
      el('td', {}, joined(s.despacho, s.subdespacho)),
      el('td', { class: 'text' }, el('div', {}, text(s.cliente)), el('div', { class: 'muted' }, text(s.user))),
      el('td', { class: 'text' }, el('div', {}, text(s.producto)), el('div', { class: 'muted' }, text(s.sku))),
      el('td', { class: 'num' }, text(s.cantidad)))));
    $('#ventas-box').hidden = items.length === 0;
    say('ventas-msg', items.length
      ? `${items.length} ${items.length === 1 ? 'venta' : 'ventas'} de ${text(answer.query)}, la más nueva primero.`
      : `No hay ventas para ${text(answer.query ?? q)}.`, items.length ? 'ok' : 'warn');
  });
}

export function setup() {
  $('#form-pedido').addEventListener('submit', (event) => {
    event.preventDefault();
    searchOrders();
  });
  $('#form-ventas').addEventListener('submit', (event) => {
    event.preventDefault();
    searchSales();
  });
}
