// The technical report: the server answers a page that prints itself, shown
// in a new tab. The tab is opened at the click (a tab opened after waiting
// for the server would be taken for a pop-up) and gets the page when it
// arrives; on a failure it is closed again and the form keeps its data.
import * as api from './api.js';
import { $, say, text, working } from './dom.js';
import { currentOrder } from './editor.js';
import { isConfigProblem } from './settings.js';

const REQUIRED = [
  ['comprador', 'el comprador original'],
  ['precio', 'el valor de reposición'],
  ['prod_nombre', 'el producto a reponer'],
  ['prod_codigo', 'el código del producto'],
];

function body(form) {
  const data = {};
  for (const input of form.elements) {
    if (input.name) data[input.name] = input.value.trim() === '' ? '' : input.value;
  }
  return data;
}

export function prefill(form, onlyEmpty = false) {
  const order = currentOrder();
  if (!order) {
    if (!onlyEmpty) say('tecnico-msg', 'No hay una orden en pantalla de donde traer datos: buscá la orden primero.', 'warn');
    return false;
  }
  if (!onlyEmpty) {
    for (const name of ['comprador', 'apodo', 'venta', 'prod_codigo', 'prod_nombre', 'cantidad']) {
      const input = form.elements.namedItem(name);
      if (input) input.value = '';
    }
  }
  const product = (order.productos || [])[0] || {};
  const values = {
    comprador: order.nombre,
    apodo: order.user,
    venta: order.orden_compra,
    prod_codigo: product.codigo,
    prod_nombre: product.nombre,
    cantidad: product.cantidad,
  };
  for (const [name, value] of Object.entries(values)) {
    const input = form.elements.namedItem(name);
    if (!input || value === undefined || value === null || (onlyEmpty && input.value)) continue;
    input.value = text(value);
  }
  return true;
}

async function generate(form) {
  const data = body(form);
  const missing = REQUIRED.find(([key]) => !String(data[key] ?? '').trim());
  if (missing) {
    say('tecnico-msg', `Falta ${missing[1]}.`, 'error');
    form.elements.namedItem(missing[0]).focus();
    return;
  }
  if ($('#btn-tecnico').getAttribute('aria-busy') === 'true') return;
  const tab = window.open('', '_blank');
  if (tab) tab.document.title = 'Generando reporte técnico…';
  await working($('#btn-tecnico'), async () => {
    say('tecnico-msg', 'Generando el reporte técnico…', 'info');
    let response;
    let html;
    try {
      response = await api.call('POST', '/api/technical-report', { json: data, as: 'response' });
      html = await response.text();
    } catch (error) {
      if (tab) tab.close();
      if (isConfigProblem(error)) {
        say('tecnico-msg', 'No se pudo numerar el reporte técnico: el archivo de configuración del programa está dañado, ' +
          `así que no se generó nada y el contador no cambió.\n${error.message}\n` +
          'Avisá a Sistemas; los datos siguen en el formulario.', 'error');
        return;
      }
      say('tecnico-msg', `No se pudo generar el reporte técnico: ${error.message}\nLos datos siguen en el formulario.`, 'error');
      return;
    }
    const name = response.headers.get('x-report-filename') || api.attachmentName(response, 'reporte técnico');
    const url = URL.createObjectURL(new Blob([html], { type: 'text/html;charset=utf-8' }));
    if (tab) {
      tab.location.replace(url);
      say('tecnico-msg', `Reporte técnico ${name} generado; se abrió en una pestaña nueva para imprimir.`, 'ok');
    } else {
      const message = $('#tecnico-msg');
      say(message, `Reporte técnico ${name} generado. El navegador bloqueó la pestaña nueva: `, 'warn');
      const link = document.createElement('a');
      link.href = url;
      link.target = '_blank';
      link.textContent = 'abrilo desde acá';
      message.append(link, '.');
    }
  });
}

export function setup() {
  const form = $('#form-tecnico');
  // The report belongs to the order being handled, like the vouchers.
  document.addEventListener('kv:orden-nueva', () => {
    form.reset();
    say('tecnico-msg', '');
  });
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    generate(form);
  });
  form.querySelector('.btn-traer').addEventListener('click', () => {
    if (prefill(form)) say('tecnico-msg', 'Datos traídos de la orden. Completá el precio y el diagnóstico.', 'info');
  });
}

export function shown() {
  prefill($('#form-tecnico'), true);
}
