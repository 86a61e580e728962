// Small DOM helpers. Everything that comes from the server or from the
// operator goes into the page as text nodes, never as markup.

export const $ = (selector, root = document) => root.querySelector(selector);
export const $$ = (selector, root = document) => Array.from(root.querySelectorAll(selector));

// el('td', {class: 'num'}, 'text', otherNode): attributes are set one by one
// (an `on*` key adds a listener), children are nodes or text.
export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith('on') && typeof value === 'function') {
      node.addEventListener(key.slice(2), value);
    } else if (key === 'class') {
      node.className = value;
    } else if (key === 'dataset') {
      Object.assign(node.dataset, value);
    } else if (value === true) {
      node.setAttribute(key, '');
    } else {
      node.setAttribute(key, String(value));
    }
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

// Replaces the children of a node.
export function fill(node, ...children) {
  node.replaceChildren();
  append(node, children);
  return node;
}

// Shows one message in a message box: kind is error, ok, warn or info; an
// empty text hides the box.
export function say(box, text, kind = 'info') {
  if (typeof box === 'string') box = document.getElementById(box);
  if (!box) return;
  box.classList.remove('error', 'ok', 'warn', 'info');
  box.textContent = text || '';
  if (text) box.classList.add(kind);
}

// The text of a value as the tables show it: null and undefined as nothing.
export function text(value) {
  if (value === undefined || value === null) return '';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

// Runs an action with its button marked as working (disabled, spinner), so a
// long call can be seen and is not sent twice.
export async function working(button, action) {
  if (!button) return action();
  if (button.getAttribute('aria-busy') === 'true') return undefined;
  const wasDisabled = button.disabled;
  button.setAttribute('aria-busy', 'true');
  button.disabled = true;
  try {
    return await action();
  } finally {
    button.removeAttribute('aria-busy');
    button.disabled = wasDisabled;
  }
}

// A code or reference as one unbreakable token when it is of a usual length;
// a freak long one may still wrap, so it never widens its table.
export function token(value) {
  const textValue = text(value);
  return el('span', { class: textValue.length <= 24 ? 'token' : '' }, textValue);
}
