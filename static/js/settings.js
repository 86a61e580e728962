// AppConfig as the server keeps it (GET/POST /api/config) and the settings
// panel: the list text's header, the export folder, the document counter and
// the function keys.
//
// The server stores whatever it is sent, and vouchers and technical reports
// advance the counter meanwhile, from this tab, another tab or another
// workstation: the panel reads the configuration afresh when it opens,
// sends the counter only when the operator typed a new one, reads the live
// counter again at the moment of saving and asks against that value, and a
// value that would repeat numbers already issued goes only after the
// operator chose, in so many words, to lower it. The save carries the
// counter it was based on, so the server refuses it when documents moved the
// counter between the question and the save. Arrow keys and the wheel never
// nudge the counter. The answer is compared with what was sent, because the
// server answers the old values, without an error, when it cannot write the
// file.
import * as api from './api.js';
import { $, el, fill, say, working } from './dom.js';
import { confirmAction } from './dialog.js';
import { ACTIONS, DEFAULT_KEYS, proformaOf } from './model.js';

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

// When the server cannot read config.json it serves the defaults and says
// why in `config_error`: nothing can be saved or numbered until the file is
// mended, and the panel says so instead of showing the defaults as if they
// were the settings.
export const configProblem = () => (typeof current.config_error === 'string' ? current.config_error : '');

export const isConfigProblem = (error) => /^config\.json no se puede leer/.test(String(error?.message || ''));

function sayConfigProblem() {
  const problem = configProblem();
  if (!problem) return false;
  say('config-msg', `${problem}\nLo que se ve son los valores por defecto, no los guardados. Avisá a Sistemas para ` +
    'que corrijan el archivo; mientras tanto no se pueden guardar cambios ni emitir comprobantes o reportes técnicos.', 'error');
  return true;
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

// The stored counter as the server reads it: an empty value is the default.
function counterOf(value) {
  if (value === undefined || value === null || value === false || value === 0 || value === '') return 832212;
  const n = Number(typeof value === 'string' ? value.trim() : value);
  return Number.isFinite(n) ? Math.trunc(n) : NaN;
}

// The highest number already issued, from the history; 0 when unknown.
async function highestIssued() {
  try {
    const answer = await api.get('/api/history?kind=reportes');
    return Math.max(0, ...(answer.items || []).map(proformaOf).filter(Boolean).map((code) => Number(code.slice(3)) || 0));
  } catch {
    return 0;
  }
}

// Asks about a new counter against the live one. Answers the base to send
// beside it, or null when nothing is to be saved.
async function chooseCounter(next) {
  let live;
  try {
    live = await api.get('/api/config');
  } catch (error) {
    say('config-msg', `No se guardó nada: no se pudo leer el contador actual (${error.message}).`, 'error');
    return null;
  }
  if (typeof live?.config_error === 'string') {
    take(live, { keepForm: formValues() });
    sayConfigProblem();
    return null;
  }
  const base = live.reporte_counter;
  const now = counterOf(base);
  const shown = counterOf(current.reporte_counter);
  const since = now !== shown
    ? ` (cuando se abrió la configuración estaba en ${shown}; desde entonces se emitieron documentos)` : '';
  const highest = await highestIssued();
  // A number already issued is never given again: the server refuses it and
  // says the lowest number allowed, which the save shows in words.
  if (next <= highest) return { base };
  if (next < now) {
    const yes = await confirmAction('Bajar el contador de documentos',
      `El contador de documentos está ahora en ${now}${since}: el próximo documento sale con el número ${proforma(now)}.\n` +
      `Bajarlo a ${next} hace que el próximo documento salga con el número ${proforma(next)}.\n` +
      `¿Bajar el contador a ${next}?`,
      { okText: `Bajar el contador a ${next}`, cancelText: 'No cambiarlo', danger: true });
    if (!yes) {
      keepLiveCounter(live);
      say('config-msg', `No se guardó nada: el contador sigue en ${now} (próximo documento ${proforma(now)}).`, 'info');
      return null;
    }
    return { base };
  }
  if (next === now) {
    // Documents brought the counter to the typed value: nothing to change.
    return { base, unchanged: true };
  }
  const yes = await confirmAction('Cambiar el contador de documentos',
    `El contador de documentos pasa de ${now} a ${next}${since}: el próximo comprobante sale con el número ` +
    `${proforma(next)}, y lo mismo un reporte técnico (cada documento toma un número).\n` +
    `${next - now === 1 ? `El número ${proforma(now)} no se va a usar.`
      : `Los números ${proforma(now)} a ${proforma(next - 1)} no se van a usar.`} ¿Cambiar el contador?`,
    { okText: 'Cambiar el contador' });
  if (!yes) {
    say('config-msg', 'No se guardó nada: el contador queda como estaba.', 'info');
    return null;
  }
  return { base };
}

// The live counter goes into the panel; what else the operator typed stays.
function keepLiveCounter(live) {
  const typed = formValues();
  take({ ...current, reporte_counter: live.reporte_counter });
  restoreForm({ ...typed, counter: String(live.reporte_counter ?? '') });
}

async function save(button) {
  const counterText = $('#cfg-counter').value.trim();
  let counterEdited = counterText !== String(current.reporte_counter ?? '');
  if (counterEdited && !/^\d+$/.test(counterText)) {
    say('config-msg', 'El contador de documentos tiene que ser un número entero (sin puntos ni letras).', 'error');
    return;
  }
  // Only the actions the page knows: the server refuses any other.
  const keybindings = {};
  for (const [action] of ACTIONS) {
    const key = current.keybindings?.[action];
    keybindings[action] = typeof key === 'string' && key ? key : DEFAULT_KEYS[action];
  }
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
    const choice = await chooseCounter(next);
    if (!choice) return;
    if (choice.unchanged) {
      counterEdited = false;
    } else {
      body.reporte_counter = next;
      body.reporte_counter_base = choice.base;
    }
  }
  const sentForm = formValues();
  await working(button, async () => {
    let answer;
    try {
      answer = await api.post('/api/config', body);
    } catch (error) {
      if (error.status === 409) {
        // Documents moved the counter between the question and the save.
        try {
          keepLiveCounter(await api.get('/api/config'));
        } catch {
          // The message below says enough.
        }
        say('config-msg', `${error.message} Revisá el contador y volvé a guardar; lo demás sigue en el formulario.`, 'error');
        return;
      }
      const what = isConfigProblem(error) ? 'No se guardó la configuración' : 'No se pudo guardar la configuración';
      say('config-msg', `${what}: ${error.message}\nLos datos siguen en el formulario.`, 'error');
      return;
    }
    delete body.reporte_counter_base;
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
    if (!sayConfigProblem()) say('config-msg', '');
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
      if (!sayConfigProblem()) say('config-msg', 'Se volvió a leer la configuración guardada.', 'info');
    } catch (error) {
      say('config-msg', `No se pudo leer la configuración: ${error.message}`, 'error');
    }
  });
}

// Arrow keys, page keys and the wheel step a number field: on the counter
// a stray key or a scroll over the focused field would change the next
// document's number. Only typing changes it.
function guardCounter(input) {
  input.addEventListener('keydown', (event) => {
    if (['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown'].includes(event.key)) event.preventDefault();
  });
  input.addEventListener('wheel', () => {
    if (document.activeElement === input) input.blur();
  }, { passive: true });
}

export function setup() {
  fillForm();
  guardCounter($('#cfg-counter'));
  $('#form-config').addEventListener('submit', (event) => {
    event.preventDefault();
    save($('#btn-config'));
  });
  $('#btn-config-recargar').addEventListener('click', (event) => reload(event.currentTarget));
}
