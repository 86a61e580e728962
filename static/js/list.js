// The returns list held in the browser: its orders, the file the server keeps
// it in, and the save that follows every change. A copy lives in
// localStorage, so a failed save, a closed tab or an expired session never
// loses what the operator entered: the next start sends it again.
import * as api from './api.js';
import { renumber } from './model.js';

const STORAGE = 'kv.devoluciones.lista';

const state = {
  orders: [],
  filename: '',      // the list file on the server ('' until the first save)
  status: '',        // 'abierto' or 'cerrado', as the last save answered
  path: '',
  summary: null,     // {usuarios, rmas} of the last save
  version: 0,        // grows with every change
  savedVersion: 0,   // the version the server holds
  saving: false,
  error: '',         // the last save's failure, '' once a save succeeds
  savedAt: null,
  closedName: '',    // set after a close, until the next change
  closing: false,
};

const subscribers = new Set();

export function subscribe(fn) {
  subscribers.add(fn);
}

function notify() {
  for (const fn of subscribers) fn(view());
}

// A read-only picture of the list for rendering.
export function view() {
  return {
    orders: state.orders,
    filename: state.filename,
    status: state.status,
    path: state.path,
    summary: state.summary,
    saving: state.saving,
    error: state.error,
    savedAt: state.savedAt,
    closedName: state.closedName,
    dirty: isDirty(),
    version: state.version,
  };
}

export const orders = () => state.orders;
export const version = () => state.version;
export const filename = () => state.filename;

export function isDirty() {
  return state.version !== state.savedVersion && state.orders.length > 0;
}

function persist() {
  try {
    localStorage.setItem(STORAGE, JSON.stringify({
      orders: state.orders,
      filename: state.filename,
      status: state.status,
      dirty: isDirty(),
    }));
  } catch {
    // A full or disabled storage only loses the safety copy.
  }
}

function changed() {
  state.version += 1;
  state.closedName = '';
  persist();
  notify();
  scheduleSave();
}

export function addOrder(order) {
  state.orders = renumber([...state.orders, order]);
  changed();
  return state.orders.length;
}

export function replaceOrder(index, order) {
  const next = [...state.orders];
  next[index] = order;
  state.orders = renumber(next);
  changed();
}

export function removeOrder(index) {
  state.orders = renumber(state.orders.filter((_, i) => i !== index));
  changed();
}

// Puts another list in place of the current one. With save, it is written to
// the server at once under `name` (a list loaded from a file); without, it
// stays as the server already has it (a list reopened from the history).
export function replaceList(newOrders, name, { save = false } = {}) {
  state.orders = renumber(newOrders || []);
  state.filename = name || '';
  state.status = '';
  state.summary = null;
  state.error = '';
  state.savedAt = null;
  state.closedName = '';
  state.version += 1;
  if (!save) state.savedVersion = state.version;
  persist();
  notify();
  if (save) scheduleSave();
}

// One save at a time; changes made while a save runs are sent by one more
// save right after it.
let inFlight = null;
let again = false;

function scheduleSave() {
  if (inFlight) {
    again = true;
    return;
  }
  inFlight = saveOnce(false).finally(() => {
    inFlight = null;
    if (again) {
      again = false;
      if (state.version !== state.savedVersion) scheduleSave();
    }
  });
}

// Waits until no save is running.
export async function settle() {
  while (inFlight) await inFlight;
}

async function saveOnce(close) {
  if (state.orders.length === 0) {
    notify();
    return false;
  }
  const sentVersion = state.version;
  const body = { orders: state.orders };
  if (state.filename) body.filename = state.filename;
  if (close) body.close = true;
  state.saving = true;
  notify();
  try {
    const answer = await api.post('/api/save-csv', body);
    state.filename = answer.filename || state.filename;
    state.status = answer.status || '';
    state.path = answer.path || '';
    state.summary = answer.summary || null;
    state.savedVersion = sentVersion;
    state.error = '';
    state.savedAt = new Date();
    return true;
  } catch (error) {
    state.error = error.message;
    return false;
  } finally {
    state.saving = false;
    persist();
    notify();
  }
}

// Saves again now (the retry button).
export async function retry() {
  await settle();
  if (state.orders.length === 0) return false;
  inFlight = saveOnce(false);
  try {
    return await inFlight;
  } finally {
    inFlight = null;
    again = false;
  }
}

// Saves the list with close and starts an empty one. The list stays as it
// is when the save fails. No change is taken while the close runs.
export async function close() {
  await settle();
  if (state.orders.length === 0) return { ok: false, reason: 'empty' };
  state.closing = true;
  let ok = false;
  try {
    inFlight = saveOnce(true);
    ok = await inFlight;
  } finally {
    inFlight = null;
    again = false;
    state.closing = false;
  }
  if (!ok) {
    notify();
    return { ok: false, reason: 'error', message: state.error };
  }
  const name = state.filename;
  state.orders = [];
  state.filename = '';
  state.status = '';
  state.version += 1;
  state.savedVersion = state.version;
  state.closedName = name;
  persist();
  notify();
  return { ok: true, filename: name };
}

export const closing = () => state.closing;

// Startup: the copy this browser keeps wins (it may hold work the server
// never received); without one, the list that the server has open.
export async function boot() {
  let saved = null;
  try {
    saved = JSON.parse(localStorage.getItem(STORAGE) || 'null');
  } catch {
    saved = null;
  }
  if (saved && Array.isArray(saved.orders) && (saved.orders.length || saved.filename)) {
    state.orders = renumber(saved.orders);
    state.filename = typeof saved.filename === 'string' ? saved.filename : '';
    state.status = typeof saved.status === 'string' ? saved.status : '';
    state.version = 1;
    state.savedVersion = saved.dirty ? 0 : 1;
    notify();
    if (saved.dirty) scheduleSave();
    return 'local';
  }
  const history = await api.get('/api/history?kind=devoluciones');
  const open = (history.items || []).find((item) => item.estado_informe === 'Abierto');
  if (!open) {
    notify();
    return 'none';
  }
  const data = await api.get(`/api/history/${api.part(open.filename)}`);
  state.orders = renumber(data.orders || []);
  state.filename = data.filename || open.filename;
  state.status = 'abierto';
  state.version = 1;
  state.savedVersion = 1;
  persist();
  notify();
  return 'server';
}
