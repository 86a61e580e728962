// The rules of the front end that need no page: quantities, the orders of
// the returns list, names of list files, the text offered for copying, the
// function keys. Kept free of the DOM so they can be tested on their own.

// A quantity as the order look-up may give it (a number, or a text such as
// "2,5" in one of its stages): a whole number of at least 1.
export function wholeQty(value) {
  if (value === undefined || value === null || value === '' || value === 0 || value === false) return 1;
  const number = Number(String(value).trim().replace(/,/g, '.'));
  if (!Number.isFinite(number)) return 1;
  return Math.max(1, Math.trunc(number));
}

// What the operator typed as a quantity: a whole number of at least 1, or
// null when it is anything else.
export function parseQty(input) {
  const textValue = String(input ?? '').trim();
  if (!/^\d+$/.test(textValue)) return null;
  const number = Number(textValue);
  return number >= 1 && Number.isSafeInteger(number) ? number : null;
}

// The orders of a list numbered 1, 2, 3 … in list order.
export function renumber(orders) {
  return orders.map((order, index) => ({ ...order, num: index + 1 }));
}

// A ReturnOrder from the editor's fields and the returned products (each an
// OrderItem whose `cantidad` is the quantity that came back).
export function returnOrder(fields, productos, num) {
  return {
    num,
    orden_compra: (fields.orden_compra || '').trim(),
    nombre: (fields.nombre || '').trim(),
    user: (fields.user || '').trim(),
    destino: fields.destino || '',
    estado: fields.estado || '',
    obs: fields.obs || '',
    productos,
  };
}

const pad = (n) => String(n).padStart(2, '0');

// 05/03/2025
export function formatDate(date) {
  return `${pad(date.getDate())}/${pad(date.getMonth() + 1)}/${date.getFullYear()}`;
}

// The last component of a path written with slashes or backslashes.
export function baseName(name) {
  return String(name ?? '').split(/[\\/]/).pop();
}

// The server keeps a requested list name only in this form.
export function isListName(name) {
  return name.startsWith('devoluciones-') && name.endsWith('.csv');
}

// A new list name for this moment that none of `taken` holds:
// devoluciones-05-03-25-14-07.csv, then -2, -3 … before the extension.
export function freshListName(date, taken) {
  const stamp = `${pad(date.getDate())}-${pad(date.getMonth() + 1)}-${pad(date.getFullYear() % 100)}` +
                `-${pad(date.getHours())}-${pad(date.getMinutes())}`;
  const names = new Set(taken);
  let name = `devoluciones-${stamp}.csv`;
  for (let n = 2; names.has(name); n += 1) name = `devoluciones-${stamp}-${n}.csv`;
  return name;
}

// The text offered for copying after a save: the configured header with
// {fecha} as the day's date, the buyers of the day and the RMA lines.
export function listText(header, summary, date) {
  const head = String(header ?? '').split('{fecha}').join(formatDate(date));
  const parts = [];
  if (head.trim()) parts.push(head);
  if (summary?.usuarios) parts.push(summary.usuarios);
  if (summary?.rmas) parts.push(`RMA:\n${summary.rmas}`);
  return parts.join('\n\n');
}

export const ACTIONS = [
  ['buscar_producto', 'Buscar producto'],
  ['agregar_producto', 'Agregar el producto elegido'],
  ['confirmar_orden', 'Confirmar la orden'],
  ['copiar_informe', 'Copiar el informe del día'],
  ['cargar_informe', 'Generar el informe del día'],
  ['foco_nombre', 'Ir al nombre del cliente'],
  ['foco_user', 'Ir al usuario'],
  ['foco_busqueda', 'Ir a la búsqueda de orden'],
];

export const DEFAULT_KEYS = {
  buscar_producto: 'F2',
  agregar_producto: 'F3',
  confirmar_orden: 'F4',
  copiar_informe: 'F5',
  cargar_informe: 'F6',
  foco_nombre: 'F7',
  foco_user: 'F8',
  foco_busqueda: 'F9',
};

// Key name (as KeyboardEvent.key gives it, compared without case) -> action,
// for the eight actions of the front end. The first action wins a key that
// two actions share.
export function keyMap(keybindings) {
  const bindings = { ...DEFAULT_KEYS, ...(isPlainObject(keybindings) ? keybindings : {}) };
  const map = new Map();
  for (const [action] of ACTIONS) {
    const key = typeof bindings[action] === 'string' ? bindings[action].trim().toLowerCase() : '';
    if (key && !map.has(key)) map.set(key, action);
  }
  return map;
}

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

