// Quick-open items and their search: only what the workspace has already
// loaded (open tabs, cached table lists and databases, visible connections).
export const EMPTY_QUERY_LIMIT = 60
export const RESULT_LIMIT = 80

const connLabel = (conn, id) => (conn && conn.name) || `#${id}`

export function buildQuickOpenItems({ tabs = [], connections = [], tables = {}, databases = {} }) {
  const byId = new Map(connections.map((c) => [c.id, c]))
  const items = []
  for (const tab of tabs) {
    const conn = tab.connectionId != null ? byId.get(Number(tab.connectionId)) : null
    const subtitle = [conn ? conn.name : '', tab.database || ''].filter(Boolean).join(' / ')
    items.push({
      id: `tab:${tab.id}`,
      kind: 'Tab',
      title: tab.title,
      subtitle,
      searchText: `${tab.title} ${subtitle}`.toLowerCase(),
      tabId: tab.id,
    })
  }
  for (const [key, entry] of Object.entries(tables)) {
    const sep = key.indexOf(':')
    const id = Number(key.slice(0, sep))
    const database = key.slice(sep + 1)
    const conn = byId.get(id)
    if (!conn) continue
    const value = entry && entry.value ? entry.value : entry
    for (const [kind, list] of [['Table', value.tables || []], ['View', value.views || []]]) {
      for (const t of list) {
        const base = `${connLabel(conn, id)} / ${database}`
        items.push({
          id: `${kind === 'Table' ? 'table' : 'view'}:${id}:${database}:${t.name}`,
          kind,
          title: t.name,
          subtitle: t.comment ? `${base} — ${t.comment}` : base,
          searchText: [t.name, database, conn.name || '', t.comment || ''].join(' ').toLowerCase(),
          connectionId: id,
          database,
          table: t.name,
        })
      }
    }
  }
  for (const [key, entry] of Object.entries(databases)) {
    const id = Number(key)
    const conn = byId.get(id)
    if (!conn) continue
    const names = entry && entry.value ? entry.value : entry || []
    for (const database of names) {
      items.push({
        id: `db:${id}:${database}`,
        kind: 'Database',
        title: database,
        subtitle: connLabel(conn, id),
        searchText: `${database} ${conn.name || ''}`.toLowerCase(),
        connectionId: id,
        database,
      })
    }
  }
  for (const conn of connections) {
    const subtitle = [conn.type || 'mysql', conn.host, conn.groupName].filter(Boolean).join(' · ')
    items.push({
      id: `conn:${conn.id}`,
      kind: 'Connection',
      title: conn.name,
      subtitle,
      searchText: `${conn.name} ${subtitle}`.toLowerCase(),
      connectionId: conn.id,
    })
  }
  return items
}

export function searchQuickOpen(items, query) {
  const q = String(query || '').trim().toLowerCase()
  if (!q) return items.slice(0, EMPTY_QUERY_LIMIT)
  const terms = q.split(/\s+/)
  const rank = (title) => {
    const t = String(title || '').toLowerCase()
    return t.startsWith(q) ? 0 : t.includes(q) ? 1 : 2
  }
  return items
    .filter((it) => terms.every((term) => it.searchText.includes(term)))
    .map((it) => ({ it, r: rank(it.title) }))
    .sort((a, b) => a.r - b.r || String(a.it.title).localeCompare(String(b.it.title)))
    .slice(0, RESULT_LIMIT)
    .map((x) => x.it)
}

// The query a table or view row opens with.
export function selectStarSql(name) {
  return `SELECT * FROM \`${String(name).replace(/`/g, '``')}\` LIMIT 100;\n`
}
