// The order being handled: look it up by any of its references, show the
// buyer and the products, let the operator pick what came back and how many,
// add products by hand, and confirm the order into the returns list. The
// editor's content is kept in this tab's sessionStorage, so an expired
// session or a reload does not lose an order half entered, and two tabs do
// not write over each other's half-entered order.
import * as api from './api.js';
import * as list from './list.js';
import { $, el, fill, say, text, token, working } from './dom.js';
import { confirmAction } from './dialog.js';
import { orderForm, orderLabel, orderSummary, parseQty, returnOrder, sourceText, wholeQty } from './model.js';

const STORAGE = 'kv.devoluciones.orden';

// rows: {item (OrderItem), checked, qty (text as typed), manual}
let rows = [];
// The order of the list being edited, by its identity (never its place,
// which another station's change shifts), and that order as it was when the
// edit began, so that a change made elsewhere meanwhile is seen.
let editing = null;
let editingAs = '';
let editingLabel = '';
let found = [];       // the product search's results
let handled = null;   // the order confirmed last in this tab, until the next one begins
// Counts the orders begun in the editor (look-ups, "Limpiar", editing one of
// the list): a look-up's answer that arrives after another order was begun
// belongs to nobody and is not used.
let generation = 0;

// The documents (vouchers, technical report) belong to the order being
// handled: they are told when a new one begins.
function newOrderBegins() {
  handled = null;
  document.dispatchEvent(new CustomEvent('kv:orden-nueva'));
}

const FIELDS = {
  orden_compra: '#orden-compra',
  nombre: '#cliente-nombre',
  user: '#cliente-user',
  destino: '#orden-destino',
  estado: '#orden-estado',
  obs: '#orden-obs',
};

function fields() {
  const values = {};
  for (const [key, selector] of Object.entries(FIELDS)) values[key] = $(selector).value;
  return values;
}

function setFields(values) {
  for (const [key, selector] of Object.entries(FIELDS)) {
    if (key in values) setValue($(selector), values[key]);
  }
}

// Sets an input or a select; a select gets an option for a value it lacks
// (a list loaded from a file may carry other texts).
function setValue(node, value) {
  const textValue = text(value);
  if (node.tagName === 'SELECT' && textValue && ![...node.options].some((o) => o.value === textValue)) {
    node.append(el('option', { value: textValue }, textValue));
  }
  node.value = textValue;
}

function persist() {
  try {
    sessionStorage.setItem(STORAGE, JSON.stringify({
      ref: $('#orden-ref').value, fields: fields(), rows, editing, editingAs, editingLabel,
      source: $('#cliente-fuente').textContent,
    }));
  } catch {
    // Only the safety copy is lost.
  }
}

// The content of an order that this tab tells apart: the file's, and the
// remark.
const contentOf = (order) => `${orderForm(order)}\u0000${text(order?.obs)}`;

// The order being edited as the list has it now, or null.
const editedOrder = () => (editing === null ? null : list.orderById(editing));

// Where the order being edited stands in the list now: null when none is
// being edited, -1 when the list no longer has it.
export const editingIndex = () => (editing === null ? null : list.indexOfOrder(editing));