const SOURCES = {
  mysql: 'ventas (MySQL)',
  postgresql: 'logística (PostgreSQL)',
  microcontrolador: 'API de pedidos',
};

// Where the buyer of a look-up came from, in words.
export function sourceText(answer) {
  if (!('customer_source' in answer)) return 'Comprador tomado de la venta.';
  const source = answer.customer_source;
  if (!source) return 'No se encontró el comprador: completá nombre y usuario a mano.';
  return `Comprador encontrado en ${SOURCES[source] || source}.`;
}

export const REPORT_TYPES = {
  devolucion_pagina: 'Devolución · venta de página',
  devolucion_ml: 'Devolución · Mercado Libre',
  cambio_pagina: 'Cambio · venta de página',
  cambio_ml: 'Cambio · Mercado Libre',
  reporte_tecnico: 'Reporte técnico',
  devolucion: 'Reporte técnico de devolución',
};

// ---- The list as the server's file keeps it ----
//
// The server stores an order's customer fields and each product's code,
// name and quantity, drops orders without products and numbers them by
// place. Two lists with the same form are the same file; the browser uses it
// to tell whether the server already holds a change.

const textOf = (value) => (value === undefined || value === null ? '' : String(value));

// A quantity as the file gives it back: a whole number in decimal, else 1.
function fileQty(value) {
  if (typeof value === 'number') return Number.isInteger(value) ? value : 1;
  const match = /^\s*([+-]?\d+)\s*$/.exec(textOf(value));
  return match ? Number(match[1]) : 1;
}

// One order as the file keeps it, as text (its place in the list left out).
export function orderForm(order) {
  const productos = Array.isArray(order?.productos) ? order.productos : [];
  return JSON.stringify([
    textOf(order?.orden_compra), textOf(order?.nombre), textOf(order?.user),
    textOf(order?.destino), textOf(order?.estado),
    productos.map((p) => [textOf(p?.codigo), textOf(p?.nombre), fileQty(p?.cantidad)]),
  ]);
}

// A whole list as the file keeps it, as text.
export function listForm(orders) {
  return JSON.stringify((Array.isArray(orders) ? orders : [])
    .filter((order) => Array.isArray(order?.productos) && order.productos.length > 0)
    .map(orderForm));
}

// The summary the server answers a save with, worked out here for a list
// shown without a save (after a reload): the buyers of the day with the
// remarks, and the units per code of the orders sent to RMA.
export function buildSummary(orders, date) {
  const entries = (orders || []).map((order) => {
    const obs = textOf(order.obs).trim();
    return textOf(order.user) + (obs ? `(${obs})` : '');
  });
  const usuarios = `DEVOLUCIONES DEL DIA (${pad(date.getDate())}/${pad(date.getMonth() + 1)}) ${entries.join(', ')}`;
  const totals = new Map();
  for (const order of orders || []) {
    if (order.destino !== 'RMA') continue;
    for (const p of order.productos || []) {
      const code = [p.codigo_proveedor, p.sku, p.codigo].find((v) => v !== undefined && v !== null && v !== '' && v !== 0);
      if (code === undefined) continue;
      let qty = p.cantidad;
      if (qty === undefined || qty === null || qty === '' || qty === 0) qty = 1;
      else if (typeof qty === 'number') qty = Math.trunc(qty);
      else qty = /^\s*[+-]?\d+\s*$/.test(String(qty)) ? Number(String(qty).trim()) : 1;
      if (qty < 1) qty = 1;
      totals.set(String(code), (totals.get(String(code)) || 0) + qty);
    }
  }
  return { usuarios, rmas: [...totals].map(([code, qty]) => `${qty}x ${code}`).join('\n') };
}

// The document number in a record's HTML file name (RT-00832212_…).
export function proformaOf(item) {
  if (item?.proforma) return String(item.proforma);
  const match = /^(RT-\d+)/.exec(textOf(item?.archivo_html));
  return match ? match[1] : '';
}

// The columns of a document's record, in words.
export const RECORD_LABELS = {
  fecha_generado: 'Fecha de emisión',
  tipo_historial: 'Clase de registro',
  tipo_reporte: 'Tipo de documento',
  proforma: 'Número (proforma)',
  archivo_html: 'Copia HTML',
  archivo_pdf: 'Archivo PDF',
  nombre: 'Nombre y apellido',
  dni: 'DNI',
  usuario_ml: 'Usuario ML',
  nro_pedido: 'Número de pedido',
  sucursal: 'Sucursal de retiro',
  producto_comprado: 'Producto devuelto',
  codigo_comprado: 'Código del producto devuelto',
  cantidad_comprada: 'Cantidad devuelta',
  precio_comprado: 'Precio del producto devuelto',
  producto_a_recibir: 'Producto que retira',
  codigo_a_recibir: 'Código del producto que retira',
  cantidad_a_recibir: 'Cantidad que retira',
  precio_a_recibir: 'Precio del producto que retira',
  diferencia: 'Diferencia a abonar',
  estado_pago: 'Estado del saldo',
  observaciones: 'Observaciones',
  diagnostico: 'Diagnóstico',
  diagnostico_titulo: 'Título del diagnóstico',
  firma: 'Firma responsable',
  condicion: 'Condición',
};


