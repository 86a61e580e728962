// The history: returns lists (open or closed, duplicates marked) and issued
// documents. A list opens into the editor; a document is reprinted in a new
// tab, its record shown, or deleted after a question.
import * as api from './api.js';
import * as list from './list.js';
import { $, el, fill, say, text, working } from './dom.js';
import { confirmAction, showInfo } from './dialog.js';
import { RECORD_LABELS, REPORT_TYPES, proformaOf } from './model.js';
import { mayReplaceList } from './listview.js';

function totalsText(totals) {
  const t = totals || {};
  return `${text(t.productos ?? 0)} productos · RMA ${text(t.rma ?? 0)} · STOCK ${text(t.stock ?? 0)} · dañados ${text(t.danados ?? 0)}`;
}

// 05/03/2025 14:07 on two lines: the date and the time each stay whole.
function dateCell(fecha) {
  const [day, ...time] = text(fecha).split(' ');
  return el('td', {}, el('div', { class: 'token' }, day), time.length ? el('div', { class: 'muted' }, time.join(' ')) : null);
}

function stateCell(item) {
  const open = item.estado_informe === 'Abierto';
  return el('td', {},
    el('span', { class: open ? 'badge open' : 'badge' }, text(item.estado_informe)),
    item.duplicate === true ? el('span', { class: 'badge dup', title: 'Comparte órdenes de compra con otra lista' }, 'duplicada') : null);
}

function listRow(item) {
  return el('tr', { dataset: { filename: text(item.filename) } },
    dateCell(item.fecha),
    el('td', {}, 'Lista de devoluciones'),
    el('td', {}, el('div', {}, text(item.filename)), el('div', { class: 'muted' }, totalsText(item.totals))),
    stateCell(item),
    el('td', { class: 'actions-cell' },
      el('button', { type: 'button', class: 'small', onclick: (event) => openList(item, event.currentTarget) }, 'Abrir en la lista')));
}

function reportRow(item) {
  const type = REPORT_TYPES[item.tipo_reporte] || text(item.tipo_reporte) || 'Documento';
  const detail = [proformaOf(item), item.nombre, item.nro_pedido ? `Pedido ${item.nro_pedido}` : ''].filter(Boolean).map(text).join(' · ');
  return el('tr', { dataset: { filename: text(item.filename) } },
    dateCell(item.fecha),
    el('td', {}, type),
    el('td', {}, el('div', {}, detail || text(item.filename)), el('div', { class: 'muted' }, text(item.filename))),
    stateCell(item),
    el('td', { class: 'actions-cell' },
      el('button', { type: 'button', class: 'small', onclick: () => reprint(item.filename) }, 'Reimprimir'),
      ' ',
      item.archivo_pdf ? el('button', { type: 'button', class: 'small', onclick: () => reprint(item.archivo_pdf) }, 'PDF') : null,
      item.archivo_pdf ? ' ' : null,
      el('button', { type: 'button', class: 'small', onclick: (event) => viewRecord(item.filename, event.currentTarget) }, 'Ver datos'),
      ' ',
      el('button', { type: 'button', class: 'small danger', onclick: (event) => deleteRecord(item, event.currentTarget) }, 'Borrar')));
}

export async function load() {
  const kind = $('#historial-kind').value;
  const type = $('#historial-tipo').value;
  await working($('#btn-historial'), async () => {
    let answer;
    try {
      answer = await api.get(`/api/history?kind=${encodeURIComponent(kind)}&report_type=${encodeURIComponent(type)}`);
    } catch (error) {
      say('historial-msg', `No se pudo leer el historial: ${error.message}`, 'error');
      return;
    }
    const items = Array.isArray(answer.items) ? answer.items : [];
    const body = $('#historial-tabla tbody');
    if (items.length === 0) {
      fill(body, el('tr', { class: 'empty-row' }, el('td', { colspan: 5 }, 'No hay nada guardado con este filtro.')));
    } else {
      fill(body, items.map((item) => (item.kind === 'reporte' ? reportRow(item) : listRow(item))));
    }
    const lists = items.filter((i) => i.kind !== 'reporte').length;
    say('historial-msg', `${lists} ${lists === 1 ? 'lista' : 'listas'} y ${items.length - lists} ` +
      `${items.length - lists === 1 ? 'documento' : 'documentos'}.`, 'info');
  });
}