function renderRows() {
  const body = $('#orden-items tbody');
  if (rows.length === 0) {
    fill(body, el('tr', { class: 'empty-row' }, el('td', { colspan: 6 },
      'Buscá una orden o agregá productos a mano.')));
    return;
  }
  fill(body, rows.map((row, index) => {
    const item = row.item;
    const electro = item.electro_mueble === true;
    const name = text(item.nombre) || 'Producto sin nombre';
    return el('tr', { class: electro ? 'is-electro' : '' },
      el('td', {}, el('input', {
        type: 'checkbox', checked: row.checked, 'aria-label': `Vuelve: ${name}`, class: 'item-check',
        onchange: (event) => { row.checked = event.target.checked; persist(); },
      })),
      el('td', { class: 'num' }, el('input', {
        type: 'number', min: 1, step: 1, value: row.qty, class: 'item-qty', 'aria-label': `Cantidad de ${name}`,
        oninput: (event) => { row.qty = event.target.value; row.checked = true; syncCheck(index); persist(); },
      })),
      el('td', { class: 'code' }, token(item.codigo),
        text(item.sku) && text(item.sku) !== text(item.codigo) ? el('div', { class: 'muted' }, token(item.sku)) : null),
      el('td', {}, name,
        electro ? el('span', { class: 'badge electro', title: 'Electrodoméstico o mueble' }, 'electro / mueble') : null,
        row.manual ? el('span', { class: 'badge manual' }, 'agregado a mano') : null),
      el('td', {}, text(item.estado)),
      el('td', {}, el('button', {
        type: 'button', class: 'small link', 'aria-label': `Sacar ${name} de la orden`,
        onclick: () => { rows.splice(index, 1); renderRows(); persist(); },
      }, 'Sacar')));
  }));
}

function syncCheck(index) {
  const box = $$checks()[index];
  if (box) box.checked = rows[index].checked;
}

const $$checks = () => Array.from(document.querySelectorAll('#orden-items .item-check'));

function renderEditing() {
  const banner = $('#editando');
  const order = editedOrder();
  banner.hidden = editing === null;
  banner.textContent = editing === null ? '' : order ? `Editando la orden N° ${order.num}`
    : `Editando la orden ${editingLabel}, que ya no está en la lista (se quitó en otra estación)`;
  $('#btn-cancelar-edicion').hidden = editing === null;
  const button = $('#btn-confirmar');
  const kbd = button.querySelector('kbd');
  button.textContent = editing === null ? 'Confirmar orden' : 'Guardar cambios de la orden';
  if (kbd) button.append(kbd);
}

// Empties everything that belongs to the order on screen: its fields, its
// products, the product search, the documents' forms. The reference box is
// left to the caller.
function emptyEditor({ keepMessage = false, keepHandled = false } = {}) {
  generation += 1;
  if (!keepHandled) newOrderBegins();
  rows = [];
  editing = null;
  editingAs = '';
  editingLabel = '';
  found = [];
  setFields({ orden_compra: '', nombre: '', user: '', destino: '', estado: '', obs: '' });
  $('#cliente-fuente').textContent = '';
  $('#producto-q').value = '';
  fill($('#producto-resultados'));
  $('#producto-box').hidden = true;
  say('orden-msg', '');
  say('producto-msg', '');
  if (!keepMessage) say('confirmar-msg', '');
  renderRows();
  renderEditing();
  persist();
  onEditingChange();
}

// Whether the editor holds anything of an order.
function holdsAnything() {
  return rows.length > 0 || Object.values(fields()).some((value) => value.trim() !== '');
}

// A look-up while an order of the list is being edited leaves that edit only
// with the operator's word; the order in the list stays as it was.
async function leaveEditingFor(ref) {
  if (editing === null) return true;
  const order = editedOrder();
  const which = order ? `N° ${order.num}` : editingLabel;
  const oc = text(order?.orden_compra);
  const leave = await confirmAction('Dejar la edición',
    `Estás editando la orden ${which}${oc ? ` (${oc})` : ''}. Si buscás ${ref}, esa edición se deja sin guardar: ` +
    `la orden ${which} queda en la lista como estaba y ${ref} se carga como una orden nueva.\n` +
    `¿Dejar la edición y buscar ${ref}?`,
    { okText: 'Dejar la edición y buscar', cancelText: 'Seguir editando' });
  if (!leave) {
    const now = editedOrder();
    say('orden-msg', `No se buscó ${ref}: sigue la edición de la orden ${now ? `N° ${now.num}` : editingLabel}.`, 'info');
  }
  return leave;
}

