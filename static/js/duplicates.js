// Lists that share purchase orders: the groups, a merge into a new list
// (only where no single list already holds every order) and deleting the
// lists that are left over, each after a question.
import * as api from './api.js';
import * as list from './list.js';
import { $, el, fill, say, text, working } from './dom.js';
import { confirmAction } from './dialog.js';

const chips = (values) => el('span', { class: 'chips' }, (values || []).map((v) => el('span', { class: 'chip' }, text(v))));

function groupCard(group) {
  const files = Array.isArray(group.files) ? group.files : [];
  const card = el('div', { class: 'group', dataset: { group: text(group.id) } },
    el('h3', {}, `Grupo ${text(group.id)}: ${files.length} listas, ${text(group.merged_orders)} órdenes en total`),
    el('div', {}, 'Órdenes compartidas: ', chips(group.shared_orders)),
    el('div', { class: 'table-wrap' }, el('table', {},
      el('thead', {}, el('tr', {}, el('th', {}, 'Lista'), el('th', { class: 'num' }, 'Órdenes'), el('th', {}, 'Solo en esta lista'), el('th', {}, 'Borrar'))),
      el('tbody', {}, files.map((file) => el('tr', {},
        el('td', {}, text(file.filename)),
        el('td', { class: 'num' }, text(file.orders)),
        el('td', {}, (file.unique_orders || []).length ? chips(file.unique_orders) : el('span', { class: 'muted' }, 'ninguna')),
        el('td', {}, el('input', { type: 'checkbox', class: 'dup-delete', value: text(file.filename), 'aria-label': `Borrar ${text(file.filename)}` }))))))));
  const merge = el('button', { type: 'button', class: 'primary btn-fusionar', disabled: group.can_merge !== true }, 'Fusionar en una lista nueva');
  merge.addEventListener('click', () => mergeGroup(group, merge));
  const remove = el('button', { type: 'button', class: 'danger btn-borrar-marcadas' }, 'Borrar las marcadas');
  remove.addEventListener('click', () => deleteChecked(card, remove));
  card.append(el('div', { class: 'actions' }, merge, remove));
  if (group.can_merge !== true) {
    card.append(el('p', { class: 'muted' }, 'Una de las listas ya tiene todas las órdenes del grupo: no hace falta fusionar; podés borrar las demás.'));
  }
  return card;
}

export async function load() {
  await working($('#btn-duplicadas'), async () => {
    let answer;
    try {
      answer = await api.get('/api/duplicate-csvs');
    } catch (error) {
      say('duplicadas-msg', `No se pudo buscar listas duplicadas: ${error.message}`, 'error');
      return;
    }
    const groups = Array.isArray(answer.groups) ? answer.groups : [];
    fill($('#duplicadas-grupos'), groups.map(groupCard));
    say('duplicadas-msg', groups.length
      ? `${groups.length} ${groups.length === 1 ? 'grupo' : 'grupos'} de listas que comparten órdenes.`
      : 'No hay listas que compartan órdenes de compra.', groups.length ? 'info' : 'ok');
  });
}

async function mergeGroup(group, button) {
  const names = (group.files || []).map((f) => f.filename);
  const yes = await confirmAction('Fusionar listas',
    `Se escribe una lista nueva con las ${text(group.merged_orders)} órdenes de:\n${names.join('\n')}\n` +
    'Las listas originales no se borran.', { okText: 'Fusionar' });
  if (!yes) return;
  await working(button, async () => {
    let answer;
    try {
      answer = await api.post('/api/duplicate-csvs/resolve', { merge_groups: [names] });
    } catch (error) {
      say('duplicadas-msg', `No se pudo fusionar: ${error.message}`, 'error');
      return;
    }
    const merged = answer.merged || [];
    await load();
    say('duplicadas-msg', merged.length
      ? `Se creó la lista fusionada ${merged.join(', ')}. Ahora podés borrar las listas que sobran.`
      : 'No se escribió ninguna lista: las listas del grupo ya no están o no tienen órdenes.', merged.length ? 'ok' : 'warn');
  });
}

async function deleteChecked(card, button) {
  const names = Array.from(card.querySelectorAll('.dup-delete:checked')).map((box) => box.value);
  if (names.length === 0) {
    say('duplicadas-msg', 'Marcá las listas que querés borrar.', 'warn');
    return;
  }
  const onScreen = names.includes(list.filename())
    ? `\nAtención: ${list.filename()} es la lista que está en pantalla; al borrarla, la pantalla queda sin lista y la próxima orden empieza una nueva.` : '';
  const yes = await confirmAction('Borrar listas',
    `Se borran estas listas (si una está también en la carpeta de red, se borra la copia de la red):\n${names.join('\n')}\nEsto no se puede deshacer.${onScreen}`,
    { okText: 'Borrar', danger: true });
  if (!yes) return;
  await working(button, async () => {
    let answer;
    try {
      answer = await api.post('/api/duplicate-csvs/resolve', { delete: names });
    } catch (error) {
      say('duplicadas-msg', `No se pudo borrar: ${error.message}`, 'error');
      return;
    }
    const deleted = answer.deleted || [];
    const missed = names.filter((n) => !deleted.includes(n));
    const wasOnScreen = await list.filesDeleted(deleted);
    await load();
    if (missed.length) {
      say('duplicadas-msg', `No se pudieron borrar: ${missed.join(', ')}.${deleted.length ? ` Se borraron: ${deleted.join(', ')}.` : ''}`, 'error');
    } else {
      say('duplicadas-msg', `Se borraron: ${deleted.join(', ')}.` +
        (wasOnScreen ? ' La lista en pantalla era una de ellas: quedó vacía, y la próxima orden empieza una lista nueva.' : ''), 'ok');
    }
  });
}

export function setup() {
  $('#btn-duplicadas').addEventListener('click', load);
}
