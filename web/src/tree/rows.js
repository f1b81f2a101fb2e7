// Flattens the expanded tree into the rows one virtual list renders.
import { dbKey, filterConnections, filterDatabases, filterObjects, groupConnections, isMongo, isMysql, isRedis, orderTables } from './logic'

// The order of a database's tables, kept while its list and favourites stay
// the same: the filter then only drops rows, it never sorts again.
const orderMemo = new WeakMap()
function ordered(tables, favorites) {
  const fav = favorites && favorites.length ? favorites : null
  const hit = orderMemo.get(tables)
  if (hit && hit.fav === fav && (!fav || hit.favKey === favKey(fav))) return hit.sorted
  const sorted = orderTables(tables, fav || [])
  orderMemo.set(tables, { fav, favKey: fav && favKey(fav), sorted })
  return sorted
}
const favKey = (favorites) => favorites.map((f) => (typeof f === 'string' ? f : f.table)).join('\n')

export function buildRows({ conns, filter, s, catalog, favoritesOf, chartsOf, databasesOf }) {
  const rows = []
  const shown = filterConnections(conns, filter, databasesOf, catalog)
  for (const g of groupConnections(shown)) {
    if (g.group !== null) rows.push({ key: `g:${g.group}`, kind: 'group', depth: 0, label: g.group })
    for (const c of g.connections) {
      const open = !!s.conns[c.id]
      rows.push({ key: `c:${c.id}`, kind: 'conn', depth: 0, conn: c, open })
      if (!open) continue
      if (isRedis(c)) redisRows(rows, c, s.redis[c.id])
      else if (isMongo(c)) mongoRows(rows, c, s.mongo[c.id])
      else sqlRows(rows, c, filter, s, catalog, favoritesOf, chartsOf)
    }
  }
  return rows
}

function sqlRows(rows, c, filter, s, catalog, favoritesOf, chartsOf) {
  if (s.dbLoading[c.id]) return rows.push({ key: `l:${c.id}`, kind: 'note', depth: 1, text: 'tree.loadingDatabases' })
  for (const d of filterDatabases(c, s.databases[c.id] || [], filter, catalog)) {
    const key = dbKey(c.id, d)
    const f = s.dbs[key]
    rows.push({ key: `d:${key}`, kind: 'db', depth: 1, conn: c, database: d, open: !!f })
    if (!f) continue
    const cat = catalog(c.id, d)
    const tables = cat ? filterObjects(c, d, ordered(cat.tables, favoritesOf(c.id, d)), filter) : []
    const views = cat ? filterObjects(c, d, cat.views, filter) : []
    rows.push({ key: `tf:${key}`, kind: 'tables-folder', depth: 2, conn: c, database: d, open: f.tables, count: cat && cat.tables.length ? tables.length : null })
    if (f.tables) {
      if (s.tablesLoading[key] && !cat) rows.push({ key: `tl:${key}`, kind: 'note', depth: 3, text: 'tree.loadingTables' })
      else if (!tables.length) rows.push({ key: `tn:${key}`, kind: 'note', depth: 3, text: 'tree.noTables' })
      const fav = new Set(favoritesOf(c.id, d).map((x) => x.table))
      for (const t of tables) rows.push({ key: `t:${key}:${t.name}`, kind: 'table', depth: 3, conn: c, database: d, name: t.name, comment: t.comment, favorite: fav.has(t.name) })
    }
    if (views.length) {
      rows.push({ key: `vf:${key}`, kind: 'views-folder', depth: 2, conn: c, database: d, open: f.views, count: views.length })
      if (f.views) for (const v of views) rows.push({ key: `v:${key}:${v.name}`, kind: 'view', depth: 3, conn: c, database: d, name: v.name, comment: v.comment })
    }
    if (isMysql(c)) {
      rows.push({ key: `cf:${key}`, kind: 'charts-folder', depth: 2, conn: c, database: d, open: f.charts })
      if (f.charts) {
        const list = chartsOf(c.id, d)
        if (!list.length) rows.push({ key: `cn:${key}`, kind: 'note', depth: 3, text: 'tree.noCharts' })
        for (const ch of list) rows.push({ key: `ch:${key}:${ch.id}`, kind: 'chart', depth: 3, conn: c, database: d, chart: ch, name: ch.name })
      }
    }
  }
}

function redisRows(rows, c, r) {
  if (!r || r.loading) return rows.push({ key: `l:${c.id}`, kind: 'note', depth: 1, text: 'redis.loadingDatabases' })
  for (const d of r.dbs) {
    const o = r.open[d.index]
    rows.push({ key: `rd:${c.id}:${d.index}`, kind: 'redis-db', depth: 1, conn: c, db: d, open: !!o })
    if (!o) continue
    rows.push({ key: `rt:${c.id}:${d.index}`, kind: 'redis-toolbar', depth: 2, conn: c, db: d, state: o })
    if (o.loading && !o.keys.length) rows.push({ key: `rl:${c.id}:${d.index}`, kind: 'note', depth: 2, text: 'redis.loadingKeys' })
    for (const k of o.keys) rows.push({ key: `rk:${c.id}:${d.index}:${k.key}`, kind: 'redis-key', depth: 2, conn: c, db: d, item: k })
    if (o.cursor !== 0) rows.push({ key: `rm:${c.id}:${d.index}`, kind: 'redis-more', depth: 2, conn: c, db: d, state: o })
  }
}

function mongoRows(rows, c, m) {
  if (!m || m.loading) return rows.push({ key: `l:${c.id}`, kind: 'note', depth: 1, text: 'mongo.loadingDatabases' })
  if (!m.dbs.length) rows.push({ key: `mn:${c.id}`, kind: 'note', depth: 1, text: 'mongo.noDatabases' })
  for (const d of m.dbs) {
    const o = m.open[d]
    rows.push({ key: `md:${c.id}:${d}`, kind: 'mongo-db', depth: 1, conn: c, database: d, open: !!o })
    if (!o) continue
    if (o.loading) rows.push({ key: `ml:${c.id}:${d}`, kind: 'note', depth: 2, text: 'mongo.loadingCollections' })
    else if (!o.collections.length) rows.push({ key: `mc:${c.id}:${d}`, kind: 'note', depth: 2, text: 'mongo.noCollections' })
    for (const name of o.collections) rows.push({ key: `mo:${c.id}:${d}:${name}`, kind: 'mongo-coll', depth: 2, conn: c, database: d, name })
  }
}
