// One tab edits the list; the others show it. With the Web Locks API the
// editing tab holds a lock for as long as it lives (a closed or crashed tab
// lets it go by itself) and the other tabs wait in line for it. A tab that
// wants the list asks the editing one to finish its save and let go, and
// takes the lock by force only when that tab does not answer. Pages opened
// from another computer's address are not a secure context and have no Web
// Locks: there a BroadcastChannel conversation stands in for the lock, and
// the editing tab's heartbeat for the lock's release: a tab that stops
// beating (crashed, frozen, closed without a word) is taken over by another
// one within a few seconds, after it failed to answer a last call.

const LOCK = 'kv-devoluciones-lista';
const CHANNEL = 'kv-devoluciones';
const YIELD_WAIT_MS = 3000;
const BEAT_MS = 1000;
const SILENT_MS = 3500;

let channel = null;
let role = 'starting';
let hooks = { becomeEditor: async () => {}, becomeReader: async () => {}, message: () => {} };
let release = null;        // resolves the promise that holds the lock
let waiting = null;        // AbortController of the queued lock request
const tabId = `${Date.now()}-${Math.random().toString(36).slice(2)}`;
let claimedAt = 0;         // when this tab became the editor (without Web Locks)
let lastBeat = Date.now(); // when a reader last heard the editing tab
let claiming = false;

export const isEditor = () => role === 'editor';
export const currentRole = () => role;

export function post(message) {
  try {
    channel?.postMessage({ ...message, from: tabId });
  } catch {
    // A closed channel only loses the news.
  }
}

async function enterEditor() {
  role = 'editor';
  await hooks.becomeEditor();
}

// Without Web Locks two tabs may claim the list at the same moment (two
// waiting tabs after a crash, or a new tab whose call the editing one was too
// busy to answer): the earlier claim keeps it, so both sides reach the same
// answer from the same two messages. A tab taken over on purpose gives in.
function yieldsTo(data) {
  if (data.forced) return true;
  const theirs = Number(data.claimedAt) || 0;
  return theirs < claimedAt || (theirs === claimedAt && String(data.from) < tabId);
}

let lastOwnBeat = 0;

function beat() {
  if (role !== 'editor' || navigator.locks) return;
  // A tab that was asleep (frozen, suspended) comes back as the newest
  // claim: whoever took the list meanwhile keeps it.
  const now = Date.now();
  if (lastOwnBeat && now - lastOwnBeat > SILENT_MS) claimedAt = now;
  lastOwnBeat = now;
  post({ type: 'heartbeat', claimedAt });
}

async function watch() {
  if (navigator.locks || role !== 'reader' || claiming) return;
  if (Date.now() - lastBeat < SILENT_MS) return;
  claiming = true;
  try {
    await claimWithoutLocks();
  } finally {
    claiming = false;
    lastBeat = Date.now();
  }
}

async function enterReader(reason) {
  role = 'reader';
  await hooks.becomeReader(reason);
}

// Web Locks: the callback holds the lock until `release` is called.
function holdLock(options) {
  return new Promise((resolve, reject) => {
    navigator.locks.request(LOCK, options, (lock) => {
      if (!lock) {
        resolve(false);
        return undefined;
      }
      resolve(true);
      return new Promise((done) => { release = done; });
    }).catch((error) => {
      // Stolen by a tab that took over, or the wait was abandoned.
      if (role === 'editor') {
        release = null;
        enterReader('taken').then(queue);
      }
      reject(error);
    });
  });
}

// A tab that shows the list waits in line: when the editing tab closes, the
// next one in line edits.
function queue() {
  if (!navigator.locks) return;
  waiting = new AbortController();
  holdLock({ signal: waiting.signal }).then(async (got) => {
    waiting = null;
    if (got && role !== 'editor') {
      await enterEditor();
      post({ type: 'editor' });
    }
  }).catch(() => {});
}

function letGo() {
  if (release) {
    const done = release;
    release = null;
    done();
  }
}

