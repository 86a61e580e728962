// AppConfig as the server keeps it (GET/POST /api/config) and the settings
// panel: the list text's header, the export folder, the document counter and
// the function keys.
//
// The server stores whatever it is sent, and vouchers and technical reports
// advance the counter meanwhile: the panel reads the configuration afresh
// when it opens, sends the counter only when the operator changed it (after
// a question), and compares the answer with what it sent, because the server
// answers the old values, without an error, when it cannot write the file.
import * as api from './api.js';
import { $, el, fill, say, working } from './dom.js';
import { confirmAction } from './dialog.js';
import { ACTIONS, DEFAULT_KEYS } from './model.js';

let current = {
  header_text: 'Buenas, te dejo las devoluciones de hoy *{fecha}*',
  keybindings: { ...DEFAULT_KEYS },
};
const listeners = new Set();

export const config = () => current;

// Saves the open list again and answers the folder it went to, or '' when
// there is no list to save (set by the page).
let folderCheck = async () => '';
export function onFolderCheck(fn) {
  folderCheck = fn;
}

// fn(config) runs whenever a new configuration arrives.
export function onConfig(fn) {
  listeners.add(fn);
}

function take(answer, { keepForm = null } = {}) {
  current = answer && typeof answer === 'object' ? answer : current;
  for (const fn of listeners) fn(current);
  fillForm();
  loadedForm = formValues();
  if (keepForm) restoreForm(keepForm);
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

const proforma = (n) => `RT-${String(n).padStart(8, '0')}`;

async function save(button) {
  const counterText = $('#cfg-counter').value.trim();
  const counterEdited = counterText !== String(current.reporte_counter ?? '');
  if (counterEdited && !/^\d+$/.test(counterText)) {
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
  };
  if (counterEdited) {
    const next = Number(counterText);
    const yes = await confirmAction('Cambiar el contador de documentos',
      `El contador de documentos pasa de ${current.reporte_counter} a ${next}: el próximo comprobante sale con el número ` +
      `${proforma(next)} (un reporte técnico, con ${proforma(next + 1)}).\n` +
      'Si ese número ya se usó, dos documentos van a tener el mismo número. ¿Cambiar el contador?',
      { okText: 'Cambiar el contador' });
    if (!yes) {
      say('config-msg', 'No se guardó nada: el contador queda como estaba.', 'info');
      return;
    }
    body.reporte_counter = next;
  }
  const sentForm = formValues();
  await working(button, async () => {
    let answer;
    try {
      answer = await api.post('/api/config', body);
    } catch (error) {
      say('config-msg', `No se pudo guardar la configuración: ${error.message}\nLos datos siguen en el formulario.`, 'error');
      return;
    }
    const refused = Object.keys(body).filter((key) => !sameValue(key, body[key], answer?.[key]));
    if (refused.length) {
      // The operator's edits stay in the form; only the facts change.
      const typed = sentForm;
      take(answer, { keepForm: typed });
      say('config-msg', 'No se guardó la configuración: el servidor respondió con los valores anteriores ' +
        `(${refused.map((key) => LABELS[key] || key).join(', ')}), seguramente porque no puede escribir su archivo ` +
        'config.json (permisos o disco). Lo que escribiste sigue en el formulario; avisá a Sistemas y volvé a intentar.', 'error');
      return;
    }
    const folderChanged = body.csv_path !== String(current.csv_path ?? '');
    take(answer);
    const parts = ['Configuración guardada.'];
    if (counterEdited) parts.push(`Contador cambiado: el próximo comprobante sale con el número ${proforma(answer.reporte_counter)}.`);
    if (folderChanged && body.csv_path) {
      // Only a save shows where lists really go: the server falls back to
      // its own folder, silently, when the configured one cannot be used.
      const used = await folderCheck();
      const wanted = String(answer.csv_path).replace(/[\\/]+$/, '');
      if (used && used.replace(/\\/g, '/') !== wanted.replace(/\\/g, '/')) {
        say('config-msg', `Configuración guardada, pero la carpeta ${wanted} no se pudo usar: las listas se siguen ` +
          `guardando en ${used}. Revisá que la carpeta exista y que el programa pueda escribir en ella.`, 'warn');
        return;
      }
      parts.push(used ? `La lista abierta ya se guardó en ${used}.`
        : `Las listas se van a guardar en ${wanted}; si esa carpeta no se puede usar, el aviso aparece al guardar la lista.`);
    }
    say('config-msg', parts.join(' '), 'ok');
  });
}

const LABELS = {
  header_text: 'encabezado', csv_path: 'carpeta de exportación', keybindings: 'teclas de función', reporte_counter: 'contador',
};

function sameValue(key, sent, got) {
  if (key === 'keybindings') {
    return Object.entries(sent).every(([action, k]) => got && typeof got === 'object' && got[action] === k);
  }
  if (key === 'csv_path' && sent === '') return true;  // empty means the default folder, which is answered
  return String(sent) === String(got ?? '');
}

function formValues() {
  const keys = {};
  for (const select of document.querySelectorAll('#cfg-keys select')) keys[select.dataset.action] = select.value;
  return { header: $('#cfg-header').value, path: $('#cfg-csv-path').value, counter: $('#cfg-counter').value, keys };
}

function restoreForm(values) {
  $('#cfg-header').value = values.header;
  $('#cfg-csv-path').value = values.path;
  $('#cfg-counter').value = values.counter;
  for (const select of document.querySelectorAll('#cfg-keys select')) {
    if (values.keys[select.dataset.action]) select.value = values.keys[select.dataset.action];
  }
}

// The panel is opened: what is on disk now, unless the operator is in the
// middle of changing it.
export async function shown() {
  if (editedSinceLoad()) return;
  try {
    await load();
    say('config-msg', '');
  } catch (error) {
    say('config-msg', `No se pudo leer la configuración: ${error.message} Lo que se ve puede estar desactualizado.`, 'error');
  }
}

function editedSinceLoad() {
  return loadedForm !== null && JSON.stringify(formValues()) !== JSON.stringify(loadedForm);
}

let loadedForm = null;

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
