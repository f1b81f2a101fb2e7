// The connection tree's pure parts: what the filter shows, group headers,
// table order, expansion keys and the plan for restoring after a reload.

export const SYSTEM_SCHEMAS = ['information_schema', 'performance_schema', 'mysql', 'sys']
export const isSystemSchema = (name) => SYSTEM_SCHEMAS.includes(String(name || '').toLowerCase())

export const isRedis = (c) => !!c && c.type === 'redis'
export const isMongo = (c) => !!c && c.type === 'mongodb'
export const isSql = (c) => !!c && !isRedis(c) && !isMongo(c)
export const isMysql = (c) => !!c && (!c.type || c.type === 'mysql')

export const dbKey = (connId, database) => `${connId}:${database}`
export const normalizeFilter = (text) => String(text || '').trim().toLowerCase()

const has = (v, q) => String(v || '').toLowerCase().includes(q)

// catalog(connId, database) -> { tables: [{name, comment}], views: [{name}] } or null when not cached.
function catalogMatches(cat, q) {
  if (!cat) return false
  return (cat.tables || []).some((t) => has(t.name, q) || has(t.comment, q)) || (cat.views || []).some((v) => has(v.name, q))
}

export function connectionOwnMatch(conn, q) {
  return !q || has(conn.name, q) || has(conn.groupName, q)
}

export function databaseMatches(conn, database, q, catalog) {
  return !q || connectionOwnMatch(conn, q) || has(database, q) || catalogMatches(catalog(conn.id, database), q)
}

// The connections the filter shows; databasesOf(id) gives the loaded names.
export function filterConnections(conns, text, databasesOf, catalog) {
  const q = normalizeFilter(text)
  if (!q) return conns.slice()
  return conns.filter(
    (c) =>
      connectionOwnMatch(c, q) ||
      has(c.host, q) ||
      (databasesOf(c.id) || []).some((d) => has(d, q) || catalogMatches(catalog(c.id, d), q)),
  )
}

export function filterDatabases(conn, databases, text, catalog) {
  const q = normalizeFilter(text)
  if (!q || connectionOwnMatch(conn, q)) return databases.slice()
  return databases.filter((d) => has(d, q) || catalogMatches(catalog(conn.id, d), q))
}

// Tables or views under one database, filtered unless the database or its
// connection matches by name.
export function filterObjects(conn, database, list, text) {
  const q = normalizeFilter(text)
  if (!q || connectionOwnMatch(conn, q) || has(database, q)) return list.slice()
  return list.filter((t) => has(t.name, q) || has(t.comment, q))
}

const collator = new Intl.Collator(undefined, { sensitivity: 'variant' })
export const localeCompare = (a, b) => collator.compare(a, b)

// Favourites first in the favourites' order, then the rest by name.
export function orderTables(tables, favorites) {
  const order = new Map((favorites || []).map((f, i) => [typeof f === 'string' ? f : f.table, i]))
  const fav = tables.filter((t) => order.has(t.name)).sort((a, b) => order.get(a.name) - order.get(b.name))
  const rest = tables.filter((t) => !order.has(t.name)).sort((a, b) => localeCompare(a.name, b.name))
  return [...fav, ...rest]
}

// Group headers only when some shown connection has a group; groups in locale
// order, then the ungrouped ones; the server's order within a group.
export function groupConnections(conns) {
  const name = (c) => String(c.groupName || '').trim()
  if (!conns.some((c) => name(c))) return [{ group: null, connections: conns.slice() }]
  const groups = new Map()
  for (const c of conns) {
    const g = name(c)
    if (!g) continue
    if (!groups.has(g)) groups.set(g, [])
    groups.get(g).push(c)
  }
  const out = [...groups.keys()].sort(localeCompare).map((g) => ({ group: g, connections: groups.get(g) }))
  const rest = conns.filter((c) => !name(c))
  if (rest.length) out.push({ group: '', connections: rest })
  return out
}

// What to bring back from the remembered tree state: connections that still
// exist and were expanded or remember databases, each with its databases.
export function restorePlan(cached, conns) {
  const byId = new Map(conns.map((c) => [c.id, c]))
  const plan = []
  for (const e of cached) {
    const conn = byId.get(Number(e.id))
    if (!conn) continue
    const databases = Object.entries(e.databases || {}).map(([name, f]) => ({
      name,
      tablesFolder: f ? f.tablesFolder !== false : true,
      viewsFolder: !!(f && f.viewsFolder),
      chartsFolder: !!(f && f.chartsFolder),
    }))
    if (!e.expanded && !databases.length) continue
    plan.push({ conn, databases })
  }
  return plan
}

// What the active tab makes the tree select: the active connection, the
// selected database, the query context and the row (null keeps the selection,
// as for a query tab). A tab without a connection gives null: no context.
const BROWSER_TABS = ['redis-key', 'mongo-collection', 'redis-command']
export function tabSelection(tab) {
  if (!tab || tab.connectionId == null) return null
  const id = tab.connectionId
  const key = dbKey(id, tab.database)
  const browser = BROWSER_TABS.includes(tab.type)
  const rows = { 'table-list': `d:${key}`, table: `t:${key}:${tab.table}`, chart: `ch:${key}:${tab.chartId}` }
  return {
    connectionId: Number(id),
    database: tab.database || '',
    context: { connectionId: id, database: browser ? undefined : tab.database || undefined },
    rowKey: rows[tab.type] || (browser ? `c:${id}` : null),
  }
}

// A window of a long list: which rows to render for a scroll position.
export function visibleWindow(count, rowHeight, scrollTop, viewHeight, overscan = 10) {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan)
  const last = Math.min(count, Math.ceil((scrollTop + viewHeight) / rowHeight) + overscan)
  return { first, last: Math.max(first, last), padTop: first * rowHeight, padBottom: Math.max(0, (count - last) * rowHeight) }
}

// Redis keys gathered page by page: a changed key replaces or drops its row.
export function mergeKeyPage(existing, page) {
  const seen = new Set(existing.map((k) => k.key))
  return existing.concat((page || []).filter((k) => k && !seen.has(k.key) && seen.add(k.key)))
}

// The key panel's "korvane:redis-key-changed" event reloads the keys of one
// database of one connection, when that database is open.
export function keyChangeTarget(detail, connId, expandedDbs) {
  if (!detail || Number(detail.connId) !== Number(connId)) return null
  const db = Number(detail.db) || 0
  return expandedDbs.includes(db) ? db : null
}

// The menu is moved inside the window with an 8-pixel margin.
export function clampMenu(x, y, width, height, winW, winH, margin = 8) {
  return {
    x: Math.max(margin, Math.min(x, winW - width - margin)),
    y: Math.max(margin, Math.min(y, winH - height - margin)),
  }
}

export const CHART_TEMPLATE = [
  'SELECT',
  '  $__unixTimeGroup(ts) AS __time,',
  '  SUM(cnt) AS value',
  'FROM table_name',
  'WHERE $__unixTimeFilter(ts)',
  'GROUP BY __time',
  'ORDER BY __time',
].join('\n')