async function openList(item, button) {
  const filename = item.filename;
  const why = list.cannotEdit();
  if (why) {
    say('historial-msg', why, 'warn');
    return;
  }
  if (filename === list.filename()) {
    say('historial-msg', `${filename} ya es la lista que está en pantalla.`, 'info');
    document.getElementById('area-lista').scrollIntoView({ block: 'start' });
    return;
  }
  // Read first, so the question is only put for a list that can be opened.
  const answer = await working(button, async () => {
    try {
      return await api.get(`/api/history/${api.part(filename)}`);
    } catch (error) {
      say('historial-msg', `No se pudo abrir ${filename}: ${error.message}`, 'error');
      return null;
    }
  });
  if (!answer) return;
  const name = answer.filename || filename;
  const open = item.estado_informe === 'Abierto';
  const yes = await confirmAction('Abrir una lista guardada',
    `Se abre ${name} (${(answer.orders || []).length} órdenes) en la lista.\n` +
    (open ? 'Es la lista abierta: los cambios se siguen guardando en ese archivo.'
      : 'Es una lista cerrada: con el primer cambio que hagas se vuelve a abrir, se reescribe ese archivo ' +
        'y las órdenes nuevas del día van ahí en lugar de a una lista nueva.') +
    '\n¿Abrirla?', { okText: 'Abrir la lista' });
  if (!yes) return;
  if (!(await mayReplaceList('abrir otra lista', { asked: true }))) {
    say('historial-msg', 'La lista en pantalla no se reemplazó (ver el aviso en la lista).', 'warn');
    return;
  }
  list.replaceList(answer.orders || [], name, { save: false, status: open ? 'abierto' : 'cerrado', version: answer.version });
  say('historial-msg', `Se abrió ${name} en la lista (${(answer.orders || []).length} órdenes). ` +
    'Los cambios que hagas se guardan en ese archivo.', 'ok');
  document.getElementById('area-lista').scrollIntoView({ block: 'start' });
}

// The reprint route answers the page or the PDF itself, so a plain new tab
// is enough; its own failures come back as text in that tab.
function reprint(filename) {
  const tab = window.open(`/api/report-file/${api.part(filename)}`, '_blank');
  if (!tab) say('historial-msg', 'El navegador bloqueó la pestaña nueva: permití las ventanas emergentes para este sitio.', 'error');
}

async function viewRecord(filename, button) {
  const answer = await working(button, async () => {
    try {
      return await api.get(`/api/report-data/${api.part(filename)}`);
    } catch (error) {
      say('historial-msg', `No se pudo leer el registro ${filename}: ${error.message}`, 'error');
      return null;
    }
  });
  if (!answer) return;
  const row = answer.row && typeof answer.row === 'object' ? answer.row : {};
  const entries = Object.entries(row);
  const content = entries.length
    ? el('div', { class: 'table-wrap' }, el('table', {}, el('tbody', {},
      entries.map(([key, value]) => el('tr', {}, el('th', { title: key }, RECORD_LABELS[key] || key), el('td', {}, text(value) || '—'))))))
    : el('p', {}, 'El registro no tiene datos.');
  await showInfo(`Registro ${text(answer.filename || filename)}`, content);
}

async function deleteRecord(item, button) {
  const name = [item.proforma, item.nombre].filter(Boolean).join(' · ') || item.filename;
  const yes = await confirmAction('Borrar documento',
    `Se borra el registro de ${name} y sus archivos (el PDF y la copia HTML de la carpeta de reportes). ` +
    'Esto no se puede deshacer.\n¿Borrar?', { okText: 'Borrar', danger: true });
  if (!yes) return;
  await working(button, async () => {
    try {
      await api.del(`/api/report-delete/${api.part(item.filename)}`);
      say('historial-msg', `Se borró el registro ${item.filename}.`, 'ok');
    } catch (error) {
      say('historial-msg', `No se pudo borrar ${item.filename}: ${error.message}`, 'error');
      return;
    }
    const message = $('#historial-msg').textContent;
    await load();
    say('historial-msg', message, 'ok');
  });
}

export function setup() {
  $('#form-historial').addEventListener('submit', (event) => {
    event.preventDefault();
    load();
  });
  $('#historial-kind').addEventListener('change', load);
  $('#historial-tipo').addEventListener('change', load);
}
