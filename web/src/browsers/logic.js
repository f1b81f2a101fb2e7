// Pure helpers of the Redis key and MongoDB collection panels.

export const REDIS_KEY_CHANGED = 'korvane:redis-key-changed'

// A hash as sent: trimmed, non-blank fields; a later row wins.
export function hashValueOf(rows) {
  const out = {}
  for (const r of rows || []) {
    const f = String(r.field ?? '').trim()
    if (f) out[f] = String(r.value ?? '')
  }
  return out
}

export const hashRowsOf = (value) =>
  Object.entries(value && typeof value === 'object' ? value : {}).map(([field, v]) => ({ field, value: v == null ? '' : String(v) }))

export const isValidTtl = (text) => /^\s*-?\d+\s*$/.test(String(text ?? '')) && Number(text) >= -1

// The new name to rename to, or null when nothing is to be done.
export function renameTarget(oldKey, input) {
  const name = String(input ?? '').trim()
  return name && name !== oldKey ? name : null
}

export function formatJsonText(text) {
  return JSON.stringify(JSON.parse(text), null, 2)
}

export const MONGO_PAGE_DEFAULT = 50
export const MONGO_PAGE_MAX = 500

export function findBody({ database, collection, filter, sort, pageSize, skip }) {
  return {
    database,
    collection,
    filter: String(filter ?? '').trim() || '{}',
    sort: String(sort ?? '').trim(),
    limit: pageSize + 1,
    skip,
  }
}

// The page as shown: at most pageSize rows, and whether there is a next one.
export function pageOf(reply, pageSize) {
  const rows = Array.isArray(reply && reply.rows) ? reply.rows : []
  const shown = rows.slice(0, pageSize)
  return {
    hasNext: rows.length > pageSize,
    result: {
      columns: (reply && reply.columns) || [],
      rows: shown,
      rowCount: shown.length,
      duration: (reply && reply.duration) || 0,
      truncated: false,
    },
  }
}

export const prevSkip = (skip, pageSize) => Math.max(0, skip - pageSize)

export function rangeText(skip, rowCount, duration) {
  const span = rowCount > 0 ? `${skip + 1}–${skip + rowCount}` : '0'
  return `${span} · ${duration}ms`
}

export function shellQueryText(collection, filter, sort, pageSize) {
  const f = String(filter ?? '').trim() || '{}'
  const s = String(sort ?? '').trim()
  return `db.getCollection(${JSON.stringify(collection)}).find(${f})${s ? `.sort(${s})` : ''}.limit(${pageSize})`
}
