// The page's own rules, without a browser: quantities, list names, the text
// offered for copying and the function-key map.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { importStatic } from '../support/static-module.mjs';

const {
  adoptIds, baseName, freshListName, isListName, joinCopy, keyMap, listText, parseQty, rebaseList, renumber, wholeQty,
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

const item = (oc, destino = 'STOCK', extra = {}) => ({
  orden_compra: oc, nombre: `N${oc}`, user: 'U', destino, estado: 'ok', productos: [{ codigo: `C${oc}`, nombre: 'P', cantidad: 1 }], ...extra,
});
const shownList = (orders) => orders.map((x) => `${x.orden_compra}:${x.destino}`).join(' ');

test('what a join does to the server\'s list is counted after this browser\'s removals are applied', () => {
  // This browser removed 2 and edited 3; the server meanwhile added 4 and 5.
  const base = [item('1'), item('2'), item('3')];
  const local = [item('1'), item('3', 'RMA'), item('6')];
  const server = [item('1'), item('2'), item('3'), item('4'), item('5')];
  const result = rebaseList(base, local, server);
  assert.deepEqual(result.counts, { server: 5, removed: 1, edited: 1, added: 1 });
  assert.equal(shownList(result.orders), '1:STOCK 3:RMA 4:STOCK 5:STOCK 6:STOCK');
  // A removal the server had made too takes nothing more from its list.
  const both = rebaseList(base, [item('1'), item('3')], [item('1'), item('3'), item('4')]);
  assert.deepEqual(both.counts, { server: 3, removed: 0, edited: 0, added: 0 });
});

test('every order keeps its identity through a join; the server\'s orders take the ones they are', () => {
  const base = adoptIds([], [item('1'), item('2'), item('3'), item('4'), item('5'), item('6')]);
  const ids = Object.fromEntries(base.map((o) => [o.orden_compra, o._id]));
  // This browser added 7 (save in flight); the other station removed 2 and
  // added 8; the server answers its list, without identities.
  const mine = adoptIds([], [item('7')])[0];
  const local = [...base, mine];
  const server = [item('1'), item('3'), item('4'), item('5'), item('6'), item('8')];
  const result = rebaseList(base, local, server);
  assert.equal(shownList(result.orders), '1:STOCK 3:STOCK 4:STOCK 5:STOCK 6:STOCK 8:STOCK 7:STOCK');
  for (const order of result.orders) {
    if (ids[order.orden_compra]) assert.equal(order._id, ids[order.orden_compra], order.orden_compra);
  }
  assert.equal(result.orders.find((o) => o.orden_compra === '7')._id, mine._id);
  const fresh = result.orders.find((o) => o.orden_compra === '8')._id;
  assert.ok(fresh && !Object.values(ids).includes(fresh) && fresh !== mine._id, 'a new order gets a new identity');
  assert.deepEqual(result.base.map((o) => o._id), result.orders.slice(0, 6).map((o) => o._id), 'the next base has them too');
  // Read again from the server, the same orders get the same identities.
  assert.deepEqual(adoptIds(result.orders, server).map((o) => o._id), result.base.map((o) => o._id));
});

test('one purchase order added on both sides is one order', () => {
  const base = [item('1')];
  // [what this browser added, what the server added, joined, conflicts, joined with this browser's side]
  const cases = [
    ['the same content', [item('9', 'RMA')], [item('9', 'RMA')], '1:STOCK 9:RMA', 0],
    ['other content', [item('9', 'RMA')], [item('9', 'STOCK')], '1:STOCK 9:STOCK', 1, '1:STOCK 9:RMA'],
    ['other orders', [item('9', 'RMA')], [item('8')], '1:STOCK 8:STOCK 9:RMA', 0],
    ['twice here, once there', [item('9', 'RMA'), item('9', 'RMA')], [item('9', 'RMA')], '1:STOCK 9:RMA 9:RMA', 0],
  ];
  for (const [what, added, theirs, joined, conflicts, mine] of cases) {
    const local = adoptIds([], [...base, ...added]);
    const result = rebaseList(local.slice(0, 1), local, [...base, ...theirs]);
    assert.equal(shownList(result.orders), joined, what);
    assert.equal(result.conflicts.length, conflicts, what);
    if (conflicts) {
      assert.equal(result.conflicts[0].kind, 'twin', what);
      assert.deepEqual(result.remote, [], `${what}: not news, a question`);
      assert.equal(shownList(result.resolve(true)), mine, what);
      assert.equal(result.orders[1]._id, local[1]._id, `${what}: the order keeps this browser's identity`);
    }
  }
});

test('a copy joined into the list adds what the list lacks and asks about what differs', () => {
  const current = adoptIds([], [item('1', 'RMA', { obs: 'caja' }), item('2')]);
  const copy = [item('1', 'STOCK'), item('2'), item('3')];
  const joined = joinCopy(current, copy);
  assert.equal(joined.added, 1);
  assert.deepEqual(joined.twins.map((t) => t.label), ['1']);
  assert.equal(shownList(joined.orders), '1:RMA 2:STOCK 3:STOCK');
  const chosen = joined.resolve(true);
  assert.equal(shownList(chosen), '1:STOCK 2:STOCK 3:STOCK');
  assert.equal(chosen[0]._id, current[0]._id);
  assert.equal(chosen[0].obs, 'caja', 'the list\'s remark stays');
  assert.equal(joinCopy(current, [item('2')]).added, 0);
});

// Two orders of one purchase order (100), told apart by what came back:
// product P in one, Q in the other («Orden repetida» → «Agregar igual»).
const ofHundred = (code, destino = 'STOCK') => ({
  orden_compra: '100', nombre: 'N100', user: 'U', destino, estado: 'ok', productos: [{ codigo: code, nombre: `Producto ${code}`, cantidad: 1 }],
});
// Each order as its identity's name, product and destination.
const named = (orders, names) => orders.map((o) => `${names[o._id] || 'nueva'}:${o.productos[0].codigo}:${o.destino}`);

test('two orders of one purchase order keep each its identity through a join, whatever the order of the server\'s rows', () => {
  const base = adoptIds([], [ofHundred('P'), ofHundred('Q')]);
  const [p, q] = base;
  const names = { [p._id]: 'X1', [q._id]: 'X2' };
  const edited = (order, destino) => ({ ...order, destino });
  // [what this station did, what the other left on the server, joined,
  //  news, the order asked about and the list joined with this station's
  //  side of it]
  const cases = [
    ['edited X2; the other removed X1 and edited X2', [p, edited(q, 'RMA')], [ofHundred('Q', 'SCRAP')],
      ['X2:Q:SCRAP'], ['100 quitada en otra estación'], 'X2', ['X2:Q:RMA']],
    ['removed X1; the other edited X2', [q], [ofHundred('P'), ofHundred('Q', 'RMA')],
      ['X2:Q:RMA'], ['100 cambiada en otra estación']],
    ['edited X1; the other removed X2', [edited(p, 'RMA'), q], [ofHundred('P')],
      ['X1:P:RMA'], ['100 quitada en otra estación']],
    ['edited X2; the other edited X1', [p, edited(q, 'RMA')], [ofHundred('P', 'SCRAP'), ofHundred('Q')],
      ['X1:P:SCRAP', 'X2:Q:RMA'], ['100 cambiada en otra estación']],
    ['nothing; the other edited both, its rows in the other order', base, [ofHundred('Q', 'RMA'), ofHundred('P', 'SCRAP')],
      ['X2:Q:RMA', 'X1:P:SCRAP'], ['100 cambiada en otra estación', '100 cambiada en otra estación']],
    ['edited X1; the other edited X2, its rows in the other order', [edited(p, 'RMA'), q], [ofHundred('Q', 'SCRAP'), ofHundred('P')],
      ['X2:Q:SCRAP', 'X1:P:RMA'], ['100 cambiada en otra estación']],
    ['edited X1; the other edited both, its rows in the other order', [edited(p, 'RMA'), q], [ofHundred('Q', 'SCRAP'), ofHundred('P', 'SCRAP')],
      ['X2:Q:SCRAP', 'X1:P:SCRAP'], ['100 cambiada en otra estación'], 'X1', ['X2:Q:SCRAP', 'X1:P:RMA']],
    // Another order of 100 is not either of the two: the purchase order
    // alone says nothing when the list holds two orders of it.
    ['nothing; the other removed both and added 100 with product R', base, [ofHundred('R')],
      ['nueva:R:STOCK'], ['100 quitada en otra estación', '100 quitada en otra estación', '100 agregada en otra estación']],
  ];
  for (const [what, local, server, joined, news, asked, mine] of cases) {
    for (const reversed of [false, true]) {
      const label = `${what}${reversed ? ' (rows reversed)' : ''}`;
      const inOrder = (list) => (reversed ? [...list].reverse() : list);
      const result = rebaseList(base, local, inOrder(server));
      assert.deepEqual(named(result.orders, names), inOrder(joined), label);
      assert.deepEqual([...result.remote].sort(), [...news].sort(), label);
      assert.deepEqual(result.conflicts.map((c) => names[c.id]), asked ? [asked] : [], label);
      if (mine) assert.deepEqual(named(result.resolve(true), names), inOrder(mine), label);
    }
  }
});

test('orders read from the server take the identities of the orders they are, not of their places', () => {
  const known = adoptIds([], [ofHundred('P'), ofHundred('Q'), item('7')]);
  const names = { [known[0]._id]: 'X1', [known[1]._id]: 'X2', [known[2]._id]: 'O7' };
  const shownIds = (orders) => orders.map((o) => `${names[o._id] || 'nueva'}:${o.orden_compra}:${o.productos[0].codigo}`);
  const cases = [
    ['the same rows in the other order', [item('7'), ofHundred('Q'), ofHundred('P')], ['O7:7:C7', 'X2:100:Q', 'X1:100:P']],
    ['both edited, in the other order', [ofHundred('Q', 'RMA'), ofHundred('P', 'RMA')], ['X2:100:Q', 'X1:100:P']],
    ['one edited', [ofHundred('P'), ofHundred('Q', 'RMA')], ['X1:100:P', 'X2:100:Q']],
    ['another order of 100', [ofHundred('R')], ['nueva:100:R']],
    ['another order of 100 beside one of the two', [ofHundred('R'), ofHundred('Q')], ['nueva:100:R', 'X2:100:Q']],
    // One order of a purchase order on each side is that order, whatever
    // came back.
    ['an order of 7 with other products', [{ ...item('7'), productos: [{ codigo: 'Z', nombre: 'Z', cantidad: 2 }] }], ['O7:7:Z']],
  ];
  for (const [what, rows, expected] of cases) {
    assert.deepEqual(shownIds(adoptIds(known, rows)), expected, what);
    assert.deepEqual(shownIds(adoptIds(known, [...rows].reverse())), [...expected].reverse(), `${what} (reversed)`);
  }
});

test('a copy joined into a list with two orders of one purchase order asks about the one it changed', () => {
  const current = adoptIds([], [ofHundred('P'), ofHundred('Q')]);
  const joined = joinCopy(current, [ofHundred('P'), ofHundred('Q', 'RMA')]);
  assert.equal(joined.added, 0);
  assert.equal(joined.twins.length, 1);
  assert.equal(joined.twins[0].theirs._id, current[1]._id);
  const chosen = joined.resolve(true);
  assert.deepEqual(chosen.map((o) => [o._id, o.productos[0].codigo, o.destino]),
    [[current[0]._id, 'P', 'STOCK'], [current[1]._id, 'Q', 'RMA']]);
  // Another order of 100 is added, not taken for either.
  const other = joinCopy(current, [ofHundred('R')]);
  assert.deepEqual([other.added, other.twins.length], [1, 0]);
});
