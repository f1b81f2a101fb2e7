import { describe, expect, it } from 'vitest'
import {
  CHART_TEMPLATE,
  clampMenu,
  filterConnections,
  filterDatabases,
  filterObjects,
  groupConnections,
  isSystemSchema,
  keyChangeTarget,
  mergeKeyPage,
  orderTables,
  restorePlan,
  tabSelection,
  visibleWindow,
} from '../src/tree/logic'
import { entry, shownEntries } from '../src/tree/menu'
import { buildRows } from '../src/tree/rows'

const conns = [
  { id: 1, name: 'shop-prod', type: 'mysql', host: '10.0.0.1', groupName: 'b' },
  { id: 2, name: 'cache', type: 'redis', host: 'redis.local', groupName: 'a' },
  { id: 3, name: 'local', type: 'sqlite', host: '/tmp/x.db', groupName: '  ' },
]
const dbs = { 1: ['shop', 'audit'], 3: ['main'] }
const cache = {
  '1:shop': { tables: [{ name: 'orders', comment: 'customer purchases' }, { name: 'users', comment: '' }], views: [{ name: 'v_daily' }] },
  '1:audit': { tables: [{ name: 'events', comment: '' }], views: [] },
}
const catalog = (id, d) => cache[`${id}:${d}`] || null
const databasesOf = (id) => dbs[id] || []

describe('tree filter', () => {
  it.each([
    ['', [1, 2, 3]],
    ['  SHOP ', [1]],
    ['redis.local', [2]],
    ['purchases', [1]],
    ['v_daily', [1]],
    ['main', [3]],
    ['nothing', []],
    ['a', [1, 2, 3]],
  ])('%j shows connections %j', (text, ids) => {
    expect(filterConnections(conns, text, databasesOf, catalog).map((c) => c.id)).toEqual(ids)
  })

  it('a match on a cached comment keeps only that database and that table', () => {
    expect(filterDatabases(conns[0], dbs[1], 'purchases', catalog)).toEqual(['shop'])
    expect(filterObjects(conns[0], 'shop', cache['1:shop'].tables, 'purchases').map((t) => t.name)).toEqual(['orders'])
  })

  it('a connection or database matched by name lists everything under it', () => {
    expect(filterDatabases(conns[0], dbs[1], 'shop-prod', catalog)).toEqual(['shop', 'audit'])
    expect(filterObjects(conns[0], 'audit', cache['1:audit'].tables, 'audit').map((t) => t.name)).toEqual(['events'])
    // the group matches: all databases
    expect(filterDatabases(conns[0], dbs[1], 'b', catalog)).toEqual(['shop', 'audit'])
  })

  it('the host alone shows the connection but filters its databases', () => {
    expect(filterDatabases(conns[0], dbs[1], '10.0.0.1', catalog)).toEqual([])
  })
})

describe('tree grouping', () => {
  it('groups in locale order, then the ungrouped, server order within a group', () => {
    const list = [...conns, { id: 4, name: 'z', groupName: 'a ' }, { id: 5, name: 'y' }]
    const g = groupConnections(list)
    expect(g.map((x) => x.group)).toEqual(['a', 'b', ''])
    expect(g[0].connections.map((c) => c.id)).toEqual([2, 4])
    expect(g[2].connections.map((c) => c.id)).toEqual([3, 5])
  })

  it('has no headers without any group name', () => {
    const g = groupConnections([{ id: 1, groupName: '' }, { id: 2 }])
    expect(g).toEqual([{ group: null, connections: [{ id: 1, groupName: '' }, { id: 2 }] }])
  })
})

describe('tree rows', () => {
  it('puts favourites first in their order, then the rest by name', () => {
    const tables = ['b', 'c', 'a', 'd'].map((name) => ({ name }))
    expect(orderTables(tables, [{ table: 'd' }, { table: 'b' }, { table: 'gone' }]).map((t) => t.name)).toEqual(['d', 'b', 'a', 'c'])
  })

  it('knows the system schemas in any case', () => {
    expect(isSystemSchema('Information_Schema')).toBe(true)
    expect(isSystemSchema('SYS')).toBe(true)
    expect(isSystemSchema('shop')).toBe(false)
  })

  it('renders a window of a long list with its padding', () => {
    const w = visibleWindow(10000, 26, 26 * 5000, 520, 10)
    expect(w.first).toBe(4990)
    expect(w.last).toBe(5030)
    expect(w.padTop + (w.last - w.first) * 26 + w.padBottom).toBe(10000 * 26)
    expect(visibleWindow(3, 26, 0, 520)).toEqual({ first: 0, last: 3, padTop: 0, padBottom: 0 })
  })

  it('appends key pages without repeating keys a rescan returns again', () => {
    const a = mergeKeyPage([], [{ key: 'k1' }, { key: 'k2' }])
    expect(mergeKeyPage(a, [{ key: 'k2' }, { key: 'k3' }]).map((k) => k.key)).toEqual(['k1', 'k2', 'k3'])
  })

  it('reloads on a key change only for this connection and an open database', () => {
    expect(keyChangeTarget({ connId: 7, db: 2 }, 7, [0, 2])).toBe(2)
    expect(keyChangeTarget({ connId: 7 }, 7, [0])).toBe(0)
    expect(keyChangeTarget({ connId: 8, db: 0 }, 7, [0])).toBe(null)
    expect(keyChangeTarget({ connId: 7, db: 3 }, 7, [0])).toBe(null)
  })

  it('keeps a menu inside the window with a margin', () => {
    expect(clampMenu(990, 790, 200, 300, 1000, 800)).toEqual({ x: 792, y: 492 })
    expect(clampMenu(2, 2, 200, 300, 1000, 800)).toEqual({ x: 8, y: 8 })
  })

  it('starts a new chart from the time-series template', () => {
    expect(CHART_TEMPLATE.split('\n')).toHaveLength(7)
    expect(CHART_TEMPLATE.endsWith('ORDER BY __time')).toBe(true)
  })
})

