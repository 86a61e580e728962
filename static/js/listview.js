// The returns list area: the orders table with edit and remove, the save
// state, close, download, load from a file and the summary of the last save.
import * as api from './api.js';
import * as list from './list.js';
import { $, el, fill, say, text, token, working } from './dom.js';
import { choose, confirmAction } from './dialog.js';
import { baseName, freshListName, isListName, joinCopy, listForm, listText, orderForm, orderSummary, wholeQty } from './model.js';
import { copyText } from './clipboard.js';
import { config } from './settings.js';

let editHandler = () => {};
let editingIndex = () => null;

// The editor tells where the order it edits stands (null: none) and how to
// start editing an order, given by its identity.
export function connectEditor({ edit, editing }) {
  editHandler = edit;
  editingIndex = editing;
}

function productLines(order) {
  const productos = Array.isArray(order.productos) ? order.productos : [];
  return productos.map((p) => el('div', {},
    `${text(p.cantidad)} × `, token(p.codigo), ` ${text(p.nombre)}`,
    p.electro_mueble === true ? el('span', { class: 'badge electro' }, 'electro / mueble') : null));
}

let shownVersion = null;

function render(view) {
  // Messages about an earlier change do not outlive the next one.
  if (shownVersion !== null && view.version !== shownVersion) {
    say('lista-msg', '');
    say('resumen-msg', '');
  }
  shownVersion = view.version;
  renderRole(view);
  const body = $('#lista-tabla tbody');
  const editing = editingIndex();
  const reader = view.role !== 'editor';
  if (view.orders.length === 0) {
    fill(body, el('tr', { class: 'empty-row' }, el('td', { colspan: 6 }, 'La lista está vacía.')));
  } else {
    fill(body, view.orders.map((order, index) => el('tr', {
      class: [order.productos?.some((p) => p.electro_mueble === true) ? 'is-electro' : '',
        index === editing ? 'editing' : ''].join(' ').trim(),
      dataset: { index: String(index), id: order._id || '' },
    },
    el('td', { class: 'num' }, text(order.num)),
    el('td', { class: 'code' }, token(order.orden_compra)),
    el('td', { class: 'text' }, el('div', {}, text(order.nombre)), el('div', { class: 'muted' }, text(order.user))),
    el('td', {}, el('div', {}, [order.destino, order.estado].filter(Boolean).map(text).join(' · ')),
      order.obs ? el('div', { class: 'muted' }, `Obs.: ${text(order.obs)}`) : null),
    el('td', { class: 'products-cell' }, productLines(order)),
    el('td', { class: 'actions-cell' },
      el('button', { type: 'button', class: 'small', disabled: reader, onclick: () => editHandler(order._id), 'aria-label': `Editar la orden ${order.num}` }, 'Editar'),
      el('button', { type: 'button', class: 'small danger', disabled: reader, onclick: () => removeOrder(order), 'aria-label': `Quitar la orden ${order.num}` }, 'Quitar')))));
  }

  const units = view.orders.reduce((sum, o) => sum + (o.productos || []).reduce((s, p) => s + wholeQty(p.cantidad), 0), 0);
  $('#lista-cuenta').textContent = view.orders.length
    ? `${view.orders.length} ${view.orders.length === 1 ? 'orden' : 'órdenes'} · ${units} ${units === 1 ? 'producto' : 'productos'}`
    : '';
  $('#lista-nombre').textContent = view.filename || (view.orders.length ? 'lista nueva' : '');
  const badge = $('#lista-estado');
  badge.textContent = view.status === 'abierto' ? 'abierta' : view.status === 'cerrado' ? 'cerrada' : '';
  badge.className = view.status === 'abierto' ? 'badge open' : 'badge';
  badge.hidden = !badge.textContent;

  renderSaveState(view);
  renderSummary(view);
  const empty = view.orders.length === 0;
  for (const [id, off] of [['#btn-cerrar-lista', empty || reader], ['#btn-descargar', empty], ['#btn-cargar', reader]]) {
    const button = $(id);
    if (button.getAttribute('aria-busy') !== 'true') button.disabled = off;
  }
}

