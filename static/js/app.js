// The main page: wires the areas together, restores the operator's work,
// and hands the function keys their actions.
import * as api from './api.js';
import * as list from './list.js';
import * as listview from './listview.js';
import * as editor from './editor.js';
import * as daily from './daily.js';
import * as history from './history.js';
import * as search from './search.js';
import * as duplicates from './duplicates.js';
import * as vouchers from './vouchers.js';
import * as techreport from './techreport.js';
import * as logistics from './logistics.js';
import * as settings from './settings.js';
import * as keys from './keys.js';
import { $, $$, say } from './dom.js';
import { confirmWhenFree, dialogOpen } from './dialog.js';

const ON_SHOW = {
  historial: () => history.load(),
  comprobantes: () => vouchers.shown(),
  tecnico: () => techreport.shown(),
  config: () => settings.shown(),
};

export function showTab(name) {
  for (const tab of $$('[role=tab]')) {
    const selected = tab.id === `tab-${name}`;
    tab.setAttribute('aria-selected', String(selected));
    tab.tabIndex = selected ? 0 : -1;
    document.getElementById(tab.getAttribute('aria-controls')).hidden = !selected;
  }
  ON_SHOW[name]?.();
  // A panel chosen by key or tab is brought into view when it starts low on
  // the screen.
  const tools = document.getElementById('area-herramientas');
  if (tools.getBoundingClientRect().top > window.innerHeight * 0.5) tools.scrollIntoView({ block: 'start' });
}

function setupTabs() {
  const tabs = $$('[role=tab]');
  tabs.forEach((tab, index) => {
    tab.tabIndex = tab.getAttribute('aria-selected') === 'true' ? 0 : -1;
    tab.addEventListener('click', () => showTab(tab.id.slice(4)));
    tab.addEventListener('keydown', (event) => {
      const step = event.key === 'ArrowRight' ? 1 : event.key === 'ArrowLeft' ? -1 : 0;
      if (!step) return;
      event.preventDefault();
      const next = tabs[(index + step + tabs.length) % tabs.length];
      next.focus();
      showTab(next.id.slice(4));
    });
  });
}

function focusField(selector) {
  const input = $(selector);
  input.focus();
  input.select?.();
}

async function boot() {
  const busy = $('#busy');
  api.onBusy((count) => busy.classList.toggle('on', count > 0));

  settings.onConfig((config) => keys.setBindings(config.keybindings));
  settings.onFolderCheck(async () => {
    if (!list.isEditor() || list.orders().length === 0) return '';
    if (!(await list.retry())) return '';
    return String(list.view().path || '').replace(/[\\/][^\\/]*$/, '');
  });
  settings.setup();
  listview.setup();
  editor.setup({ editingChanged: () => listview.refresh() });
  listview.connectEditor({ edit: (index) => editor.edit(index), editing: () => editor.editingIndex() });
  daily.setup();
  history.setup();
  search.setup();
  duplicates.setup();
  vouchers.setup();
  techreport.setup();
  logistics.setup();
  setupTabs();
  keys.setup({
    buscar_producto: () => editor.productSearchKey(),
    agregar_producto: () => editor.addSelectedProduct(),
    confirmar_orden: () => editor.confirm(),
    copiar_informe: () => { showTab('informe'); daily.copy(); },
    cargar_informe: () => { showTab('informe'); daily.generate(); },
    foco_nombre: () => focusField('#cliente-nombre'),
    foco_user: () => focusField('#cliente-user'),
    foco_busqueda: () => focusField('#orden-ref'),
  });
  keys.setBindings(settings.config().keybindings);

  // Both the server's list and this browser's unsaved changes to it moved
  // on: nothing is dropped without the operator's word.
  list.onBusyCheck(() => editor.editingIndex() !== null || dialogOpen());
  list.onConflict({
    ask: ({ name, server, added, removed, edited }) => confirmWhenFree('La lista cambió en dos lugares',
      `La lista ${name || 'abierta'} cambió en el servidor (desde otra pestaña o computadora) y este navegador ` +
      'tiene cambios que no llegaron a guardarse.\n' +
      `Unir las dos deja las ${server} órdenes del servidor` +
      `${removed ? `, menos ${removed} que quitaste acá,` : ''}` +
      `${edited ? ` con ${edited} que cambiaste acá,` : ''} y agrega ${added} de este navegador.\n` +
      '«Dejar la del servidor» descarga los cambios de este navegador como archivo CSV, para no perderlos.',
      { okText: 'Unir las dos', cancelText: 'Dejar la del servidor' }),
    // Another workstation changed an order that this one changed too, or
    // added the same purchase order with other content.
    side: ({ name, conflicts }) => {
      const edits = conflicts.filter((c) => c.kind !== 'twin').map((c) => c.label);
      const twins = conflicts.filter((c) => c.kind === 'twin').map((c) => c.label);
      return confirmWhenFree('La misma orden cambió en dos estaciones',
        `En la lista ${name || 'abierta'}, ` +
        [edits.length ? `otra estación cambió ${edits.length === 1 ? 'la orden' : 'las órdenes'} ${edits.join(', ')} ` +
          `mientras esta estación también ${edits.length === 1 ? 'la' : 'las'} cambiaba (o quitaba)` : '',
        twins.length ? `otra estación agregó ${twins.length === 1 ? 'la orden' : 'las órdenes'} ${twins.join(', ')} ` +
          `al mismo tiempo que esta estación, con otro contenido (cada orden queda una sola vez)` : '']
          .filter(Boolean).join('; y ') +
        '. Las demás órdenes de las dos estaciones se conservan.\n' +
        '¿Con qué versión de esas órdenes queda la lista?',
        { okText: 'Lo de esta estación', cancelText: 'Lo de la otra estación' });
    },
    // This station saved into a list that had stopped being the desk's open
    // one: the operator says where its changes go. Closing the question
    // without an answer leaves the closed list closed.
    move: async ({ made, open, labels }) => {
      const answer = await confirmWhenFree('La lista abierta cambió',
        (open
          ? `Mientras esta estación trabajaba en ${made}, otra estación abrió la lista ${open}, que es ahora la lista abierta.\n`
          : `Mientras esta estación trabajaba en ${made}, otra estación cerró esa lista.\n`) +
        `¿Dónde va lo que cambiaste acá${labels ? ` (${labels})` : ''}?`,
        {
          okText: open ? `En ${open}, la lista abierta` : 'En una lista nueva',
          cancel: false,
          choices: [{ value: 'made', text: `En ${made}, que se vuelve a abrir` }],
        });
      return answer === 'made' ? 'made' : 'open';
    },
    aside: async (orders) => {
      const response = await api.call('POST', '/api/download-csv', { json: { orders }, as: 'response' });
      listview.download(await response.blob(), `cambios-de-este-navegador-${api.attachmentName(response, 'lista.csv')}`);
    },
  });
  const problems = [];
  try {
    await settings.load();
  } catch (error) {
    if (error.status === 401) return;
    problems.push(`No se pudo leer la configuración: ${error.message} Se usan las teclas de siempre.`);
  }
  try {
    await list.boot();
  } catch (error) {
    if (error.status === 401) return;
    problems.push(`No se pudo recuperar la lista abierta del servidor: ${error.message} ` +
      'Podés abrirla desde el Historial cuando el servidor responda.');
  }
  editor.resumeEditing();
  listview.refresh();
  say('global-msg', problems.join('\n'), 'error');
  document.body.dataset.ready = '1';
  $('#orden-ref').focus();
}

boot();
