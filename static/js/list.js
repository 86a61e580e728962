// The returns list held in the browser: its orders, the file the server keeps
// it in, and the save that follows every change.
//
// The server's file is the truth. The browser keeps (store.js) the list as
// the server last acknowledged it and, while a change has not been
// acknowledged, the list as the operator left it. At start both are compared
// with the server's file: a change the server never got is sent again; one
// it got is not; and when the file changed elsewhere too, both are kept and
// the operator is asked. Only the tab that holds the list (tabs.js) changes
// and saves it; the others show it.
import * as api from './api.js';
import * as store from './store.js';
import * as tabs from './tabs.js';
import {
  adoptIds, buildSummary, freshListName, idOf, listForm, newId, orderForm, orderLabel, rebaseList, renumber,
} from './model.js';

const KEY = 'lista';
// Past this the page says that the server is not answering.
export const SLOW_MS = 5000;
// A save without an answer this long is given up and sent again (a version
// makes the second one safe even when the first arrives after all).
const GIVE_UP_MS = 45000;
// After this many refusals in a row (other stations saved first every
// time) the page says so; it keeps trying all the same.
export const REFUSALS_TOLD = 3;

// The server's version of a list in an answer ('' for a name not taken), or
// null when the answer carries none.
const versionOf = (data) => (typeof data?.version === 'string' ? data.version : null);

const state = {
  orders: [],
  filename: '',      // the list file on the server ('' until the first save)
  status: '',        // 'abierto' or 'cerrado', as the server has it
  path: '',
  summary: null,     // {usuarios, rmas} of the last save, or worked out here
  version: 0,        // grows with every change
  savedVersion: 0,   // the version the server holds
  acked: [],         // the orders as the server last acknowledged them
  baseVersion: null, // the server's version of `acked` ('' for no list yet, null unknown)
  stalled: false,    // a save has waited more than SLOW_MS for its answer
  offline: false,    // the last save got no answer; it is sent again by itself
  saving: false,
  error: '',         // the last save's failure, '' once a save succeeds
  savedAt: null,
  closedName: '',    // set after a close, until the next change
  closing: false,
  role: 'starting',  // 'editor' in the tab that holds the list, else 'reader'
  notice: '',        // what the start found (changes sent again, joined lists)
  notices: [],       // what a join did, each {id, text}, until the operator has seen it
  chosen: false,     // the operator chose this list (history, a loaded file, a reopening): the save says so
  refusals: 0,       // saves refused in a row because another station saved first
  moved: '',         // orders that go to another list than they were made on, until that save succeeds
};

const subscribers = new Set();

export function subscribe(fn) {
  subscribers.add(fn);
}

function notify() {
  for (const fn of subscribers) fn(view());
  if (state.role === 'editor') {
    tabs.post({
      type: 'list',
      list: {
        orders: state.orders, filename: state.filename, status: state.status, path: state.path,
        summary: state.summary, saving: state.saving, error: state.error, dirty: isDirty(),
        closedName: state.closedName, stalled: state.stalled, offline: state.offline, notice: state.notice,
        notices: state.notices,
        refusals: state.refusals,
      },
    });
  }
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
    stalled: state.stalled,
    offline: state.offline,
    error: state.error,
    savedAt: state.savedAt,
    closedName: state.closedName,
    dirty: isDirty(),
    version: state.version,
    role: state.role,
    notice: state.notice,
    notices: state.notices,
    refusals: state.refusals,
  };
}

export const orders = () => state.orders;
export const version = () => state.version;
export const filename = () => state.filename;
export const role = () => state.role;
export const isEditor = () => state.role === 'editor';

// An order of the list by its identity (model.js), wherever it stands now.
export const indexOfOrder = (id) => (id ? state.orders.findIndex((order) => idOf(order) === id) : -1);
export const orderById = (id) => state.orders[indexOfOrder(id)] || null;

// A message about a join stays on screen, whatever happens to the list,
// until the operator says it was seen.
const MAX_NOTICES = 30;

export function addNotice(text) {
  if (!text) return;
  notice(text);
  notify();
}

export function dismissNotices() {
  if (state.role !== 'editor' || state.notices.length === 0) return;
  state.notices = [];
  notify();
}

export function isDirty() {
  return state.version !== state.savedVersion && state.orders.length > 0;
}

// The browser's copy: what the server acknowledged and what it has not.
let persisting = Promise.resolve();

