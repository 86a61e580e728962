// The return and exchange vouchers: two forms with the keys the server
// reads, filled from the order being handled, issued as a PDF that arrives
// as a download and can be opened.
import * as api from './api.js';
import { $, $$, say, text, working } from './dom.js';
import { formatDate } from './model.js';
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
    if (!onlyEmpty) say('comprobante-msg', 'No hay una orden en pantalla ni en la lista de donde traer datos.', 'warn');
    return false;
  }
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

async function issue(form) {
  const data = body(form);
  const label = data.tipo === 'cambio' ? 'cambio' : 'devolución';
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
    say('comprobante-msg', `Comprobante de ${label} emitido: ${name}. Se descargó el PDF.`, 'ok');
  });
}

export function setup() {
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