const READER_TEXT = {
  busy: 'Otra pestaña de este navegador está editando esta lista. Esta pestaña la muestra sin poder cambiarla, ' +
    'para que las dos no se pisen.',
  yielded: 'La lista pasó a otra pestaña de este navegador, que ahora la edita. Esta pestaña la muestra sin poder cambiarla.',
  taken: 'Otra pestaña de este navegador tomó la lista. Esta pestaña la muestra sin poder cambiarla.',
};

function renderRole(view) {
  const box = $('#lista-pestana');
  const reader = view.role === 'reader';
  box.hidden = !reader;
  if (reader) {
    $('#lista-pestana-texto').textContent = `${READER_TEXT[list.readerReason()] || READER_TEXT.busy} ` +
      'Si querés trabajar acá, tocá «Editar la lista en esta pestaña»: la otra termina de guardar y queda solo para ver.';
  }
  document.body.classList.toggle('solo-lectura', reader);
}

async function takeOver(button) {
  await working(button, async () => {
    try {
      await list.takeOver();
      say('lista-msg', list.isEditor() ? 'La lista se edita ahora en esta pestaña.' : 'No se pudo pasar la lista a esta pestaña.',
        list.isEditor() ? 'ok' : 'error');
    } catch (error) {
      say('lista-msg', `No se pudo pasar la lista a esta pestaña: ${error.message}`, 'error');
    }
  });
}

// The save state also goes into data-state, for whoever needs to wait on it
// (the browser tests): starting, saving, dirty, error, or done.
function saveStateName(view) {
  if (view.role === 'starting') return 'starting';
  if (view.saving && view.stalled) return 'stalled';
  if (view.saving) return 'saving';
  if (view.error && view.orders.length) return 'error';
  if (view.dirty) return 'dirty';
  return 'done';
}

function renderSaveState(view) {
  const box = $('#lista-guardado');
  box.dataset.state = saveStateName(view);
  $('#lista-reintentar-box').hidden = !(view.error && !view.saving && view.orders.length);
  if (view.role === 'starting') {
    say(box, 'Leyendo la lista del servidor…', 'info');
  } else if (view.refusals >= list.REFUSALS_TOLD && (view.saving || view.dirty)) {
    say(box, `Otras estaciones guardaron la lista antes que esta ${view.refusals} veces seguidas. ` +
      'Esta estación sigue intentando guardarla sola, sin tocar nada; lo que cargaste no se pierde: ' +
      'queda guardado en este navegador.', 'warn');
  } else if (view.saving && view.stalled) {
    say(box, 'El servidor no responde. Lo que cargaste no se pierde: queda guardado en este navegador ' +
      'y se envía solo en cuanto el servidor responda, sin tocar nada.', 'warn');
  } else if (view.saving) {
    say(box, 'Guardando la lista…', 'info');
  } else if (view.error && view.orders.length && view.offline) {
    say(box, `El servidor no responde (${view.error})\nLo que cargaste no se pierde: queda guardado en este navegador ` +
      'y se envía solo en cuanto el servidor responda, sin tocar nada.', 'error');
  } else if (view.error && view.orders.length) {
    say(box, `No se pudo guardar la lista: ${view.error}\nLo que cargaste sigue en pantalla y guardado en este navegador. ` +
      'Se vuelve a intentar solo en unos segundos; también podés tocar «Reintentar guardar».', 'error');
  } else if (view.closedName) {
    say(box, `Lista cerrada y guardada como ${view.closedName}. La próxima orden empieza una lista nueva.`, 'ok');
  } else if (view.orders.length === 0 && view.notice) {
    say(box, view.notice, 'warn');
  } else if (view.orders.length === 0 && view.filename) {
    say(box, `La lista quedó vacía. El archivo ${view.filename} conserva lo último que se guardó; ` +
      'se actualiza cuando confirmes otra orden.', 'warn');
  } else if (view.orders.length === 0) {
    say(box, 'Todavía no hay órdenes en la lista.', 'info');
  } else if (view.dirty) {
    say(box, 'Hay cambios sin guardar.', 'warn');
  } else if (view.savedAt) {
    const time = view.savedAt.toLocaleTimeString('es-AR', { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });
    say(box, `Guardada a las ${time} en ${view.path || view.filename}${view.status === 'abierto' ? ' (lista abierta)' : ''}.` +
      `${view.notice ? `\n${view.notice}` : ''}${folderWarning(view.path)}`, 'ok');
  } else {
    say(box, `${view.notice ? `${view.notice}\n` : ''}Lista guardada en el servidor como ${view.filename}.`, 'ok');
  }
  renderNotices(box, view);
}