function persist() {
  if (state.role !== 'editor') return persisting;
  const record = {
    filename: state.filename,
    status: state.status,
    acked: state.acked,
    pending: isDirty() ? state.orders : null,
  };
  persisting = store.put(KEY, record).catch(() => {
    // Without the copy the list still goes to the server; only a crash
    // before the answer could lose the last change.
  });
  return persisting;
}

function changed() {
  state.version += 1;
  state.closedName = '';
  state.notice = '';
  state.summary = buildSummary(state.orders, new Date());
  const written = persist();
  notify();
  written.then(scheduleSave);
}

// Why this tab cannot change the list now, or '' when it can.
export function cannotEdit() {
  if (state.role !== 'editor') return 'Esta pestaña solo muestra la lista: otra pestaña la está editando.';
  if (state.unsynced) {
    return 'La lista del servidor todavía no se pudo leer, y cambiarla ahora podría pisarla. ' +
      'Recargá la página cuando el servidor responda.';
  }
  return '';
}

function mustEdit() {
  const why = cannotEdit();
  if (why) throw new Error(why);
}

// Adds an order at the end, under its own identity or a new one; answers
// its number.
export function addOrder(order) {
  mustEdit();
  const id = idOf(order) && indexOfOrder(idOf(order)) < 0 ? idOf(order) : newId();
  state.orders = renumber([...state.orders, { ...order, _id: id }]);
  changed();
  return state.orders.length;
}

// Puts `order` in place of the order of identity `id`; false when the list
// no longer has that order.
export function replaceOrder(id, order) {
  mustEdit();
  const index = indexOfOrder(id);
  if (index < 0) return false;
  const next = [...state.orders];
  next[index] = { ...order, _id: id };
  state.orders = renumber(next);
  changed();
  return true;
}

// Removes the order of identity `id`; false when the list no longer has it.
export function removeOrder(id) {
  mustEdit();
  const index = indexOfOrder(id);
  if (index < 0) return false;
  state.orders = renumber(state.orders.filter((_, i) => i !== index));
  changed();
  return true;
}

// Puts another list in place of the current one. With save, it is written to
// the server at once under `name` (a list loaded from a file), replacing
// `base` at `version` (the list of that name as the server has it: [] and ''
// for a name not taken); without, it is shown as the server has it at
// `version` (a list opened from the history), and the first change saves it
// under its own name, which makes it the open list.
export function replaceList(newOrders, name, { save = false, status = '', base = [], version = null } = {}) {
  mustEdit();
  state.orders = renumber(adoptIds([], newOrders || []));
  state.filename = name || '';
  state.status = save ? '' : status;
  state.path = '';
  state.summary = buildSummary(state.orders, new Date());
  state.error = '';
  state.savedAt = null;
  state.closedName = '';
  state.notice = '';
  state.version += 1;
  state.baseVersion = versionOf({ version });
  // Opened from the history or loaded from a file: the operator's choice,
  // which may make it the desk's open list in place of another one.
  state.chosen = true;
  if (save) {
    state.acked = adoptIds(state.orders, base);
  } else {
    state.acked = state.orders;
    state.savedVersion = state.version;
  }
  const written = persist();
  notify();
  if (save) written.then(scheduleSave);
}

// One save at a time; changes made while a save runs are sent by one more
// save right after it.
let inFlight = null;
let again = false;

function scheduleSave() {
  clearTimeout(retryTimer);
  retryTimer = null;
  if (state.role !== 'editor' || state.unsynced) return;
  if (inFlight) {
    again = true;
    return;
  }
  inFlight = saveOnce(false).then((ok) => {
    failures = ok === true ? 0 : failures + 1;
  }, () => {
    failures += 1;
  }).finally(() => {
    inFlight = null;
    if (again) {
      again = false;
      if (state.version !== state.savedVersion) {
        scheduleSave();
        return;
      }
    }
    // Nothing pending waits for the operator's next change: a save that was
    // refused or failed goes again by itself.
    if (isDirty()) retryLater();
  });
}

// A save that did not get through is sent again by itself: soon at first,
// then less often, each wait drawn at random around its step so that
// stations that lost together do not all come back at the same moment.
// A refused save (others saved first) goes again soonest; one that got no
// answer a little later; one the server failed (a folder it cannot write)
// later still, since that does not mend itself in a moment.
let retryTimer = null;
let failures = 0;
const RETRY_FIRST_MS = { refused: 500, offline: 1000, failed: 3000 };
const RETRY_MAX_MS = { refused: 4000, offline: 4000, failed: 15000 };