describe('tree restore', () => {
  it('brings back existing connections that were expanded or remember databases', () => {
    const cached = [
      { id: 1, expanded: true, databases: { shop: { tablesFolder: true, viewsFolder: true, chartsFolder: false } } },
      { id: 2, expanded: false, databases: {} },
      { id: 3, expanded: false, databases: { main: { tablesFolder: false } } },
      { id: 99, expanded: true, databases: {} },
    ]
    const plan = restorePlan(cached, conns)
    expect(plan.map((p) => p.conn.id)).toEqual([1, 3])
    expect(plan[0].databases).toEqual([{ name: 'shop', tablesFolder: true, viewsFolder: true, chartsFolder: false }])
    expect(plan[1].databases[0].tablesFolder).toBe(false)
  })
})

describe('menu entries', () => {
  const run = () => {}
  const list = [
    entry('a', 'k.a', run),
    entry('b', (x) => (x.on ? 'k.off' : 'k.on'), run, { divider: true }),
    entry('c', 'k.c', run, { when: (x) => x.mysql, divider: true }),
    entry('d', 'k.d', run, { danger: true }),
    entry('e', 'k.e', run, { when: (x) => x.mysql, divider: true }),
  ]
  it('resolves labels, hides entries and folds their dividers onto the next shown one', () => {
    const off = shownEntries(list, { on: true, mysql: false })
    expect(off.map((e) => [e.id, e.label, e.divider])).toEqual([
      ['a', 'k.a', false],
      ['b', 'k.off', true],
      ['d', 'k.d', true],
    ])
    const on = shownEntries(list, { on: false, mysql: true })
    expect(on.map((e) => [e.id, e.divider])).toEqual([
      ['a', false],
      ['b', true],
      ['c', true],
      ['d', false],
      ['e', true],
    ])
    expect(on[1].label).toBe('k.on')
  })
  it('never starts a menu with a divider', () => {
    const first = shownEntries([entry('x', 'k.x', run, { when: () => false, divider: true }), entry('y', 'k.y', run, { divider: true })], {})
    expect(first.map((e) => [e.id, e.divider])).toEqual([['y', false]])
  })
})

describe('selection follows the active tab', () => {
  it.each([
    [{ type: 'table-list', connectionId: 2, database: 'shop' }, 'd:2:shop', { connectionId: 2, database: 'shop' }],
    [{ type: 'table', connectionId: 2, database: 'shop', table: 'orders' }, 't:2:shop:orders', { connectionId: 2, database: 'shop' }],
    [{ type: 'chart', connectionId: 2, database: 'shop', chartId: 9 }, 'ch:2:shop:9', { connectionId: 2, database: 'shop' }],
    [{ type: 'query', connectionId: 2, database: 'audit' }, null, { connectionId: 2, database: 'audit' }],
    [{ type: 'query', connectionId: 2, database: '' }, null, { connectionId: 2, database: undefined }],
    [{ type: 'redis-key', connectionId: 5, redisDb: 3, redisKey: 'k' }, 'c:5', { connectionId: 5, database: undefined }],
    [{ type: 'mongo-collection', connectionId: 4, database: 'docs', collection: 'c' }, 'c:4', { connectionId: 4, database: undefined }],
  ])('%j selects %j', (tab, rowKey, context) => {
    const sel = tabSelection(tab)
    expect(sel.rowKey).toBe(rowKey)
    expect(sel.context).toEqual(context)
    expect(sel.connectionId).toBe(tab.connectionId)
    expect(sel.database).toBe(tab.database || '')
  })
  it('a tab without a connection clears the context', () => {
    expect(tabSelection({ type: 'query', database: '' })).toBe(null)
    expect(tabSelection(null)).toBe(null)
  })
})

describe('tree rows', () => {
  const conn = { id: 1, name: 'shop-prod', type: 'mysql' }
  const tables = [{ name: 'users', comment: '' }, { name: 'orders', comment: 'customer purchases' }, { name: 'audit', comment: '' }]
  const state = () => ({ conns: { 1: true }, databases: { 1: ['shop'] }, dbLoading: {}, dbs: { '1:shop': { tables: true, views: false, charts: false } }, tablesLoading: {}, redis: {}, mongo: {} })
  const tableRows = (favorites, filter = '') =>
    buildRows({
      conns: [conn],
      filter,
      s: state(),
      catalog: () => ({ tables, views: [] }),
      databasesOf: () => ['shop'],
      favoritesOf: () => favorites,
      chartsOf: () => [],
    })
      .filter((r) => r.kind === 'table')
      .map((r) => (r.favorite ? `*${r.name}` : r.name))

  it('orders favourites first and follows a changed favourites list of the same tables', () => {
    expect(tableRows([])).toEqual(['audit', 'orders', 'users'])
    const favs = [{ table: 'users' }]
    expect(tableRows(favs)).toEqual(['*users', 'audit', 'orders'])
    favs.push({ table: 'orders' })
    expect(tableRows(favs)).toEqual(['*users', '*orders', 'audit'])
    expect(tableRows([{ table: 'orders' }, { table: 'users' }])).toEqual(['*orders', '*users', 'audit'])
    expect(tableRows([])).toEqual(['audit', 'orders', 'users'])
  })

  it('filters in that order, by name or comment', () => {
    expect(tableRows([{ table: 'users' }], 'purchases')).toEqual(['orders'])
    expect(tableRows([{ table: 'users' }], 'ER')).toEqual(['*users', 'orders'])
  })
})
