// The browser's own copy of what the server has not acknowledged yet. It
// lives in IndexedDB, not localStorage: Chromium writes localStorage to disk
// seconds after the page sets it, so a browser killed right after a change
// comes back without it, while an IndexedDB transaction with strict
// durability is on disk when it completes. A change is written here before
// it is sent, so whatever the server received, this copy has it too.

const DB = 'kv-devoluciones';
const STORE = 'estado';

let opening = null;

function openDb() {
  if (!opening) {
    opening = new Promise((resolve, reject) => {
      const request = indexedDB.open(DB, 1);
      request.onupgradeneeded = () => request.result.createObjectStore(STORE);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
      request.onblocked = () => reject(new Error('IndexedDB bloqueada por otra pestaña'));
    }).catch((error) => {
      opening = null;
      throw error;
    });
  }
  return opening;
}

function run(mode, action) {
  return openDb().then((db) => new Promise((resolve, reject) => {
    const tx = db.transaction(STORE, mode, mode === 'readwrite' ? { durability: 'strict' } : undefined);
    let result;
    const request = action(tx.objectStore(STORE));
    request.onsuccess = () => { result = request.result; };
    tx.oncomplete = () => resolve(result);
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error || new Error('transacción cancelada'));
  }));
}

// Writes run one after the other, in the order they were asked for.
let queue = Promise.resolve();

export function get(key) {
  return queue.then(() => run('readonly', (store) => store.get(key)));
}

export function put(key, value) {
  const next = queue.then(() => run('readwrite', (store) => store.put(value, key)));
  queue = next.catch(() => {});
  return next;
}

export function remove(key) {
  const next = queue.then(() => run('readwrite', (store) => store.delete(key)));
  queue = next.catch(() => {});
  return next;
}