export async function lookup() {
  const ref = $('#orden-ref').value.trim();
  if (!ref) {
    say('orden-msg', 'Ingresá una orden de compra, shipping ID, carrito o pedido interno.', 'error');
    $('#orden-ref').focus();
    return;
  }
  await working($('#btn-orden-buscar'), async () => {
    if (!(await leaveEditingFor(ref))) return;
    // Every look-up begins a clean order: nothing typed or chosen for the
    // order on screen (destination, condition, remark, products, the
    // documents' forms) reaches the one looked up, found or not.
    const previous = holdsAnything() ? text($(FIELDS.orden_compra).value.trim()) || 'sin número' : '';
    emptyEditor();
    const mine = generation;
    say('orden-msg', `Buscando ${ref}…`, 'info');
    let answer;
    try {
      answer = await api.get(`/api/order-products?order=${encodeURIComponent(ref)}`);
    } catch (error) {
      if (mine !== generation) return;
      // A failing source answers in words that already name the reference.
      say('orden-msg', error.status === 502 ? error.message : `No se pudo buscar la orden ${ref}: ${error.message}`, 'error');
      return;
    }
    if (mine !== generation) {
      say('orden-msg', `No se usó lo encontrado para ${ref}: mientras tanto empezaste otra orden.`, 'info');
      return;
    }
    const items = Array.isArray(answer.items) ? answer.items : [];
    const customer = answer.customer || {};
    // The answer's `order` is the sale's cart id or, without one, the row id
    // of the sales table, which nobody can search by later: what the
    // operator typed is the purchase order the list keeps.
    const order = ref;
    const saleRef = text(answer.order);
    const also = saleRef && saleRef !== ref ? ` (en ventas: ${saleRef})` : '';
    if (items.length === 0) {
      // Nothing to pick: the order is the reference looked up, with the
      // buyer when one was found, and its products are added by hand.
      setFields({ orden_compra: order, nombre: customer.nombre ?? '', user: customer.user ?? '' });
      $('#cliente-fuente').textContent = sourceText(answer);
      const cleared = previous ? ` Los datos de la orden anterior (${previous}) se sacaron del editor y de los comprobantes.` : '';
      const digits = /^\d+$/.test(ref) ? '' :
        ' Revisá lo escrito: las órdenes de compra, carritos, shipping ID y pedidos internos son números.';
      say('orden-msg', `No se encontraron productos para ${ref}.${digits}${cleared} ` +
        'Podés agregar los productos a mano con la búsqueda de productos.', 'warn');
      $('#producto-q').focus();
      persist();
      return;
    }
    rows = items.map((item) => ({
      item, checked: items.length === 1, qty: String(wholeQty(item.cantidad)), manual: false,
    }));
    setFields({ orden_compra: order, nombre: customer.nombre ?? '', user: customer.user ?? '' });
    $('#cliente-fuente').textContent = sourceText(answer);
    renderRows();
    say('orden-msg', `${items.length} ${items.length === 1 ? 'producto' : 'productos'} en la orden ${order}${also}` +
      `${items.length > 1 ? '. Marcá los que volvieron.' : '.'}`, 'ok');
    (document.querySelector('#orden-items .item-check') || $('#orden-destino')).focus();
    persist();
  });
}

export async function searchProducts() {
  const q = $('#producto-q').value.trim();
  if (!q) {
    say('producto-msg', 'Escribí un código, un nombre o un ID de publicación para buscar.', 'error');
    $('#producto-q').focus();
    return;
  }
  await working($('#btn-producto-buscar'), async () => {
    let answer;
    try {
      answer = await api.get(`/api/catalog?q=${encodeURIComponent(q)}`);
    } catch (error) {
      say('producto-msg', `No se pudo buscar productos: ${error.message}`, 'error');
      return;
    }
    found = Array.isArray(answer.products) ? answer.products : [];
    const box = $('#producto-resultados');
    fill(box, found.map((p, index) => el('option', { value: String(index) },
      `${text(p.codigo)} — ${text(p.nombre)}${p.electro_mueble === true ? '  · electro / mueble' : ''}`)));
    $('#producto-box').hidden = found.length === 0;
    if (found.length) {
      box.selectedIndex = 0;
      say('producto-msg', `${found.length} ${found.length === 1 ? 'producto encontrado' : 'productos encontrados'}. ` +
        'Elegí uno y agregalo.', 'info');
      box.focus();
    } else {
      say('producto-msg', `No se encontraron productos para «${q}».`, 'warn');
    }
  });
}