// ---- Which order is which ----
//
// Every order on the page carries `_id`, a random name of the page's own
// that never reaches the file (the server stores only the fields above). The
// editor, «Quitar» and the joins below find an order by it, never by its
// place, which another station's removal or addition shifts at any moment.

export function newId() {
  const random = globalThis.crypto;
  if (random && typeof random.getRandomValues === 'function') {
    return Array.from(random.getRandomValues(new Uint8Array(12)), (b) => b.toString(16).padStart(2, '0')).join('');
  }
  return `${Date.now().toString(36)}${Math.random().toString(36).slice(2)}${Math.random().toString(36).slice(2)}`;
}

export const idOf = (order) => (typeof order?._id === 'string' ? order._id : '');

// Which order an edit is about: its purchase order, or its buyer when it has
// none.
function orderKey(order) {
  const oc = textOf(order?.orden_compra).trim();
  return oc ? `oc:${oc}` : `n:${textOf(order?.nombre).trim()}|${textOf(order?.user).trim()}`;
}

// An order's purchase order and what came back in it (codes and names,
// without quantities): the desk takes one purchase order twice («Agregar
// igual») for other products, so this tells those orders apart when an edit
// has changed their destination, condition or quantities.
function goodsKey(order) {
  const productos = Array.isArray(order?.productos) ? order.productos : [];
  const goods = productos.map((p) => `${textOf(p?.codigo).trim()}\u0001${textOf(p?.nombre).trim()}`).sort();
  return `${orderKey(order)}\u0000${goods.join('\u0002')}`;
}

// An order with the remark the file does not keep, as text.
const fullForm = (order) => `${orderForm(order)}\u0000${textOf(order?.obs)}`;

function countBy(orders, keyOf) {
  const counts = new Map();
  for (const order of orders) counts.set(keyOf(order), (counts.get(keyOf(order)) || 0) + 1);
  return counts;
}

// Which order of `b` each order of `a` is (its index, or -1), in rounds from
// the surest: the same content with its remark (`remarks`, when both sides
// carry them), the same content, the same purchase order with the same
// products where that is one order on each side of what is left, and last
// the purchase order alone, only where each whole list (`wholeA`, `wholeB`)
// holds one order of it: two orders of one purchase order are never told
// apart by the reference they share. The last two rounds take the buyer for
// an order without a purchase order, unless `referenced` (then such an order
// is paired by its content only). Nothing depends on where an order stands:
// the first two rounds pair orders that cannot be told apart, so whichever
// pairing gives the same list; the others pair only what is unique.
function pairOrders(a, b, { remarks = false, referenced = false, wholeA = a, wholeB = b } = {}) {
  const pairs = a.map(() => -1);
  const taken = b.map(() => false);
  const byKey = (keyOf) => {
    const map = new Map();
    b.forEach((order, j) => {
      if (taken[j]) return;
      const key = keyOf(order);
      if (!map.has(key)) map.set(key, []);
      map.get(key).push(j);
    });
    return map;
  };
  const alike = (keyOf) => {
    const free = byKey(keyOf);
    a.forEach((order, i) => {
      if (pairs[i] >= 0) return;
      const slots = free.get(keyOf(order));
      if (!slots || !slots.length) return;
      pairs[i] = slots.shift();
      taken[pairs[i]] = true;
    });
  };
  const unique = (keyOf, countsA, countsB) => {
    const free = byKey(keyOf);
    a.forEach((order, i) => {
      if (pairs[i] >= 0 || (referenced && !textOf(order?.orden_compra).trim())) return;
      const key = keyOf(order);
      const slots = free.get(key) || [];
      if (slots.length !== 1 || countsA.get(key) !== 1 || countsB.get(key) !== 1) return;
      pairs[i] = slots[0];
      taken[slots[0]] = true;
    });
  };
  if (remarks) alike(fullForm);
  alike(orderForm);
  const leftA = a.filter((_, i) => pairs[i] < 0);
  const leftB = b.filter((_, j) => !taken[j]);
  unique(goodsKey, countBy(leftA, goodsKey), countBy(leftB, goodsKey));
  unique(orderKey, countBy(wholeA, orderKey), countBy(wholeB, orderKey));
  return pairs;
}

