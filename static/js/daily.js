// The daily text: asked of the server for the list on screen, shown, and
// copied to the clipboard with one key. A copy asked for after the list
// changed asks for the text again first, so what is pasted is never stale.
import * as api from './api.js';
import * as list from './list.js';
import { $, say, working } from './dom.js';
import { copyText } from './clipboard.js';

let madeFor = -1;  // the list version the shown text was made from

export async function generate() {
  return working($('#btn-informe'), async () => {
    say('informe-msg', 'Armando el informe…', 'info');
    try {
      const answer = await api.post('/api/report-text', { orders: list.orders() });
      $('#informe-texto').value = typeof answer.text === 'string' ? answer.text : '';
      madeFor = list.version();
      const count = list.orders().length;
      say('informe-msg', `Informe armado con ${count} ${count === 1 ? 'orden' : 'órdenes'}.`, 'ok');
      return true;
    } catch (error) {
      say('informe-msg', `No se pudo armar el informe: ${error.message}`, 'error');
      return false;
    }
  });
}

export async function copy() {
  if (!$('#informe-texto').value || madeFor !== list.version()) {
    if (!(await generate())) return;
  }
  const ok = await copyText($('#informe-texto').value);
  say('informe-msg', ok ? 'Informe copiado al portapapeles.' : 'No se pudo copiar: seleccioná el texto y copialo con Ctrl+C.',
    ok ? 'ok' : 'error');
}

export function setup() {
  $('#btn-informe').addEventListener('click', generate);
  $('#btn-informe-copiar').addEventListener('click', copy);
  list.subscribe((view) => {
    if (madeFor !== -1 && view.version !== madeFor && $('#informe-texto').value) {
      say('informe-msg', 'La lista cambió desde que se armó este informe: volvé a generarlo o copialo (se regenera solo).', 'warn');
    }
  });
}