// What joins did to the list stays under its save state, through saves and
// further joins, until the operator says it was seen.
function renderNotices(box, view) {
  const notices = Array.isArray(view.notices) ? view.notices : [];
  if (!notices.length) return;
  box.append(el('div', { class: 'list-notices', id: 'lista-avisos' },
    notices.map((notice) => el('div', { class: 'list-notice' }, text(notice.text))),
    view.role === 'editor'
      ? el('button', { type: 'button', class: 'small', id: 'btn-avisos-vistos', onclick: () => list.dismissNotices() }, 'Entendido')
      : null));
}

// The server falls back to its own folder when the configured export folder
// cannot be used; the answer's path shows where the list really went.
function folderWarning(savedPath) {
  const wanted = String(config().csv_path ?? '').trim().replace(/[\\/]+$/, '');
  if (!savedPath || !wanted) return '';
  const folder = String(savedPath).replace(/[\\/][^\\/]*$/, '');
  const same = (a, b) => a.replace(/\\/g, '/') === b.replace(/\\/g, '/');
  if (same(folder, wanted) || !/^([a-zA-Z]:)?[\\/]/.test(wanted)) return '';
  return `\nAtención: la carpeta de exportación configurada (${wanted}) no se pudo usar; ` +
    `las listas se guardan en ${folder}. Revisala en Configuración.`;
}

function renderSummary(view) {
  const summary = view.summary;
  $('#resumen').hidden = !summary;
  if (!summary) return;
  $('#resumen-usuarios').textContent = text(summary.usuarios);
  $('#resumen-rmas').textContent = summary.rmas ? text(summary.rmas) : 'Sin productos a RMA.';
  $('#btn-copiar-rmas').disabled = !summary.rmas;
}

async function removeOrder(order) {
  if (!order || list.indexOfOrder(order._id) < 0) return;
  if (editingIndex() !== null) {
    say('lista-msg', 'Terminá o cancelá la edición de la orden antes de quitar otra.', 'warn');
    return;
  }
  const label = [order.orden_compra, order.nombre].filter(Boolean).join(', ');
  const yes = await confirmAction('Quitar orden',
    `¿Quitar la orden N° ${order.num}${label ? ` (${label})` : ''} de la lista?`,
    { okText: 'Quitar', danger: true });
  if (!yes) return;
  // The list may have taken in another workstation's changes meanwhile:
  // the order is found again by its identity, not by its old place, and is
  // removed only as the operator saw it.
  const now = list.orderById(order._id);
  if (!now) {
    say('lista-msg', `La orden N° ${order.num}${label ? ` (${label})` : ''} ya no está en la lista: otra estación la quitó.`, 'warn');
    return;
  }
  if (orderForm(now) !== orderForm(order) || text(now.obs) !== text(order.obs)) {
    say('lista-msg', `No se quitó la orden ${label || `N° ${now.num}`}: otra estación la cambió mientras preguntábamos ` +
      `(ahora es la N° ${now.num}: ${orderSummary(now)}). Revisala y quitala de nuevo si hace falta.`, 'warn');
    return;
  }
  list.removeOrder(order._id);
  say('lista-msg', `Se quitó la orden N° ${now.num}${label ? ` (${label})` : ''}.`, 'ok');
}