// `orders` with identities: an order that has one of its own keeps it; any
// other takes the identity of the order of `known` that is the same one
// (pairOrders), each identity given once; the rest get new ones. This is
// how a list read from the server keeps the identities the page gave its
// orders, after a reload or a takeover as after a join.
export function adoptIds(known, orders) {
  const list = Array.isArray(orders) ? orders : [];
  const knownList = Array.isArray(known) ? known : [];
  const free = new Map();
  for (const order of knownList) {
    const id = idOf(order);
    if (id && !free.has(id)) free.set(id, order);
  }
  const used = new Set();
  const out = list.map((order) => {
    const id = idOf(order);
    if (!id || used.has(id)) return null;
    used.add(id);
    free.delete(id);
    return order;
  });
  const rest = [];
  list.forEach((order, index) => { if (!out[index]) rest.push(index); });
  const candidates = [...free.values()];
  const pairs = pairOrders(rest.map((index) => list[index]), candidates, { remarks: true, wholeA: list, wholeB: knownList });
  rest.forEach((index, k) => {
    if (pairs[k] >= 0) out[index] = { ...list[index], _id: idOf(candidates[pairs[k]]) };
  });
  return list.map((order, index) => out[index] || { ...order, _id: newId() });
}

// ---- Joining two workstations' changes ----

// How this browser changed each order of `base` (both carry identities):
// kept (found at `at`), removed, or edited into `to` (found at `at`); and
// the orders it added.
function changesById(base, local) {
  const at = new Map();
  local.forEach((order, index) => {
    const id = idOf(order);
    if (id && !at.has(id)) at.set(id, index);
  });
  const taken = new Set();
  const fates = base.map((order) => {
    const index = at.get(idOf(order));
    if (index === undefined || taken.has(index)) return { kind: 'remove' };
    taken.add(index);
    if (orderForm(local[index]) === orderForm(order)) return { kind: 'keep', at: index };
    return { kind: 'edit', at: index, to: local[index] };
  });
  const added = [];
  local.forEach((_, index) => { if (!taken.has(index)) added.push(index); });
  return { fates, added };
}

// How the server's list (which has no identities) changed each order of
// `base`, told by the file's content (pairOrders): kept, removed or edited,
// and the orders it added.
function changesFrom(base, other) {
  const pairs = pairOrders(base, other);
  const taken = new Set(pairs.filter((at) => at >= 0));
  const fates = base.map((order, i) => {
    const at = pairs[i];
    if (at < 0) return { kind: 'remove' };
    if (orderForm(other[at]) === orderForm(order)) return { kind: 'keep', at };
    return { kind: 'edit', at, to: other[at] };
  });
  const added = [];
  other.forEach((order, index) => { if (!taken.has(index)) added.push(index); });
  return { fates, added };
}

// The name of an order in a sentence.
export function orderLabel(order) {
  return textOf(order?.orden_compra).trim() || textOf(order?.nombre).trim() || 'una orden sin número';
}

// An order's content in a few words, to tell two versions of it apart.
export function orderSummary(order) {
  const productos = Array.isArray(order?.productos) ? order.productos : [];
  const units = productos.reduce((sum, p) => sum + fileQty(p?.cantidad), 0);
  return [textOf(order?.destino) || 'sin destino', textOf(order?.estado) || 'sin estado',
    `${units} ${units === 1 ? 'producto' : 'productos'}`].join(' · ');
}