function retryLater() {
  clearTimeout(retryTimer);
  const kind = !state.error ? 'refused' : state.offline ? 'offline' : 'failed';
  const step = Math.min(RETRY_FIRST_MS[kind] * 2 ** Math.max(0, failures - 1), RETRY_MAX_MS[kind]);
  retryTimer = setTimeout(() => {
    retryTimer = null;
    if (state.role === 'editor' && isDirty() && !inFlight) scheduleSave();
  }, step * (0.5 + Math.random()));
}

const pause = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// No answer at all, or a gateway's: the server may answer a moment later.
const noAnswer = (error) => !error.status || [502, 503, 504].includes(error.status);

// Waits until no save is running.
export async function settle() {
  while (inFlight) await inFlight;
  await persisting;
}

async function saveOnce(close) {
  // A stale save comes back with the server's list: joined, it goes again.
  for (let round = 0; round < 5; round += 1) {
    // Sent again at once after a join; after a second loss in a row, a
    // short wait at random lets the others' saves through first.
    if (round > 0) await pause(Math.random() * 150 * round);
    const result = await sendOnce(close);
    if (result !== 'again') return result;
  }
  return false;
}

async function sendOnce(close) {
  if (state.orders.length === 0 || state.role !== 'editor') {
    notify();
    return false;
  }
  const sentVersion = state.version;
  const sent = state.orders;
  const body = { orders: sent };
  if (state.filename) body.filename = state.filename;
  else if (state.deletedName) {
    // The server still names the deleted file as its open list: a save
    // without a name would bring it back. A new list gets a new name.
    try {
      const history = await api.get('/api/history?kind=devoluciones');
      body.filename = freshListName(new Date(), [state.deletedName, ...(history.items || []).map((item) => item.filename)]);
    } catch (error) {
      state.error = error.message;
      notify();
      return false;
    }
  }
  if (close) body.close = true;
  if (state.baseVersion !== null) body.version = state.baseVersion;
  if (state.chosen) body.elegida = true;
  state.saving = true;
  notify();
  const abort = new AbortController();
  const slow = setTimeout(() => { state.stalled = true; notify(); }, SLOW_MS);
  const giveUp = setTimeout(() => abort.abort(), GIVE_UP_MS);
  try {
    const answer = await api.call('POST', '/api/save-csv', { json: body, signal: abort.signal });
    state.filename = answer.filename || state.filename;
    state.deletedName = '';
    state.status = answer.status || '';
    state.path = answer.path || '';
    state.summary = answer.summary || state.summary;
    state.acked = sent;
    state.baseVersion = versionOf(answer);
    state.savedVersion = sentVersion;
    state.error = '';
    state.offline = false;
    state.refusals = 0;
    state.chosen = false;
    state.savedAt = new Date();
    if (answer.aviso) state.notice = [state.notice, answer.aviso].filter(Boolean).join('\n');
    if (state.moved) {
      state.notice = [state.notice, `${state.moved} quedó guardado en ${state.filename}.`].filter(Boolean).join('\n');
      state.moved = '';
    }
    return true;
  } catch (error) {
    if (error.status === 409 && error.data && Array.isArray(error.data.orders)) {
      state.error = '';
      state.offline = false;
      // Nothing is on its way while the page joins (or asks).
      state.saving = false;
      state.stalled = false;
      if ('lista_abierta' in error.data) {
        // A close of a list that is no longer the open one closes nothing;
        // the station follows the desk instead.
        if (close) {
          closeRefused = error.message;
          return false;
        }
        notify();
        return (await moveAcross(error.data)) ? 'again' : false;
      }
      state.refusals += 1;
      notify();
      return (await joinServerList(error.data, close)) ? 'again' : true;
    }
    state.error = error.message;
    state.offline = noAnswer(error);
    return false;
  } finally {
    clearTimeout(slow);
    clearTimeout(giveUp);
    state.stalled = false;
    state.saving = false;
    await persist();
    notify();
  }
}

// `ask({name, conflicts})` answers true to keep this browser's side of the
// orders changed on both sides (or added on both sides under one purchase
// order with other content).
let askSide = async () => false;

