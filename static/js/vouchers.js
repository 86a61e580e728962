// The return and exchange vouchers: two forms with the keys the server
// reads, filled from the order being handled, issued as a PDF that arrives
// as a download and can be opened. A form belongs to one order: a new
// look-up or "Limpiar" empties it, so one customer's data never reaches the
// next customer's voucher.
import * as api from './api.js';
import { $, $$, say, text, working } from './dom.js';
import { confirmAction } from './dialog.js';
import { formatDate } from './model.js';
import { isConfigProblem } from './settings.js';
import { currentOrder } from './editor.js';
import { download } from './listview.js';

let lastUrl = '';

function showForm(tipo) {
  $('#form-devolucion').hidden = tipo !== 'devolucion';
  $('#form-cambio').hidden = tipo !== 'cambio';
  $('#sub-devolucion').setAttribute('aria-pressed', String(tipo === 'devolucion'));
  $('#sub-cambio').setAttribute('aria-pressed', String(tipo === 'cambio'));
}

function setField(form, name, value, onlyEmpty) {
  const input = form.elements.namedItem(name);
  if (!input || value === undefined || value === null) return;
  if (onlyEmpty && input.value) return;
  input.value = text(value);
}

// Fills a form from the order being handled; with onlyEmpty, what the
// operator already typed stays.
export function prefill(form, onlyEmpty = false) {
  const order = currentOrder();
  if (!order) {
    if (!onlyEmpty) say('comprobante-msg', 'No hay una orden en pantalla de donde traer datos: buscá la orden primero.', 'warn');
    return false;
  }
  // Bringing the order's data starts the form afresh: nothing of what was
  // typed for someone else stays.
  if (!onlyEmpty) resetForm(form);
  const product = (order.productos || [])[0] || {};
  setField(form, 'nro_pedido', order.orden_compra, onlyEmpty);
  setField(form, 'nombre', order.nombre, onlyEmpty);
  setField(form, 'usuario_ml', order.user, onlyEmpty);
  setField(form, 'observaciones', order.obs, onlyEmpty);
  if (form.dataset.tipo === 'devolucion') {
    setField(form, 'fecha', formatDate(new Date()), onlyEmpty);
    setField(form, 'sku', product.codigo, onlyEmpty);
    setField(form, 'producto', product.nombre, onlyEmpty);
  } else {
    setField(form, 'sku_devuelto', product.codigo, onlyEmpty);
    setField(form, 'producto_devuelto', product.nombre, onlyEmpty);
    setField(form, 'cantidad_devuelta', product.cantidad, onlyEmpty);
  }
  return true;
}

function body(form) {
  const data = { tipo: form.dataset.tipo };
  for (const input of form.elements) {
    if (input.name) data[input.name] = input.value.trim();
  }
  return data;
}

function resetForm(form) {
  form.reset();
}

// A new order begins: both forms and the last result are cleared.
function clearAll() {
  for (const form of $$('.voucher-form')) resetForm(form);
  $('#comprobante-resultado').hidden = true;
  say('comprobante-msg', '');
}

async function issue(form) {
  const data = body(form);
  const label = data.tipo === 'cambio' ? 'cambio' : 'devolución';
  const missing = [!data.nombre && 'el nombre del cliente', !data.nro_pedido && 'el número de pedido'].filter(Boolean);
  if (missing.length) {
    const yes = await confirmAction('Comprobante incompleto',
      `El comprobante de ${label} no tiene ${missing.join(' ni ')}. Emitirlo igual gasta un número de comprobante.\n¿Emitir igual?`,
      { okText: 'Emitir igual' });
    if (!yes) {
      say('comprobante-msg', 'No se emitió nada. Completá los datos o tocá «Traer datos de la orden».', 'info');
      return;
    }
  }
  const button = form.querySelector('button[type=submit]');
  await working(button, async () => {
    say('comprobante-msg', `Generando el comprobante de ${label}…`, 'info');
    $('#comprobante-resultado').hidden = true;
    let response;
    let blob;
    try {
      response = await api.call('POST', '/api/generate-pdf', { json: data, as: 'response' });
      blob = await response.blob();
    } catch (error) {
      if (isConfigProblem(error)) {
        say('comprobante-msg', `No se pudo numerar el comprobante de ${label}: el archivo de configuración del programa ` +
          `está dañado, así que no se emitió nada y el contador no cambió.\n${error.message}\n` +
          'Avisá a Sistemas; los datos siguen en el formulario.', 'error');
        return;
      }
      say('comprobante-msg', `No se pudo emitir el comprobante de ${label}: ${error.message}\nLos datos siguen en el formulario.`, 'error');
      return;
    }
    const name = api.attachmentName(response, `${data.tipo}.pdf`);
    const pdf = blob.type === 'application/pdf' ? blob : new Blob([blob], { type: 'application/pdf' });
    download(pdf, name);
    if (lastUrl) URL.revokeObjectURL(lastUrl);
    lastUrl = URL.createObjectURL(pdf);
    $('#comprobante-abrir').href = lastUrl;
    $('#comprobante-descargar').href = lastUrl;
    $('#comprobante-descargar').download = name;
    $('#comprobante-resultado').hidden = false;
    // The number this voucher took, as the server answered it.
    const number = response.headers.get('x-proforma') || '';
    say('comprobante-msg', `Comprobante de ${label} ${number ? `${number} ` : ''}emitido: ${name}. Se descargó el PDF.` +
      `${number ? '' : ' (El número se ve en el Historial.)'}`, 'ok');
  });
}

export function setup() {
  document.addEventListener('kv:orden-nueva', clearAll);
  $('#sub-devolucion').addEventListener('click', () => showForm('devolucion'));
  $('#sub-cambio').addEventListener('click', () => showForm('cambio'));
  for (const form of $$('.voucher-form')) {
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      issue(form);
    });
    form.querySelector('.btn-traer').addEventListener('click', () => {
      if (prefill(form)) say('comprobante-msg', 'Datos traídos de la orden. Revisalos antes de emitir.', 'info');
    });
  }
}

// Called when the panel is shown: empty fields take the order's data.
export function shown() {
  for (const form of $$('.voucher-form')) prefill(form, true);
}