// Joins this browser's changes since `base` (the list as the server last
// acknowledged it) onto `server` (the list as the server has it now):
// orders this browser added, edited or removed are added, edited or removed
// in the server's list, in place. This browser's side is told by identity,
// the server's by content. An order changed on both sides in different
// ways is a conflict, and so is one purchase order added on both sides with
// different content (one reference is one order): `orders` keeps the
// server's side of each; `resolve(true)` gives the list with this
// browser's side instead. Every order keeps its identity: the server's
// orders take those of the orders they are (`base` answers the server's
// list with them, the base of the next join). `remote` says in words what
// the other side changed; `counts` what the join does to the server's list.
export function rebaseList(base, local, server) {
  local = adoptIds([], local || []);
  base = adoptIds(local, base || []);
  server = server || [];
  const mine = changesById(base, local);
  const theirs = changesFrom(base, server);
  const ids = server.map(() => '');
  const slots = server.map((order) => ({ order, drop: false }));
  const conflicts = [];
  const remote = [];
  const counts = { server: server.length, removed: 0, edited: 0, added: 0 };
  base.forEach((order, i) => {
    const lf = mine.fates[i];
    const sf = theirs.fates[i];
    if (sf.kind !== 'remove') ids[sf.at] = idOf(order);
    if (sf.kind === 'keep') {
      if (lf.kind === 'remove') {
        slots[sf.at].drop = true;
        counts.removed += 1;
      } else if (lf.kind === 'edit') {
        slots[sf.at].order = lf.to;
        counts.edited += 1;
      } else {
        // The same order on both sides: this browser's copy also has what
        // the file does not keep (remarks, SKUs).
        slots[sf.at].order = local[lf.at];
      }
      return;
    }
    if (lf.kind === 'keep') {
      remote.push(`${orderLabel(order)} ${sf.kind === 'remove' ? 'quitada' : 'cambiada'} en otra estación`);
      if (sf.kind === 'edit') slots[sf.at].order = { ...server[sf.at], obs: local[lf.at].obs };
      return;
    }
    if (lf.kind === 'remove' && sf.kind === 'remove') return;
    if (lf.kind === 'edit' && sf.kind === 'edit' && orderForm(lf.to) === orderForm(sf.to)) {
      slots[sf.at].order = lf.to;
      return;
    }
    conflicts.push({
      kind: 'edit', id: idOf(order), label: orderLabel(order),
      mine: lf.kind === 'edit' ? lf.to : null, theirs: sf.kind === 'edit' ? sf.at : null,
    });
  });
  // Orders added on both sides: the same content is one order (a save that
  // arrived without its answer, or the same order confirmed on both
  // sides); the same purchase order with other content is one order whose
  // content the operator chooses. The server's other additions are news.
  const localAdded = mine.added.map((index) => local[index]);
  const twinOf = pairOrders(localAdded, theirs.added.map((at) => server[at]),
    { referenced: true, wholeA: local, wholeB: server });
  const appended = [];
  const answered = new Set();
  localAdded.forEach((order, k) => {
    if (twinOf[k] < 0) {
      appended.push(order);
      return;
    }
    const at = theirs.added[twinOf[k]];
    answered.add(at);
    ids[at] = idOf(order);
    if (orderForm(order) === orderForm(server[at])) slots[at].order = order;
    else conflicts.push({ kind: 'twin', id: idOf(order), label: orderLabel(order), mine: order, theirs: at });
  });
  for (const at of theirs.added) {
    if (answered.has(at)) continue;
    ids[at] = newId();
    remote.push(`${orderLabel(server[at])} agregada en otra estación`);
  }
  counts.added = appended.length;
  const withId = (order, at) => (idOf(order) === ids[at] ? order : { ...order, _id: ids[at] });
  const build = (useMine) => {
    const list = slots.map((slot) => ({ ...slot }));
    const extra = [];
    if (useMine) {
      for (const conflict of conflicts) {
        if (conflict.theirs !== null) {
          if (conflict.mine) list[conflict.theirs].order = conflict.mine;
          else list[conflict.theirs].drop = true;
        } else if (conflict.mine) {
          extra.push(conflict.mine);
        }
      }
    }
    return renumber([...list.map((slot, at) => ({ ...slot, order: withId(slot.order, at) }))
      .filter((slot) => !slot.drop).map((slot) => slot.order), ...extra, ...appended]);
  };
  return {
    orders: build(false),
    resolve: (useMine) => build(useMine),
    conflicts,
    remote,
    counts,
    base: server.map((order, at) => withId(order, at)),
  };
}

// A copy of a list (a file loaded back) joined into the list: every order of
// the copy that the list does not have is added at the end; one that the
// list has with other content under the same purchase order is one order
// whose content the operator chooses (`twins`, the list's side in
// `orders`, the copy's in `resolve(true)`). Nothing of the list is removed.
export function joinCopy(current, loaded) {
  current = adoptIds([], current || []);
  const copy = loaded || [];
  const pairs = pairOrders(copy, current, { referenced: true });
  const added = [];
  const twins = [];
  copy.forEach((order, k) => {
    const at = pairs[k];
    if (at < 0) {
      added.push({ ...order, _id: newId() });
      return;
    }
    if (orderForm(order) === orderForm(current[at])) return;
    twins.push({ label: orderLabel(order), at, theirs: current[at], mine: { ...order, obs: current[at].obs, _id: idOf(current[at]) } });
  });
  const build = (useCopy) => {
    const list = [...current];
    if (useCopy) for (const twin of twins) list[twin.at] = twin.mine;
    return renumber([...list, ...added]);
  };
  return { orders: build(false), resolve: build, added: added.length, twins };
}