// Says in words how the conflicts of a join were settled.
function settled(conflicts, mine) {
  return `${conflicts.map((c) => c.label).join(', ')}: ` +
    `${mine ? 'quedó lo de esta estación' : 'quedó lo de la otra estación'}`;
}

// The list changed on the server since this browser's last save: this
// browser's changes since then are joined onto the server's list. Answers
// whether the joined list still has to be saved. The list may change while
// the operator answers a question: the join is then made again from it, and
// the answer given stands for the orders it was about.
async function joinServerList(server, close) {
  let joined;
  let orders;
  let answered = null;
  for (;;) {
    const from = state.version;
    joined = rebaseList(state.acked, state.orders, server.orders);
    orders = joined.orders;
    if (!joined.conflicts.length) break;
    const labels = joined.conflicts.map((c) => c.label).join('\n');
    if (!answered || answered.labels !== labels) {
      answered = { labels, mine: await askSide({ name: server.filename || state.filename, conflicts: joined.conflicts }) };
      if (state.version !== from) continue;
    }
    orders = joined.resolve(answered.mine);
    break;
  }
  const notes = [...joined.remote];
  if (joined.conflicts.length) notes.push(settled(joined.conflicts, answered.mine));
  // The server refuses changes to a closed list unless the operator chose
  // to reopen it: only then does this happen.
  const wasClosed = server.status === 'cerrado' && !close;
  if (wasClosed && server.filename) {
    notes.push(`La lista ${server.filename} estaba cerrada; se vuelve a abrir, como se eligió en esta estación`);
  }
  state.orders = orders;
  state.acked = joined.base;
  state.baseVersion = versionOf(server);
  if (server.filename) {
    state.filename = server.filename;
    state.status = server.status || state.status;
  }
  state.summary = buildSummary(state.orders, new Date());
  if (notes.length) notice(`${notes.join('. ')}.`);
  state.version += 1;
  const same = listForm(orders) === listForm(server.orders) && server.filename && !close && !wasClosed;
  if (same) {
    state.savedVersion = state.version;
    state.savedAt = new Date();
  }
  return !same;
}

// The orders this browser added or changed since the server's last
// acknowledgement, in words ('' when it only removed some).
function pendingLabels() {
  const left = new Map();
  for (const order of state.acked) {
    const form = orderForm(order);
    left.set(form, (left.get(form) || 0) + 1);
  }
  const labels = [];
  for (const order of state.orders) {
    const form = orderForm(order);
    if (left.get(form) > 0) left.set(form, left.get(form) - 1);
    else labels.push(orderLabel(order));
  }
  return labels.join(', ');
}

// `ask({made, open, labels})` answers 'made' to put this browser's changes
// back into the list they were made on (which opens it again), anything
// else for the desk's open list (or a new one when none is open).
let askMove = async () => 'open';

// The list this browser saves into is no longer the desk's open one (another
// list was opened, or it was closed) and the page had not learned it yet:
// the operator chooses where this browser's changes go. Answers whether the
// list must be saved again.
async function moveAcross(answer) {
  const made = answer.filename || state.filename;
  const open = answer.lista_abierta && answer.lista_abierta.filename ? answer.lista_abierta : null;
  const labels = pendingLabels();
  const choice = await askMove({ made, open: open ? open.filename : '', labels });
  if (choice === 'made') {
    state.chosen = true;
    await joinServerList({ orders: answer.orders, version: versionOf(answer) ?? '', filename: made, status: 'cerrado' }, false);
    state.moved = labels || 'Lo que cambiaste';
    return true;
  }
  const target = open || { filename: '', version: '', orders: [] };
  // Only this browser's changes move: the orders of the list they were made
  // on stay in it.
  const joined = rebaseList(state.acked, state.orders, target.orders);
  state.orders = joined.conflicts.length ? joined.resolve(true) : joined.orders;
  state.acked = joined.base;
  state.baseVersion = versionOf(target) ?? '';
  state.filename = target.filename;
  state.status = target.filename ? 'abierto' : '';
  state.chosen = false;
  state.summary = buildSummary(state.orders, new Date());
  state.notice = open
    ? `La lista ${made} ya no es la abierta: otra estación abrió ${open.filename}.`
    : `La lista ${made} se cerró en otra estación; lo que confirmaste empieza una lista nueva.`;
  state.moved = labels || 'Lo que cambiaste';
  state.version += 1;
  return true;
}