async function closeList(button) {
  if (list.orders().length === 0) return;
  if (editingIndex() !== null) {
    say('lista-msg', 'Terminá o cancelá la edición de la orden antes de cerrar la lista.', 'warn');
    return;
  }
  const name = list.filename();
  const yes = await confirmAction('Cerrar la lista',
    `Se guarda la lista${name ? ` ${name}` : ''} por última vez y queda cerrada. ` +
    'La próxima orden que confirmes empieza una lista nueva.\n¿Cerrar la lista?',
    { okText: 'Cerrar la lista' });
  if (!yes) return;
  await working(button, async () => {
    const result = await list.close();
    if (result.ok) say('lista-msg', '', 'info');
    else if (result.reason === 'error') {
      say('lista-msg', `No se pudo cerrar la lista: ${result.message}\nLa lista sigue en pantalla, sin cambios.`, 'error');
    }
  });
  render(list.view());
}

// Offers a file the browser holds as a download.
export function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = el('a', { href: url, download: name, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

async function downloadList(button) {
  await working(button, async () => {
    try {
      const response = await api.call('POST', '/api/download-csv', { json: { orders: list.orders() }, as: 'response' });
      // A copy carries the name of the list it is a copy of, whatever the
      // minute: loaded back, it is recognised as that list.
      const name = list.filename() || api.attachmentName(response, 'devoluciones.csv');
      download(await response.blob(), name);
      say('lista-msg', `Se descargó ${name}.`, 'ok');
    } catch (error) {
      say('lista-msg', `No se pudo descargar la lista: ${error.message}`, 'error');
    }
  });
  render(list.view());
}

// Whether the list on screen may be put aside for another one.
// `next` names the list every station works on afterwards.
export async function mayReplaceList(what, { asked = false, next = '' } = {}) {
  await list.settle();
  if (list.isDirty()) {
    say('lista-msg', `La lista actual tiene cambios que el servidor todavía no guardó. ` +
      `Guardala («Reintentar guardar») antes de ${what}.`, 'error');
    return false;
  }
  if (editingIndex() !== null) {
    say('lista-msg', `Terminá o cancelá la edición de la orden antes de ${what}.`, 'warn');
    return false;
  }
  const current = list.orders();
  if (current.length === 0 || asked) return true;
  return confirmAction('Reemplazar la lista en pantalla',
    `La lista en pantalla (${current.length} ${current.length === 1 ? 'orden' : 'órdenes'}) ` +
    `queda guardada en el servidor${list.filename() ? ` como ${list.filename()}` : ''}.` +
    `${next ? ` Desde ahora todas las estaciones trabajan en ${next}.` : ''} ¿Reemplazarla?`,
    { okText: 'Reemplazar' });
}

const NOT_UTF8 = (name) => `El archivo ${name} no está guardado en UTF-8 (lo guardó una planilla con la ` +
  'codificación de Windows, y los acentos y la ñ no se pueden leer). Abrilo en la planilla y usá «Guardar como» ' +
  '→ «CSV UTF-8 (delimitado por comas)» (en LibreOffice: «Texto CSV», juego de caracteres «Unicode (UTF-8)»), ' +
  'y cargalo de nuevo. La lista no cambió.';

// Whether the bytes of a file are UTF-8, as the server requires.
async function isUtf8(file) {
  try {
    new TextDecoder('utf-8', { fatal: true }).decode(await file.arrayBuffer());
    return true;
  } catch {
    return false;
  }
}

async function loadFile(file) {
  if (!file) return;
  if (!list.isEditor()) {
    say('lista-msg', 'Esta pestaña solo muestra la lista: tocá «Editar la lista en esta pestaña» antes de cargar un archivo.', 'warn');
    return;
  }
  // The file is checked (here and by the server) before anything is asked,
  // so the question is only put for a list that can be loaded.
  let loaded;
  const checked = await working($('#btn-cargar'), async () => {
    if (!(await isUtf8(file))) {
      say('lista-msg', NOT_UTF8(file.name), 'error');
      return false;
    }
    const form = new FormData();
    form.append('file', file, file.name);
    let answer;
    try {
      answer = await api.call('POST', '/api/load-csv', { form });
    } catch (error) {
      say('lista-msg', `No se pudo cargar el archivo ${file.name}: ${error.message} La lista no cambió.`, 'error');
      return false;
    }
    loaded = answer.orders || [];
    if (loaded.length === 0) {
      say('lista-msg', `El archivo ${file.name} no tiene órdenes que se puedan leer (¿es una lista de devoluciones ` +
        'con sus columnas N° Interno, Orden de Compra, …?). La lista no cambió.', 'warn');
      return false;
    }
    return true;
  });
  if (!checked) return;
  const plan = await planLoad(file, loaded);
  if (!plan) return;
  // Joining into the list on screen replaces nothing on screen.
  const into = plan.name === list.filename() && plan.base.length > 0;
  if (!(await mayReplaceList('cargar otra', { asked: into, next: plan.name }))) return;
  await working($('#btn-cargar'), async () => {
    list.replaceList(plan.orders, plan.name, { save: true, base: plan.base, version: plan.version });
    // A join's message stays until seen; any other load's is the operator's
    // answer of the moment.
    if (plan.joined) list.addNotice(plan.message);
    else say('lista-msg', plan.message, 'ok');
  });
}

const count = (n) => `${n} ${n === 1 ? 'orden' : 'órdenes'}`;
// A loaded list becomes the desk's open list: every station follows it.
const everyone = (name) => `${name} es ahora la lista abierta: todas las estaciones trabajan en ella.`;

// Where a loaded file goes. A file with a list's own name keeps that name
// unless a stored list has it: then the operator chooses between joining
// the file's orders into that list and keeping the file as a new list, so
// loading never leaves a stored list with fewer or other orders. Any other
// file gets a name of its own. Answers {name, orders, base, version,
// message}, or null when nothing is to be done.
async function planLoad(file, loaded) {
  let names;
  let existing = { orders: [], version: '', exists: false };
  const wanted = baseName(file.name);
  try {
    names = ((await api.get('/api/history?kind=devoluciones')).items || []).map((item) => item.filename);
    if (isListName(wanted) && names.includes(wanted)) existing = await list.serverList(wanted);
  } catch (error) {
    say('lista-msg', `No se pudo cargar el archivo: ${error.message} La lista no cambió.`, 'error');
    return null;
  }
  const fresh = freshListName(new Date(), names);
  const separate = {
    name: fresh, orders: loaded, base: [], version: '',
    message: `Se cargaron ${count(loaded.length)} de ${file.name}; se guardan como ${fresh}. ${everyone(fresh)}`,
  };
  if (!isListName(wanted)) return separate;
  if (!existing.exists) {
    return { ...separate, name: wanted, message: `Se cargaron ${count(loaded.length)} de ${file.name}; se guardan como ${wanted}. ${everyone(wanted)}` };
  }
  // The list on screen also has what its file does not keep (remarks).
  const onScreen = wanted === list.filename() && !list.isDirty() && listForm(list.orders()) === listForm(existing.orders);
  const joined = joinCopy(onScreen ? list.orders() : existing.orders, loaded);
  const have = existing.orders.length;
  const already = loaded.length - joined.added - joined.twins.length;
  const differ = joined.twins.length;
  const answer = await choose('Ya hay una lista con ese nombre',
    `En el servidor ya existe ${wanted}, con ${count(have)}. El archivo ${file.name} trae ${count(loaded.length)}` +
    `${already ? ` (${already} ya ${already === 1 ? 'está' : 'están'} en ${wanted})` : ''}` +
    `${differ ? `; ${differ === 1 ? 'una' : differ} de ${wanted} ${differ === 1 ? 'viene' : 'vienen'} en el archivo con otro contenido ` +
      `(${joined.twins.map((t) => t.label).join(', ')}): si unís, se pregunta con cuál ${differ === 1 ? 'queda' : 'quedan'}` : ''}.
` +
    `«Unir a ${wanted}»: ${wanted} queda con ${have === 1 ? 'su orden' : `sus ${count(have)}`} más ${joined.added ? `las ${joined.added} del archivo que no tenía` : 'ninguna del archivo (ya tiene todas)'}` +
    ` (${count(joined.orders.length)} en total); no se quita ninguna${differ ? '' : ' ni se cambia ninguna'}.
` +
    `«Guardar como lista nueva»: ${wanted} no cambia y ${loaded.length === 1 ? 'la orden del archivo se guarda' : `las ${loaded.length} órdenes del archivo se guardan`} en ${fresh}.`,
    { okText: `Unir a ${wanted}`, choices: [{ value: 'nueva', text: 'Guardar como lista nueva' }] });
  if (answer === 'nueva') return separate;
  if (answer !== 'ok') {
    say('lista-msg', `No se cargó ${file.name}. La lista no cambió.`, 'info');
    return null;
  }
  // One purchase order is one order: where the copy has another content,
  // the operator chooses which stays, once.
  let orders = joined.orders;
  let chosen = '';
  if (differ) {
    const fromFile = await confirmAction('La misma orden con otro contenido',
      `${differ === 1 ? 'Esta orden está' : 'Estas órdenes están'} en ${wanted} y en el archivo ${file.name}, con otro contenido:\n` +
      joined.twins.map((t) => `${t.label}: en la lista ${orderSummary(t.theirs)}; en el archivo ${orderSummary(t.mine)}`).join('\n') +
      `\n¿Con cuál ${differ === 1 ? 'queda' : 'quedan'}? Cada orden queda una sola vez.`,
      { okText: 'Lo del archivo', cancelText: `Lo de ${wanted}` });
    orders = joined.resolve(fromFile);
    chosen = ` ${joined.twins.map((t) => t.label).join(', ')}: ${fromFile ? `quedó lo del archivo` : `quedó lo de ${wanted}`}.`;
  }
  return {
    name: wanted, orders, base: existing.orders, version: existing.version, joined: true,
    message: `Se unieron a ${wanted} ${joined.added === 1 ? `la orden de ${file.name} que no tenía`
      : joined.added ? `las ${count(joined.added)} de ${file.name} que no tenía` : `ninguna orden de ${file.name} (ya las tenía todas)`}; ` +
      `queda con ${count(orders.length)}.${chosen} ${everyone(wanted)}`,
  };
}

async function copySummary(kind) {
  const summary = list.view().summary;
  if (!summary) return;
  const value = kind === 'rmas' ? summary.rmas : listText(config().header_text, summary, new Date());
  const ok = await copyText(value);
  say('resumen-msg', ok ? 'Copiado al portapapeles.' : 'No se pudo copiar: seleccioná el texto y copialo con Ctrl+C.',
    ok ? 'ok' : 'error');
}

export function setup() {
  list.subscribe(render);
  render(list.view());
  $('#btn-reintentar').addEventListener('click', (event) => working(event.currentTarget, () => list.retry()));
  $('#btn-cerrar-lista').addEventListener('click', (event) => closeList(event.currentTarget));
  $('#btn-descargar').addEventListener('click', (event) => downloadList(event.currentTarget));
  $('#btn-cargar').addEventListener('click', () => $('#archivo-csv').click());
  $('#archivo-csv').addEventListener('change', (event) => {
    const file = event.target.files[0];
    event.target.value = '';
    loadFile(file);
  });
  $('#btn-copiar-lista').addEventListener('click', () => copySummary('lista'));
  $('#btn-copiar-rmas').addEventListener('click', () => copySummary('rmas'));
  $('#btn-tomar-lista').addEventListener('click', (event) => takeOver(event.currentTarget));
}

// Re-draws the table (the editor marks the row it edits).
export function refresh() {
  render(list.view());
}
