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
