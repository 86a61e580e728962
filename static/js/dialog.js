// One modal dialog for every question that needs a yes or no (removing,
// closing, deleting) and for showing a stored record. Dialogs do not nest:
// a question that comes while another one is open waits for it to be
// answered and is shown after it, in the order they came. None is ever
// answered without being seen.
import { $, fill } from './dom.js';

// Resolves once no dialog is open.
function free() {
  const dialog = $('#dialogo');
  if (!dialog.open) return Promise.resolve();
  return new Promise((resolve) => dialog.addEventListener('close', () => setTimeout(resolve, 0), { once: true }))
    .then(free);
}

// The questions in line, each shown once the one before it is answered.
let line = Promise.resolve();
let waiting = 0;
// Whether the question on screen came without the operator asking (a join
// found while saving, a takeover): keys must not answer it.
let unprompted = false;

function setWaiting(delta) {
  waiting += delta;
  // Who needs to know that a question waits (the browser tests) reads it here.
  $('#dialogo').dataset.waiting = String(waiting);
}

function open(title, content, options) {
  const dialog = $('#dialogo');
  const queued = dialog.open || waiting > 0;
  setWaiting(1);
  const turn = line.then(free).then(() => {
    setWaiting(-1);
    return show(title, content, { ...options, unprompted: Boolean(options.unprompted || queued) });
  });
  line = turn.catch(() => {});
  return turn;
}

function show(title, content, { okText = 'Aceptar', cancelText = 'Cancelar', danger = false, cancel = true, choices = [], unprompted: quiet = false }) {
  const dialog = $('#dialogo');
  fill($('#dialogo-titulo'), title);
  const body = typeof content === 'string' ? Object.assign(document.createElement('p'), { textContent: content }) : content;
  fill($('#dialogo-contenido'), body);
  const ok = $('#dialogo-aceptar');
  const no = $('#dialogo-cancelar');
  ok.textContent = okText;
  ok.classList.toggle('danger', danger);
  ok.classList.toggle('primary', !danger);
  no.textContent = cancelText;
  no.hidden = !cancel;
  // Further answers, between "no" and "yes".
  const extra = choices.map(({ value, text }) => {
    const button = document.createElement('button');
    button.value = `choice:${value}`;
    button.textContent = text;
    button.className = 'dialog-choice';
    ok.before(button);
    return button;
  });
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => {
      for (const button of extra) button.remove();
      unprompted = false;
      const value = dialog.returnValue;
      resolve(choices.length ? (value.startsWith('choice:') ? value.slice(7) : value === 'ok' ? 'ok' : null) : value === 'ok');
    }, { once: true });
    dialog.returnValue = '';
    unprompted = quiet;
    dialog.showModal();
    const top = $('#dialogo .dialog-body');
    if (quiet) {
      // The operator was typing or clicking something else: the key that
      // was meant for it lands on the question's text, not on an answer.
      top.tabIndex = -1;
      top.focus({ preventScroll: true });
    } else {
      // Long content opens at its top, not scrolled down to the buttons.
      (cancel ? no : ok).focus({ preventScroll: true });
    }
    top.scrollTop = 0;
  });
}

// Escape answers "no" to a question the operator asked for; one that came
// by itself waits for a click.
function guardKeys() {
  const dialog = $('#dialogo');
  if (!dialog || dialog.dataset.guarded) return;
  dialog.dataset.guarded = '1';
  dialog.addEventListener('cancel', (event) => { if (unprompted) event.preventDefault(); });
  dialog.addEventListener('keydown', (event) => { if (unprompted && event.key === 'Escape') event.preventDefault(); });
}

// Asks before something that cannot be undone; true when the operator accepts.
export function confirmAction(title, message, options = {}) {
  guardKeys();
  return open(title, message, options);
}

// A question the page puts by itself, not at the operator's request: it
// waits for any open dialog, and no key answers it.
export function confirmWhenFree(title, message, options = {}) {
  guardKeys();
  return open(title, message, { ...options, unprompted: true });
}

// A question with more than two answers: `choices` ([{value, text}]) stand
// between the cancel and the accept button. Answers 'ok', a choice's value,
// or null when the operator cancels.
export function choose(title, message, options = {}) {
  guardKeys();
  return open(title, message, options);
}

// Shows content with a single button.
export function showInfo(title, content) {
  guardKeys();
  return open(title, content, { okText: 'Cerrar', cancel: false });
}

export function dialogOpen() {
  return $('#dialogo').open;
}

// Whether a question is waiting for its turn.
export function questionWaiting() {
  return waiting > 0;
}
