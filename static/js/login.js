// The login page: the server answers a failed login with a redirect to
// /login?error=1 (wrong user or password) or /login?error=db (the staff
// database did not answer); the main page sends an expired session here with
// ?sesion=vencida. Each gets one plain Spanish sentence.
const MESSAGES = {
  '1': 'Usuario o contraseña incorrectos. Revisá los datos e intentá de nuevo.',
  db: 'No se pudo validar el usuario: la base de datos de empleados no responde. ' +
      'Intentá de nuevo en unos minutos y, si sigue igual, avisá a Sistemas.',
};
const EXPIRED = 'Tu sesión venció. Ingresá de nuevo: la lista que estabas armando ' +
                'quedó guardada en este navegador.';

function show() {
  const params = new URLSearchParams(window.location.search);
  const box = document.getElementById('login-msg');
  let text = '';
  if (params.has('error')) text = MESSAGES[params.get('error')] || 'No se pudo ingresar. Intentá de nuevo.';
  else if (params.get('sesion') === 'vencida') text = EXPIRED;
  if (text) {
    box.textContent = text;
    box.classList.add(params.has('error') ? 'error' : 'info');
    box.hidden = false;
  }
  const user = document.getElementById('username');
  user.focus();
  user.select();
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', show);
else show();
