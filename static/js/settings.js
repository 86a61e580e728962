// AppConfig as the server keeps it (GET/POST /api/config) and the settings
// panel: the list text's header, the export folder, the document counter and
// the function keys.
import * as api from './api.js';
import { $, el, fill, say, working } from './dom.js';
import { ACTIONS, DEFAULT_KEYS } from './model.js';

let current = {
  header_text: 'Buenas, te dejo las devoluciones de hoy *{fecha}*',
  keybindings: { ...DEFAULT_KEYS },
};
const listeners = new Set();

export const config = () => current;

// fn(config) runs whenever a new configuration arrives.
export function onConfig(fn) {
  listeners.add(fn);
}

function take(answer) {
  current = answer && typeof answer === 'object' ? answer : current;
  for (const fn of listeners) fn(current);
  fillForm();
}

export async function load() {
  take(await api.get('/api/config'));
}

const KEYS = Array.from({ length: 12 }, (_, i) => `F${i + 1}`);

function fillForm() {
  $('#cfg-header').value = current.header_text ?? '';
  $('#cfg-csv-path').value = current.csv_path ?? '';
  $('#cfg-counter').value = current.reporte_counter ?? '';
  const bindings = current.keybindings && typeof current.keybindings === 'object' ? current.keybindings : {};
  fill($('#cfg-keys'), ACTIONS.map(([action, label]) => {
    const key = typeof bindings[action] === 'string' ? bindings[action] : DEFAULT_KEYS[action];
    const options = KEYS.includes(key) ? KEYS : [key, ...KEYS];
    return el('label', { class: 'field' }, el('span', {}, label),
      el('select', { name: action, 'data-action': action },
        options.map((k) => el('option', { value: k, selected: k === key }, k))));
  }));
}

async function save(button) {
  const counterText = $('#cfg-counter').value.trim();
  if (!/^\d+$/.test(counterText)) {
    say('config-msg', 'El contador de documentos tiene que ser un número entero (sin puntos ni letras).', 'error');
    return;
  }
  const keybindings = { ...(current.keybindings || {}) };
  const seen = new Map();
  for (const select of document.querySelectorAll('#cfg-keys select')) {
    const key = select.value;
    if (seen.has(key)) {
      say('config-msg', `La tecla ${key} quedó asignada a dos acciones («${seen.get(key)}» y «${select.previousSibling.textContent}»). Elegí otra.`, 'error');
      return;
    }
    seen.set(key, select.previousSibling.textContent);
    keybindings[select.dataset.action] = key;
  }
  const body = {
    header_text: $('#cfg-header').value,
    csv_path: $('#cfg-csv-path').value.trim(),
    keybindings,
    reporte_counter: Number(counterText),
  };
  await working(button, async () => {
    try {
      take(await api.post('/api/config', body));
      say('config-msg', 'Configuración guardada.', 'ok');
    } catch (error) {
      say('config-msg', `No se pudo guardar la configuración: ${error.message}\nLos datos siguen en el formulario.`, 'error');
    }
  });
}

async function reload(button) {
  await working(button, async () => {
    try {
      await load();
      say('config-msg', 'Se volvió a leer la configuración guardada.', 'info');
    } catch (error) {
      say('config-msg', `No se pudo leer la configuración: ${error.message}`, 'error');
    }
  });
}

export function setup() {
  fillForm();
  $('#form-config').addEventListener('submit', (event) => {
    event.preventDefault();
    save($('#btn-config'));
  });
  $('#btn-config-recargar').addEventListener('click', (event) => reload(event.currentTarget));
}