export function addSelectedProduct() {
  const box = $('#producto-resultados');
  const product = found[box.selectedIndex >= 0 ? box.selectedIndex : 0];
  if (!product) {
    say('producto-msg', 'Primero buscá un producto y elegilo de la lista.', 'warn');
    $('#producto-q').focus();
    return;
  }
  rows.push({ item: { ...product, cantidad: 1 }, checked: true, qty: '1', manual: true });
  renderRows();
  persist();
  say('producto-msg', `Agregado a la orden: ${text(product.nombre)}.`, 'ok');
  const qtyInputs = document.querySelectorAll('#orden-items .item-qty');
  qtyInputs[qtyInputs.length - 1]?.focus();
}

// F2: the search box first; when the box already has the operator's text,
// the search runs.
export function productSearchKey() {
  const input = $('#producto-q');
  if (document.activeElement === input && input.value.trim()) {
    searchProducts();
  } else {
    input.focus();
    input.select();
  }
}

export async function confirm() {
  if (list.closing()) {
    say('confirmar-msg', 'Esperá a que termine de cerrarse la lista.', 'warn');
    return;
  }
  const values = fields();
  const chosen = rows.filter((row) => row.checked);
  if (chosen.length === 0) {
    say('confirmar-msg', 'Marcá al menos un producto que haya vuelto (o agregalo con la búsqueda de productos).', 'error');
    return;
  }
  const productos = [];
  for (const row of chosen) {
    const qty = parseQty(row.qty);
    if (qty === null) {
      say('confirmar-msg', `La cantidad de «${text(row.item.nombre) || text(row.item.codigo)}» tiene que ser un número entero mayor que cero.`, 'error');
      return;
    }
    const product = { ...row.item, cantidad: qty };
    productos.push(product);
  }
  if (!values.destino) {
    say('confirmar-msg', 'Elegí el destino de la orden (RMA, STOCK o NO APLICA).', 'error');
    $('#orden-destino').focus();
    return;
  }
  if (!values.estado) {
    say('confirmar-msg', 'Elegí el estado en que llegó la orden.', 'error');
    $('#orden-estado').focus();
    return;
  }
  if (!list.isEditor()) {
    const take = await confirmAction('La lista está en otra pestaña',
      'Otra pestaña de este navegador está editando la lista; esta pestaña solo la muestra. ' +
      '¿Pasar la lista a esta pestaña y agregar la orden? La otra pestaña termina de guardar y queda solo para ver.',
      { okText: 'Pasar la lista a esta pestaña' });
    if (!take) return;
    try {
      await list.takeOver();
    } catch (error) {
      say('confirmar-msg', `No se pudo pasar la lista a esta pestaña: ${error.message} La orden sigue en pantalla.`, 'error');
      return;
    }
    if (!list.isEditor()) {
      say('confirmar-msg', 'No se pudo pasar la lista a esta pestaña. La orden sigue en pantalla.', 'error');
      return;
    }
  }
  const why = list.cannotEdit();
  if (why) {
    say('confirmar-msg', `${why} La orden sigue en pantalla.`, 'error');
    return;
  }
  const current = list.orders();
  const order = returnOrder(values, productos, current.length + 1);
  if (!(await notRepeated(order))) return;
  let message;
  if (editing === null) {
    const num = list.addOrder(order);
    message = `Orden ${order.orden_compra || 'sin número'} agregada a la lista como N° ${num}.`;
  } else {
    message = await saveEdit(order);
    if (!message) return;
  }
  clear({ keepMessage: true, keepHandled: true });
  handled = order;
  say('confirmar-msg', message, 'ok');
}