// Saves again now (the retry button).
export async function retry() {
  await settle();
  if (state.orders.length === 0 || state.role !== 'editor') return false;
  inFlight = saveOnce(false);
  try {
    return await inFlight;
  } finally {
    inFlight = null;
    again = false;
    if (isDirty()) retryLater();
  }
}

// Saves the list with close and starts an empty one. The list stays as it
// is when the save fails. No change is taken while the close runs.
let closeRefused = '';

export async function close() {
  await settle();
  if (state.orders.length === 0) return { ok: false, reason: 'empty' };
  state.closing = true;
  closeRefused = '';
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
    if (closeRefused) {
      watchServer();
      return { ok: false, reason: 'error', message: closeRefused };
    }
    return { ok: false, reason: 'error', message: state.error };
  }
  const name = state.filename;
  state.orders = [];
  state.acked = [];
  state.baseVersion = '';
  state.filename = '';
  state.status = '';
  state.summary = null;
  state.version += 1;
  state.savedVersion = state.version;
  state.closedName = name;
  await persist();
  notify();
  return { ok: true, filename: name };
}

export const closing = () => state.closing;

// Lists deleted on the server (duplicates): when the one on screen is among
// them, the screen follows the server and shows no list.
export async function filesDeleted(names) {
  if (!names.includes(state.filename)) return false;
  await settle();
  if (state.role === 'editor') {
    state.deletedName = state.filename;
    state.orders = [];
    state.acked = [];
    state.baseVersion = '';
    state.filename = '';
    state.status = '';
    state.summary = null;
    state.closedName = '';
    state.version += 1;
    state.savedVersion = state.version;
    await persist();
  }
  notify();
  return true;
}

// The list the server has open: its name and orders, or none.
async function serverOpenList() {
  const desk = await api.get('/api/open-list', { quiet: true });
  if (!desk.filename || desk.status !== 'abierto') return null;
  let data;
  try {
    data = await api.get(`/api/history/${api.part(desk.filename)}`, { quiet: true });
  } catch (error) {
    // Named by the state but gone from the folder: no list is open.
    if (error.status === 404) return null;
    throw error;
  }
  // The lists the desk left before this one (a close missed between two
  // checks shows there).
  const left = Array.isArray(desk.anteriores) ? desk.anteriores : [];
  return { filename: data.filename || desk.filename, orders: data.orders || [], status: 'abierto', version: versionOf(data), left };
}


// A stored list as the server has it, with its version; a name not taken
// is an empty list at version ''.
export async function serverList(name) {
  try {
    const data = await api.get(`/api/history/${api.part(name)}`);
    return { orders: data.orders || [], version: versionOf(data), exists: true };
  } catch (error) {
    if (error.status === 404) return { orders: [], version: '', exists: false };
    throw error;
  }
}

function show(orders, filename, status, { acked = null, pending = false, version = '' } = {}) {
  state.baseVersion = version;
  state.orders = renumber(adoptIds(state.orders, orders));
  state.filename = filename;
  state.status = status;
  state.path = '';
  state.acked = acked || state.orders;
  state.summary = state.orders.length ? buildSummary(state.orders, new Date()) : null;
  state.error = '';
  // Nothing pending: the server holds what is shown, as of now.
  state.savedAt = pending || state.orders.length === 0 ? null : new Date();
  state.closedName = '';
  state.chosen = false;
  state.moved = '';
  state.version += 1;
  state.savedVersion = pending ? state.version - 1 : state.version;
}

// `ask(question)` answers true to join both lists (see boot).
let askJoin = async () => true;
let keepAside = async () => {};

export function onConflict({ ask, aside, side, move }) {
  askJoin = ask;
  keepAside = aside;
  if (side) askSide = side;
  if (move) askMove = move;
}

