// The page's own rules, without a browser: quantities, list names, the text
// offered for copying and the function-key map.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { importStatic } from '../support/static-module.mjs';

const {
  baseName, freshListName, isListName, keyMap, listText, parseQty, rebaseList, renumber, wholeQty,
} = await importStatic('js/model.js');

test('look-up quantities become whole numbers of at least 1', () => {
  const cases = [
    [2, 2], ['2,5', 2], ['2.9', 2], ['0', 1], [0, 1], [-3, 1], ['dos', 1], [null, 1], ['', 1], [' 3 ', 3], ['Infinity', 1],
  ];
  for (const [input, expected] of cases) assert.equal(wholeQty(input), expected, `wholeQty(${JSON.stringify(input)})`);
});

test('typed quantities must be whole numbers above zero', () => {
  const cases = [['1', 1], [' 12 ', 12], ['0', null], ['-1', null], ['1.5', null], ['2,0', null], ['', null], ['x', null], ['99999999999999999999', null]];
  for (const [input, expected] of cases) assert.equal(parseQty(input), expected, `parseQty(${JSON.stringify(input)})`);
});

test('a new list name avoids every name already taken', () => {
  const at = new Date(2025, 2, 5, 14, 7);
  assert.equal(freshListName(at, []), 'devoluciones-05-03-25-14-07.csv');
  assert.equal(freshListName(at, ['devoluciones-05-03-25-14-07.csv']), 'devoluciones-05-03-25-14-07-2.csv');
  assert.equal(freshListName(at, ['devoluciones-05-03-25-14-07.csv', 'devoluciones-05-03-25-14-07-2.csv']),
    'devoluciones-05-03-25-14-07-3.csv');
});

test('only names of the list form keep their name when loaded', () => {
  const cases = [
    ['devoluciones-05-03-25-14-07.csv', true], ['devoluciones-fusion-05-03-25-14-07.csv', true],
    ['Devoluciones-05-03-25.csv', false], ['lista.csv', false], ['devoluciones-x.CSV', false],
  ];
  for (const [name, expected] of cases) assert.equal(isListName(name), expected, name);
  assert.equal(baseName('C:\\Users\\op\\devoluciones-1.csv'), 'devoluciones-1.csv');
  assert.equal(baseName('a/b/c.csv'), 'c.csv');
});

test('the list text is the header with the date, the buyers and the RMA lines', () => {
  const at = new Date(2025, 2, 5, 9, 0);
  const summary = { usuarios: 'DEVOLUCIONES DEL DIA (05/03) ana(caja rota), ', rmas: '3x X1\n1x Y2' };
  assert.equal(listText('Buenas *{fecha}* y {fecha}', summary, at),
    'Buenas *05/03/2025* y 05/03/2025\n\nDEVOLUCIONES DEL DIA (05/03) ana(caja rota), \n\nRMA:\n3x X1\n1x Y2');
  assert.equal(listText('', { usuarios: 'U', rmas: '' }, at), 'U');
});

test('orders are numbered by their place', () => {
  assert.deepEqual(renumber([{ num: 7 }, { num: 3 }]).map((o) => o.num), [1, 2]);
});

test('function keys come from the configuration over the defaults', () => {
  const map = keyMap({ confirmar_orden: 'F10', otra_accion: 'F12', buscar_producto: '' });
  assert.equal(map.get('f10'), 'confirmar_orden');
  assert.equal(map.get('f4'), undefined);
  assert.equal(map.get('f12'), undefined, 'actions the page does not know are not bound');
  assert.equal(map.get('f2'), undefined, 'an empty binding leaves the action without a key');
  assert.equal(keyMap(null).get('f9'), 'foco_busqueda');
  // Two actions on one key: the first in the page's order keeps it.
  assert.equal(keyMap({ agregar_producto: 'F2' }).get('f2'), 'buscar_producto');
});

test('one station\'s changes are joined onto the other\'s list, in place', () => {
  const o = (oc, destino = 'STOCK') => ({
    orden_compra: oc, nombre: `N${oc}`, user: 'U', destino, estado: 'ok', productos: [{ codigo: `C${oc}`, nombre: 'P', cantidad: 1 }],
  });
  const base = [o('1'), o('2')];
  const shown = (orders) => orders.map((x) => `${x.orden_compra}:${x.destino}`).join(' ');
  // [what this station did, what the server has now, joined, news, conflicts, joined with this station's side]
  const cases = [
    ['added 3', [...base, o('3')], [...base, o('4')], '1:STOCK 2:STOCK 4:STOCK 3:STOCK', ['4 agregada en otra estación'], 0],
    ['added 3, which arrived without its answer', [...base, o('3')], [...base, o('3')], '1:STOCK 2:STOCK 3:STOCK', [], 0],
    ['edited 1', [o('1', 'RMA'), o('2')], [...base, o('4')], '1:RMA 2:STOCK 4:STOCK', ['4 agregada en otra estación'], 0],
    ['removed 2', [o('1')], [o('1'), o('2', 'RMA')], '1:STOCK 2:RMA', [], 1, '1:STOCK'],
    ['edited 1 as the server did', [o('1', 'RMA'), o('2')], [o('1', 'RMA'), o('2')], '1:RMA 2:STOCK', [], 0],
    ['edited 1 otherwise', [o('1', 'RMA'), o('2')], [o('1', 'SCRAP'), o('2')], '1:SCRAP 2:STOCK', [], 1, '1:RMA 2:STOCK'],
    ['kept all', [...base, o('5')], [o('2')], '2:STOCK 5:STOCK', ['1 quitada en otra estación'], 0],
    ['changed nothing', base, [o('2', 'RMA'), o('1')], '2:RMA 1:STOCK', ['2 cambiada en otra estación'], 0],
  ];
  for (const [what, local, server, joined, news, conflicts, mine] of cases) {
    const result = rebaseList(base, local, server);
    assert.equal(shown(result.orders), joined, what);
    assert.deepEqual(result.remote, news, what);
    assert.equal(result.conflicts.length, conflicts, what);
    if (mine) assert.equal(shown(result.resolve(true)), mine, what);
    assert.deepEqual(result.orders.map((x) => x.num), result.orders.map((_, i) => i + 1), what);
  }
});