// The editing tab is asked to let go: it finishes its save, shows the list
// read-only and gives the lock away.
async function yieldTo(requester) {
  if (role !== 'editor') return;
  await enterReader('yielded');
  if (navigator.locks) {
    letGo();
    post({ type: 'yielded', to: requester });
    // Back in line only once the other tab has the lock (or never took it):
    // queued at once, this tab would be first in line and get it back.
    setTimeout(() => { if (role === 'reader' && !waiting) queue(); }, YIELD_WAIT_MS * 2);
  } else {
    post({ type: 'yielded', to: requester });
  }
}

function waitFor(type, ms) {
  return new Promise((resolve) => {
    const onMessage = (event) => {
      if (event.data?.type === type && event.data.from !== tabId) {
        channel.removeEventListener('message', onMessage);
        clearTimeout(timer);
        resolve(true);
      }
    };
    const timer = setTimeout(() => {
      channel?.removeEventListener('message', onMessage);
      resolve(false);
    }, ms);
    channel?.addEventListener('message', onMessage);
  });
}

// Takes the list over from the tab that edits it.
export async function takeOver() {
  if (role === 'editor') return true;
  if (navigator.locks) {
    // Out of the line first: the lock must come to this request, not to
    // the one queued at start.
    if (waiting) {
      waiting.abort();
      waiting = null;
    }
    const yielded = waitFor('yielded', YIELD_WAIT_MS);
    post({ type: 'yield', to: tabId });
    await yielded;
    // Usually free now; taken by force from a tab that did not answer.
    let got = await holdLock({ ifAvailable: true });
    if (!got) got = await holdLock({ steal: true });
    if (!got) return false;
    await enterEditor();
    post({ type: 'editor' });
    return true;
  }
  const yielded = waitFor('yielded', YIELD_WAIT_MS);
  post({ type: 'yield', to: tabId });
  await yielded;
  claimedAt = Date.now();
  lastOwnBeat = 0;
  post({ type: 'editor', claimedAt, forced: true });
  await enterEditor();
  return true;
}

export async function start(given) {
  hooks = { ...hooks, ...given };
  if (typeof BroadcastChannel === 'function') {
    channel = new BroadcastChannel(CHANNEL);
    channel.addEventListener('message', (event) => {
      const data = event.data || {};
      if (data.from === tabId) return;
      if (['editing', 'editor', 'heartbeat', 'list'].includes(data.type)) lastBeat = Date.now();
      if (data.type === 'yield' && role === 'editor') yieldTo(data.to);
      else if (data.type === 'hello' && role === 'editor') post({ type: 'editing' });
      else if (['editor', 'heartbeat'].includes(data.type) && role === 'editor' && !navigator.locks) {
        if (yieldsTo(data)) enterReader('taken');
        else beat();
      }
      else if (data.type === 'editor' && role === 'reader' && navigator.locks && !waiting) queue();
      else if (data.type === 'bye' && role === 'reader' && !navigator.locks) claimWithoutLocks();
      hooks.message(data);
    });
  }
  if (navigator.locks) {
    const got = await holdLock({ ifAvailable: true });
    if (got) {
      await enterEditor();
      post({ type: 'editor' });
    } else {
      await enterReader('busy');
      queue();
    }
    return;
  }
  await claimWithoutLocks();
  window.addEventListener('pagehide', () => { if (role === 'editor') post({ type: 'bye' }); });
  setInterval(() => {
    beat();
    watch();
  }, BEAT_MS);
}

async function claimWithoutLocks() {
  if (!channel) {
    await enterEditor();
    return;
  }
  const answered = waitFor('editing', 300);
  post({ type: 'hello' });
  if (await answered) {
    if (role !== 'reader') await enterReader('busy');
  } else {
    claimedAt = Date.now();
    lastOwnBeat = 0;
    post({ type: 'editor', claimedAt });
    await enterEditor();
  }
}