// «Orden repetida»: the purchase order is already another order of the list.
async function notRepeated(order) {
  const twin = list.orders().find((o) => o._id !== editing && order.orden_compra && o.orden_compra === order.orden_compra);
  if (!twin) return true;
  return confirmAction('Orden repetida',
    `La orden ${order.orden_compra} ya está en la lista como N° ${twin.num}. ¿Agregarla de todos modos?`,
    { okText: 'Agregar igual' });
}

// Writes the edit onto its own order. When another station removed or
// changed that order since the edit began (the list took that in while the
// edit was open), the operator chooses before anything is written. Answers
// the message to show, or '' when the edit stays open.
async function saveEdit(order) {
  const id = editing;
  for (;;) {
    const now = list.orderById(id);
    if (now && contentOf(now) === editingAs) {
      list.replaceOrder(id, order);
      return `Se guardaron los cambios de la orden N° ${list.orderById(id)?.num ?? now.num}.`;
    }
    if (!now) {
      const back = await confirmAction('La orden ya no está en la lista',
        `Mientras editabas la orden ${editingLabel}, otra estación la quitó de la lista.\n` +
        '«Agregarla de nuevo» la vuelve a poner en la lista, al final, con tus cambios. ' +
        '«Dejarla afuera» descarta tus cambios y la lista queda como la dejó la otra estación.',
        { okText: 'Agregarla de nuevo', cancelText: 'Dejarla afuera' });
      if (editing !== id) return '';
      if (list.orderById(id)) continue;
      if (!back) return `No se guardaron los cambios: la orden ${editingLabel} queda fuera de la lista, como la dejó la otra estación.`;
      const num = list.addOrder({ ...order, _id: id });
      return `La orden ${editingLabel} se agregó de nuevo a la lista como N° ${num}, con tus cambios.`;
    }
    const seen = contentOf(now);
    const mine = await confirmAction('La orden cambió en otra estación',
      `Mientras editabas la orden N° ${now.num} (${orderLabel(now)}), otra estación la cambió.\n` +
      `Ahora en la lista: ${orderSummary(now)}.\nTus cambios: ${orderSummary(order)}.\n` +
      '¿Con cuál queda la orden?',
      { okText: 'Guardar mis cambios', cancelText: 'Dejar lo de la otra estación' });
    if (editing !== id) return '';
    const after = list.orderById(id);
    if (!after || contentOf(after) !== seen) continue;
    if (!mine) return `No se guardaron tus cambios: la orden N° ${after.num} queda como la dejó la otra estación.`;
    list.replaceOrder(id, order);
    return `Se guardaron los cambios de la orden N° ${list.orderById(id)?.num ?? after.num}.`;
  }
}

export function clear({ keepMessage = false, keepHandled = false } = {}) {
  $('#orden-ref').value = '';
  emptyEditor({ keepMessage, keepHandled });
  $('#orden-ref').focus();
}

let onEditingChange = () => {};

export async function edit(id) {
  let order = list.orderById(id);
  if (!order || editing === id) return;
  if (!list.isEditor()) {
    say('confirmar-msg', 'Esta pestaña solo muestra la lista: tocá «Editar la lista en esta pestaña» para cambiarla.', 'warn');
    return;
  }
  if (editing !== null) {
    const current = editedOrder();
    say('confirmar-msg', `Terminá o cancelá la edición de la orden ${current ? `N° ${current.num}` : editingLabel} ` +
      'antes de editar otra.', 'warn');
    return;
  }
  if (rows.length > 0) {
    const drop = await confirmAction('Editar otra orden',
      `La orden que estás cargando todavía no se confirmó y se descarta. ¿Editar la orden N° ${order.num}?`,
      { okText: 'Descartar y editar' });
    if (!drop) return;
    // The list may have taken in another station's changes meanwhile.
    order = list.orderById(id);
    if (!order) {
      say('confirmar-msg', 'Esa orden ya no está en la lista: otra estación la quitó.', 'warn');
      return;
    }
  }
  generation += 1;
  editing = id;
  editingAs = contentOf(order);
  editingLabel = orderLabel(order);
  rows = (order.productos || []).map((item) => ({
    item: { ...item }, checked: true, qty: String(wholeQty(item.cantidad)), manual: false,
  }));
  $('#orden-ref').value = text(order.orden_compra);
  setFields(order);
  $('#cliente-fuente').textContent = '';
  say('orden-msg', '');
  say('confirmar-msg', `Cambiá lo que haga falta y tocá «Guardar cambios de la orden».`, 'info');
  renderRows();
  renderEditing();
  persist();
  onEditingChange();
  $('#area-orden').scrollIntoView({ block: 'start' });
  // The banner must be in view, not under the sticky bar.
  $('#editando').scrollIntoView({ block: 'nearest' });
  $('#orden-compra').focus();
}

