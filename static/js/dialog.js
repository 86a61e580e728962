// One modal dialog for every question that needs a yes or no (removing,
// closing, deleting) and for showing a stored record. Dialogs do not nest:
// while one is open, another question is answered "no" at once.
import { $, fill } from './dom.js';

// Resolves once no dialog is open.
function free() {
  const dialog = $('#dialogo');
  if (!dialog.open) return Promise.resolve();
  return new Promise((resolve) => dialog.addEventListener('close', () => setTimeout(resolve, 0), { once: true }))
    .then(free);
}

function open(title, content, { okText = 'Aceptar', cancelText = 'Cancelar', danger = false, cancel = true, choices = [] }) {
  const dialog = $('#dialogo');
  if (dialog.open) return Promise.resolve(false);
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
      const value = dialog.returnValue;
      resolve(choices.length ? (value.startsWith('choice:') ? value.slice(7) : value === 'ok' ? 'ok' : null) : value === 'ok');
    }, { once: true });
    dialog.returnValue = '';
    dialog.showModal();
    // Long content opens at its top, not scrolled down to the buttons.
    (cancel ? no : ok).focus({ preventScroll: true });
    $('#dialogo .dialog-body').scrollTop = 0;
  });
}

// Asks before something that cannot be undone; true when the operator accepts.
export function confirmAction(title, message, options = {}) {
  return open(title, message, options);
}

// A question that must be put even when another dialog is open: it waits
// for that one to close first.
export async function confirmWhenFree(title, message, options = {}) {
  await free();
  return open(title, message, options);
}

// A question with more than two answers: `choices` ([{value, text}]) stand
// between the cancel and the accept button. Answers 'ok', a choice's value,
// or null when the operator cancels.
export function choose(title, message, options = {}) {
  return open(title, message, options);
}

// Shows content with a single button.
export function showInfo(title, content) {
  return open(title, content, { okText: 'Cerrar', cancel: false });
}

export function dialogOpen() {
  return $('#dialogo').open;
}