// The tab takes the list: the server's file against the browser's copy.
// Orders read from the server take the identities this browser gave them
// (model.js adoptIds), so an edit begun before a reload or a takeover goes
// on with its own order.
async function reconcile() {
  let record = null;
  try {
    record = await store.get(KEY);
  } catch {
    record = null;
  }
  const stored = record && Array.isArray(record.pending) ? record.pending : null;
  const ackedStored = record && Array.isArray(record.acked) ? record.acked : [];
  const acked = adoptIds(stored || [], ackedStored);
  const pending = stored ? adoptIds(acked, stored) : null;
  state.notice = '';

  if (!pending) {
    const open = await serverOpenList();
    if (!open) {
      show([], '', '');
    } else if (record && record.filename === open.filename && listForm(acked) === listForm(open.orders)) {
      // The same file as the browser last saw it: its own copy also has
      // what the file does not keep (remarks, SKUs).
      show(acked, open.filename, 'abierto', { version: open.version });
    } else {
      show(adoptIds(record && record.filename === open.filename ? acked : [], open.orders), open.filename, 'abierto',
        { version: open.version });
    }
    await persist();
    notify();
    return;
  }

  // Changes that may not have reached the server: the file they were meant
  // for, or the open list when they began a new one.
  let name = record.filename || '';
  let server;
  let version;
  let status = record.status || 'abierto';
  if (name) {
    ({ orders: server, version } = await serverList(name));
  } else {
    const open = await serverOpenList();
    name = open ? open.filename : '';
    server = open ? open.orders : [];
    version = open ? open.version : '';
    status = open ? 'abierto' : '';
  }
  const serverForm = listForm(server);
  if (serverForm === listForm(pending)) {
    show(pending, name, status, { version });
  } else if (serverForm === listForm(acked)) {
    show(pending, name, status, { acked, pending: true, version });
    notice('Se recuperaron cambios de la lista que no habían llegado al servidor; se guardan ahora.');
  } else {
    const joined = rebaseList(acked, pending, server);
    if (!joined.conflicts.length && listForm(joined.orders) === serverForm) {
      show(joined.orders, name, status, { acked: joined.base, version });
    } else {
      const { counts } = joined;
      const join = await askJoin({ name, server: counts.server, added: counts.added, removed: counts.removed, edited: counts.edited });
      if (join) {
        let orders = joined.orders;
        let settledNote = '';
        if (joined.conflicts.length) {
          const mine = await askSide({ name, conflicts: joined.conflicts });
          orders = joined.resolve(mine);
          settledNote = ` ${settled(joined.conflicts, mine)}.`;
        }
        show(orders, name, status, { acked: joined.base, pending: true, version });
        notice(`Se unieron la lista del servidor y los cambios de este navegador (${counts.added} ` +
          `${counts.added === 1 ? 'orden agregada' : 'órdenes agregadas'}` +
          `${counts.removed ? `, ${counts.removed} ${counts.removed === 1 ? 'quitada' : 'quitadas'}` : ''}` +
          `${counts.edited ? `, ${counts.edited} ${counts.edited === 1 ? 'cambiada' : 'cambiadas'}` : ''}); se guardan ahora.` +
          settledNote);
      } else {
        await keepAside(pending);
        show(joined.base, name, status, { version });
        notice('Quedó la lista del servidor. Los cambios de este navegador se descargaron como archivo CSV.');
      }
    }
  }
  await persist();
  notify();
  if (isDirty()) scheduleSave();
}

// A message of the start that stays until seen (notify comes after).
function notice(text) {
  state.notices = [...state.notices, { id: newId(), text }].slice(-MAX_NOTICES);
}

// A tab that only shows the list: the server's open list, then what the
// editing tab announces.
async function showServerList() {
  const open = await serverOpenList();
  if (open) show(open.orders, open.filename, 'abierto', { version: open.version });
  else show([], '', '');
  notify();
}

let lastError = null;
export const startError = () => lastError;

async function becomeEditor() {
  state.role = 'editor';
  lastError = null;
  state.unsynced = false;
  // What the tab showed as a reader was the other tab's save: none of this
  // tab's own is on its way.
  state.saving = false;
  state.stalled = false;
  state.offline = false;
  state.refusals = 0;
  try {
    await reconcile();
  } catch (error) {
    // Without the server's list no change may be saved: it would replace
    // the file with what this tab happens to hold.
    state.unsynced = true;
    lastError = error;
    notify();
  }
}

async function becomeReader(reason) {
  const wasEditor = state.role === 'editor';
  if (wasEditor) await settle();
  state.role = 'reader';
  state.readerReason = reason;
  if (!wasEditor) {
    try {
      await showServerList();
    } catch (error) {
      lastError = error;
    }
  }
  notify();
}

