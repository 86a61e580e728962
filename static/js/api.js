// Every call to the server goes through here: one place that turns failures
// into Spanish sentences, sends an expired session back to the login page and
// shows that the program is working while a call is open.

export class ApiError extends Error {
  // status 0: no answer at all (the server is down, unreachable, or did
  // not answer in time). data: the JSON body of an error answer, if any.
  constructor(message, status = 0, data = null) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.data = data;
  }
}

const listeners = new Set();
let open = 0;

// fn(count) is told how many calls are open after every change.
export function onBusy(fn) {
  listeners.add(fn);
}

function busy(delta) {
  open += delta;
  for (const fn of listeners) fn(open);
}

let expiredHandler = () => window.location.assign('/login?sesion=vencida');

// Replaces what happens on a 401 (the page saves its work first).
export function onSessionExpired(fn) {
  expiredHandler = fn;
}

const STATUS_TEXT = {
  400: 'El servidor no aceptó los datos enviados',
  404: 'No se encontró lo pedido',
  405: 'El servidor no admite esta operación',
  413: 'Los datos enviados son demasiado grandes',
  500: 'El servidor tuvo un error y no pudo completar la operación',
  502: 'Una de las fuentes de datos falló',
  503: 'El servidor no está disponible',
};

async function errorFrom(response) {
  const status = response.status;
  let detail = '';
  let data = null;
  const type = response.headers.get('content-type') || '';
  try {
    if (type.includes('json')) {
      const body = await response.json();
      data = body;
      if (body && typeof body.error === 'string') detail = body.error;
    } else if (type.startsWith('text/plain')) {
      detail = (await response.text()).trim();
    }
  } catch {
    // The status alone says enough.
  }
  if (detail) return new ApiError(detail, status, data);
  const base = STATUS_TEXT[status] || 'El servidor respondió con un error';
  return new ApiError(`${base} (error ${status}).`, status, data);
}

// The file name of an attachment, from Content-Disposition.
export function attachmentName(response, fallback) {
  const header = response.headers.get('content-disposition') || '';
  const star = /filename\*=UTF-8''([^;]+)/i.exec(header);
  if (star) return decodeURIComponent(star[1]);
  const plain = /filename="?([^";]+)"?/i.exec(header);
  return plain ? plain[1].trim() : fallback;
}

// One request. `json` is sent as a JSON body, `form` as multipart form data.
// Answers the parsed JSON, or, with as: 'response', the response itself for
// file answers. `signal` aborts the call (it then fails as one without an
// answer). Throws ApiError with a sentence for the operator.
// `quiet` calls (checks the page makes by itself) do not show the busy sign.
export async function call(method, url, { json, form, as = 'json', signal, quiet = false } = {}) {
  const init = { method, credentials: 'same-origin', headers: {} };
  if (signal) init.signal = signal;
  if (json !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(json);
  } else if (form !== undefined) {
    init.body = form;
  }
  if (as === 'json') init.headers.Accept = 'application/json';
  if (!quiet) busy(+1);
  try {
    let response;
    try {
      response = await fetch(url, init);
    } catch {
      throw new ApiError('No se pudo conectar con el servidor. Revisá que el programa de devoluciones siga abierto e intentá de nuevo.');
    }
    if (response.status === 401) {
      expiredHandler();
      throw new ApiError('Tu sesión venció. Volvé a ingresar.', 401);
    }
    if (!response.ok) throw await errorFrom(response);
    if (as === 'response') return response;
    try {
      return await response.json();
    } catch {
      throw new ApiError('El servidor respondió algo que no se pudo leer.', response.status);
    }
  } finally {
    if (!quiet) busy(-1);
  }
}

export const get = (url, options) => call('GET', url, options);
export const post = (url, json, options = {}) => call('POST', url, { ...options, json });
export const del = (url, options) => call('DELETE', url, options);

// A path parameter: every character that could change the path is escaped.
export const part = (value) => encodeURIComponent(String(value ?? ''));
