import { defineStore } from 'pinia'
import { markRaw } from 'vue'
import { databaseApi, queryApi, tableApi } from '../api/modules'

export const METADATA_TTL_MS = 60000

const fresh = (entry, force) => !force && entry && Date.now() - entry.at < METADATA_TTL_MS
const scopeKey = (...parts) => parts.map(String).join(':')

// Loads in flight, per store: a caller that does not force joins the load
// already running for the same entry (the tree and the table list open a
// database together). An invalidation forgets them, so a load that began
// before it neither serves later callers nor fills the cache.
const pendingByStore = new WeakMap()
function pendingOf(store) {
  let m = pendingByStore.get(store)
  if (!m) pendingByStore.set(store, (m = new Map()))
  return m
}
function shared(store, key, force, load) {
  const pending = pendingOf(store)
  const running = pending.get(key)
  if (!force && running) return running.promise
  const entry = {}
  const current = () => pending.get(key) === entry
  entry.promise = (async () => {
    try {
      return await load(current)
    } finally {
      if (current()) pending.delete(key)
    }
  })()
  pending.set(key, entry)
  return entry.promise
}
function forget(store, match) {
  const pending = pendingOf(store)
  for (const k of [...pending.keys()]) if (match(k)) pending.delete(k)
}

export const useMetadataStore = defineStore('metadata', {
  state: () => ({ databases: {}, tables: {}, columns: {} }),
  actions: {
    async fetchDatabases(id, force = false) {
      const key = String(id)
      if (fresh(this.databases[key], force)) return this.databases[key].value
      return shared(this, `d:${key}`, force, async (current) => {
        const list = await databaseApi.list(id)
        const names = (Array.isArray(list) ? list : []).map((d) => (typeof d === 'string' ? d : d && d.name)).filter((n) => n != null)
        if (current()) this.databases[key] = { at: Date.now(), value: names }
        return names
      })
    },
    async fetchTables(id, database, force = false) {
      const key = scopeKey(id, database)
      if (fresh(this.tables[key], force)) return this.tables[key].value
      return shared(this, `t:${key}`, force, async (current) => {
        const r = await tableApi.list(id, database)
        // Replaced whole, never changed in place: no deep proxies over thousands of
        // tables, also where a component keeps the lists in a ref of its own.
        const pick = (list) => markRaw((Array.isArray(list) ? list : []).map((x) => ({ name: x.name, comment: x.comment || '' })))
        const value = markRaw({ tables: pick(r && r.tables), views: pick(r && r.views) })
        if (current()) this.tables[key] = { at: Date.now(), value }
        return value
      })
    },
    async fetchTableNames(id, database, force = false) {
      const { tables, views } = await this.fetchTables(id, database, force)
      return [...tables.map((t) => t.name), ...views.map((v) => v.name)]
    },
    async fetchColumnsRich(id, database, table, force = false) {
      const key = scopeKey(id, database, table)
      if (fresh(this.columns[key], force)) return this.columns[key].value
      return shared(this, `c:${key}`, force, async (current) => {
        const r = await queryApi.metadataColumnsRich(id, database, table)
        const value = Array.isArray(r) ? r : []
        if (current()) this.columns[key] = { at: Date.now(), value }
        return value
      })
    },
    invalidateConnection(id) {
      const prefix = `${id}:`
      delete this.databases[String(id)]
      for (const k of Object.keys(this.tables)) if (k.startsWith(prefix)) delete this.tables[k]
      for (const k of Object.keys(this.columns)) if (k.startsWith(prefix)) delete this.columns[k]
      forget(this, (k) => k === `d:${id}` || k.startsWith(`t:${prefix}`) || k.startsWith(`c:${prefix}`))
    },
    invalidateDatabase(id, database) {
      const key = scopeKey(id, database)
      delete this.tables[key]
      for (const k of Object.keys(this.columns)) if (k.startsWith(key + ':')) delete this.columns[k]
      forget(this, (k) => k === `t:${key}` || k.startsWith(`c:${key}:`))
    },
    invalidateTable(id, database, table) {
      delete this.columns[scopeKey(id, database, table)]
      forget(this, (k) => k === `c:${scopeKey(id, database, table)}`)
    },
    clearAll() {
      this.databases = {}
      this.tables = {}
      this.columns = {}
      forget(this, () => true)
    },
  },
})