function onMessage(data) {
  if (data.type === 'list' && state.role === 'reader' && data.list) {
    const list = data.list;
    state.orders = Array.isArray(list.orders) ? list.orders : [];
    state.filename = list.filename || '';
    state.status = list.status || '';
    state.path = list.path || '';
    state.summary = list.summary || null;
    state.saving = Boolean(list.saving);
    state.stalled = Boolean(list.stalled);
    state.offline = Boolean(list.offline);
    state.notice = list.notice || '';
    state.notices = Array.isArray(list.notices) ? list.notices : [];
    state.error = list.error || '';
    state.closedName = list.closedName || '';
    state.refusals = Number(list.refusals) || 0;
    state.version += 1;
    state.savedVersion = list.dirty ? state.version - 1 : state.version;
    notify();
  }
}

// A workstation that is not saving still learns what the others changed:
// while the page is in view, the list's version on the server is checked
// now and then, and a newer list is taken in (this browser has no change
// pending then, so nothing needs joining but the news).
const WATCH_MS = 10000;

// The page tells when the operator is in the middle of something that
// points at an order by its place (editing one, answering a question).
let operatorBusy = () => false;
export function onBusyCheck(fn) {
  operatorBusy = fn;
}

let watching = false;

async function watchServer() {
  if (watching) return;
  watching = true;
  try {
    await watchOnce();
  } finally {
    watching = false;
  }
}

async function watchOnce() {
  const idle = () => state.role === 'editor' && !state.unsynced && !inFlight && !state.closing && !isDirty() &&
    state.baseVersion !== null && !state.chosen && !document.hidden && !operatorBusy();
  if (!idle()) return;
  let desk;
  try {
    desk = await api.get('/api/open-list', { quiet: true });
  } catch {
    return;
  }
  if (!idle() || typeof desk.filename !== 'string' || !desk.filename) return;
  const open = desk.status === 'abierto' ? desk.filename : '';
  if (open && open === state.filename) {
    if (desk.version === state.baseVersion) return;
    await takeNews(idle);
    return;
  }
  if (!open && !state.filename) return;
  await followDesk(open, idle);
}

// The list on screen is still the open one, changed elsewhere.
async function takeNews(idle) {
  let data;
  try {
    data = await api.get(`/api/history/${api.part(state.filename)}`, { quiet: true });
  } catch {
    return;
  }
  if (!idle() || typeof data.version !== 'string' || data.version === state.baseVersion || (data.filename && data.filename !== state.filename)) return;
  await joinServerList({ orders: data.orders || [], version: data.version, filename: state.filename }, false);
  await persist();
  notify();
  if (isDirty()) scheduleSave();
}

// The desk's open list is another one than the list on screen (`open`, or
// '' when the list on screen was closed elsewhere): this station follows it
// and says so. Nothing is pending here, so nothing moves.
async function followDesk(open, idle) {
  const was = state.filename;
  let next = null;
  let closed = false;
  if (open) {
    try {
      next = await serverOpenList();
      closed = Boolean(next && was && next.left.some((list) => list.filename === was && list.status === 'cerrado'));
    } catch {
      return;
    }
    if (!next || next.filename !== open) return;
  }
  if (!idle() || state.filename !== was) return;
  if (next) {
    show(next.orders, next.filename, 'abierto', { version: next.version });
    if (!was) state.notice = `Otra estación abrió la lista ${next.filename}: esta estación trabaja ahora en ella.`;
    else if (closed) {
      state.notice = `La lista ${was} se cerró en otra estación y se abrió la lista ${next.filename}: ` +
        `desde ahora todas las estaciones trabajan en ${next.filename}.`;
    } else {
      state.notice = `Otra estación abrió la lista ${next.filename} (desde el Historial o cargando un archivo): ` +
        `desde ahora todas las estaciones trabajan en ${next.filename}. La lista ${was} quedó como estaba.`;
    }
  } else {
    show([], '', '');
    state.baseVersion = '';
    state.notice = `La lista ${was} se cerró en otra estación. La próxima orden que confirmes empieza una lista nueva.`;
  }
  await persist();
  notify();
}

// Start-up: this tab edits the list or shows it.
export async function boot() {
  await tabs.start({ becomeEditor, becomeReader, message: onMessage });
  setInterval(watchServer, WATCH_MS);
  // A page brought back into view catches up at once rather than at the
  // next check.
  document.addEventListener('visibilitychange', () => { if (!document.hidden) watchServer(); });
  if (lastError) throw lastError;
}

// Takes the list over from the tab that has it.
export async function takeOver() {
  const ok = await tabs.takeOver();
  if (lastError) {
    const error = lastError;
    lastError = null;
    throw error;
  }
  return ok;
}

export const readerReason = () => state.readerReason || '';
