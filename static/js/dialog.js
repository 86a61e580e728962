// One modal dialog for every question that needs a yes or no (removing,
// closing, deleting) and for showing a stored record. Dialogs do not nest:
// while one is open, another question is answered "no" at once.
import { $, fill } from './dom.js';

function open(title, content, { okText = 'Aceptar', cancelText = 'Cancelar', danger = false, cancel = true }) {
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
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true });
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

// Shows content with a single button.
export function showInfo(title, content) {
  return open(title, content, { okText: 'Cerrar', cancel: false });
}

export function dialogOpen() {
  return $('#dialogo').open;
}
