// The function keys of the configuration drive the eight actions of the
// desk. A key is matched by its name (F2, F10 …) without modifiers; while a
// dialog is open, or a question waits to be shown, the keys do nothing, so a
// question is never answered by a stray key.
import { $, $$, el } from './dom.js';
import { dialogOpen, questionWaiting } from './dialog.js';
import { ACTIONS, keyMap } from './model.js';

let map = keyMap({});
let handlers = {};

export function setBindings(keybindings) {
  map = keyMap(keybindings);
  const keyOf = new Map([...map].map(([key, action]) => [action, key.toUpperCase()]));
  for (const node of $$('[data-key-action]')) {
    node.querySelector('kbd')?.remove();
    const key = keyOf.get(node.dataset.keyAction);
    if (key) node.append(el('kbd', {}, key));
  }
  const hint = ACTIONS.filter(([action]) => keyOf.has(action))
    .map(([action, label]) => `${keyOf.get(action)} ${label.toLowerCase()}`).join(' · ');
  $('#keys-hint').textContent = hint;
  $('#keys-hint').title = hint;
}

export function setup(actions) {
  handlers = actions;
  document.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.altKey || event.metaKey || event.repeat) return;
    const action = map.get(String(event.key).toLowerCase());
    if (!action || !handlers[action]) return;
    event.preventDefault();
    if (dialogOpen() || questionWaiting()) return;
    handlers[action]();
  });
}