// The order the vouchers and the technical report are filled from: the one
// in the editor when it has anything, else the one this tab confirmed last,
// until "Limpiar" or a new look-up begins another. Never an order of the
// list that the operator is not handling.
export function currentOrder() {
  const values = fields();
  const chosen = rows.filter((row) => row.checked).map((row) => ({ ...row.item, cantidad: parseQty(row.qty) ?? row.item.cantidad }));
  const products = chosen.length ? chosen : rows.map((row) => row.item);
  if (values.orden_compra || values.nombre || values.user || products.length) {
    return { ...values, productos: products };
  }
  return handled;
}

function restore() {
  let saved = null;
  try {
    saved = JSON.parse(sessionStorage.getItem(STORAGE) || 'null');
  } catch {
    saved = null;
  }
  if (!saved || typeof saved !== 'object') return;
  rows = Array.isArray(saved.rows) ? saved.rows.filter((row) => row && typeof row.item === 'object') : [];
  $('#orden-ref').value = text(saved.ref);
  if (saved.fields) setFields(saved.fields);
  $('#cliente-fuente').textContent = text(saved.source);
  pendingEditing = typeof saved.editing === 'string' && saved.editing ? saved : null;
}

let pendingEditing = null;

// Once the list is back, a draft that was editing one of its orders goes on
// editing it, wherever that order stands now; whether another station
// changed it meanwhile is seen when the edit is saved.
export function resumeEditing() {
  if (pendingEditing && list.isEditor() && list.orderById(pendingEditing.editing)) {
    editing = pendingEditing.editing;
    editingAs = text(pendingEditing.editingAs);
    editingLabel = text(pendingEditing.editingLabel) || orderLabel(list.orderById(editing));
    renderEditing();
    onEditingChange();
  }
  pendingEditing = null;
  persist();
}

export function setup({ editingChanged }) {
  onEditingChange = editingChanged;
  // The order being edited may move or go when the list takes in another
  // station's changes: the banner follows it.
  list.subscribe(() => renderEditing());
  restore();
  renderRows();
  renderEditing();
  $('#form-orden-buscar').addEventListener('submit', (event) => {
    event.preventDefault();
    lookup();
  });
  $('#form-producto').addEventListener('submit', (event) => {
    event.preventDefault();
    searchProducts();
  });
  $('#btn-producto-agregar').addEventListener('click', addSelectedProduct);
  $('#producto-resultados').addEventListener('dblclick', addSelectedProduct);
  $('#producto-resultados').addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      addSelectedProduct();
    }
  });
  $('#btn-confirmar').addEventListener('click', confirm);
  $('#btn-cancelar-edicion').addEventListener('click', () => {
    clear();
    say('confirmar-msg', 'Se canceló la edición; la orden quedó como estaba.', 'info');
  });
  $('#btn-limpiar').addEventListener('click', () => clear());
  for (const selector of Object.values(FIELDS)) $(selector).addEventListener('input', persist);
  $('#orden-ref').addEventListener('input', persist);
}
