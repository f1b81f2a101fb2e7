import { defineStore } from 'pinia'
import { effectScope, watch } from 'vue'
import { LOCALES, getText, locale, t } from '../i18n'
import { setCommandSink } from '../api/footer'
import { modeScopedKey } from '../utils/panelMode'
import { readJSON, writeStorage } from '../utils/storage'
import { logFailure } from '../utils/report'
import { installConnector, useConnectionsStore } from './connections'

export const WORKSPACE_STATE_KEY = 'korvane-workspace-state'
export const PERSIST_DELAY_MS = 350

const enc = encodeURIComponent
export const tabIds = {
  table: (conn, db, table) => `table-${conn}-${db}-${table}`,
  tableList: (conn, db) => `table-list-${conn}-${db}`,
  chart: (conn, chartId) => `chart-${conn}-${chartId}`,
  mongo: (conn, db, coll) => `mongo-doc-${conn}-${enc(db)}-${enc(coll)}`,
  redisKey: (conn, db, key) => `redis-key-${conn}-${db}-${enc(key)}`,
  legacyRedisCommand: (conn, db) => `redis-command-${conn}-${db}`,
}

function queryNumber(id) {
  const m = /^query-(\d+)$/.exec(String(id))
  return m ? Number(m[1]) : 0
}

function readStored() {
  const v = readJSON(modeScopedKey(WORKSPACE_STATE_KEY))
  if (!v || typeof v !== 'object' || !Array.isArray(v.tabs)) return null
  return v
}

let persistTimer = null

export const useWorkspaceStore = defineStore('workspace', {
  state: () => ({
    tabs: [],
    activeTabId: null,
    selectedDatabase: '',
    footerSql: '',
    restoredFromCache: false,
    queryContext: { connectionId: undefined, database: undefined },
    queryCounter: 1,
    persistenceOn: false,
    restoredModes: {},
  }),
  getters: {
    activeTab(state) {
      return state.tabs.find((x) => x.id === state.activeTabId) || null
    },
  },
  actions: {
    // ---- helpers ----
    findTab(id) {
      return this.tabs.find((x) => x.id === id) || null
    },
    addOrActivate(tab) {
      const existing = this.findTab(tab.id)
      if (existing) {
        this.activeTabId = existing.id
        return existing
      }
      this.tabs.push(tab)
      this.activeTabId = tab.id
      return this.findTab(tab.id)
    },
    nextQueryNumber() {
      const n = this.queryCounter
      this.queryCounter = n + 1
      return n
    },

    // ---- opening ----
    openTableTab(connectionId, database, table, subTab = 'data') {
      const id = tabIds.table(connectionId, database, table)
      const existing = this.findTab(id)
      if (existing) {
        existing.initialSubTab = subTab
        this.activeTabId = id
        return existing
      }
      return this.addOrActivate({ id, type: 'table', title: table, connectionId, database, table, initialSubTab: subTab })
    },
    openTableDesignTab(connectionId, database, table) {
      return this.openTableTab(connectionId, database, table, 'design')
    },
    openTableListTab(connectionId, database) {
      const tab = this.addOrActivate({ id: tabIds.tableList(connectionId, database), type: 'table-list', title: database, connectionId, database })
      this.selectedDatabase = database
      return tab
    },
    openQueryTab(connectionId, database, options = {}) {
      const n = this.nextQueryNumber()
      const given = typeof options.title === 'string' && options.title.trim() ? options.title.trim() : ''
      const tab = { id: `query-${n}`, type: 'query', title: given || t('tabs.queryNum', { n }), database: database || '', sql: options.sql || '' }
      // A default title is kept as its number, so it follows the language.
      if (!given) tab.titleNum = n
      if (connectionId != null) tab.connectionId = connectionId
      if (options.favoriteId != null) tab.favoriteId = options.favoriteId
      return this.addOrActivate(tab)
    },
    openChartTab(connectionId, database, chartId, title, mode = 'preview') {
      const id = tabIds.chart(connectionId, chartId)
      const existing = this.findTab(id)
      if (existing) {
        Object.assign(existing, { title, database, chartId, chartMode: mode })
        this.activeTabId = id
        return existing
      }
      return this.addOrActivate({ id, type: 'chart', title, connectionId, database, chartId, chartMode: mode })
    },
    openMongoCollectionTab(connectionId, database, collection) {
      return this.addOrActivate({ id: tabIds.mongo(connectionId, database, collection), type: 'mongo-collection', title: collection, connectionId, database, collection })
    },
    openRedisKeyTab(connectionId, db, key) {
      return this.addOrActivate({ id: tabIds.redisKey(connectionId, db, key), type: 'redis-key', title: key, connectionId, database: '', redisKey: key, redisDb: db })
    },
    openRedisCommandTab(connectionId, db = 0, text = '') {
      let legacy = ''
      const legacyId = tabIds.legacyRedisCommand(connectionId, db)
      const old = this.findTab(legacyId)
      if (old) {
        legacy = String(old.redisCommand || '').trim()
        this.tabs = this.tabs.filter((x) => x.id !== legacyId)
        if (this.activeTabId === legacyId) this.activeTabId = null
      }
      const candidates = this.tabs.filter((x) => x.type === 'query' && x.connectionId === connectionId)
      const dbOf = (x) => x.redisDb ?? 0
      const active = candidates.find((x) => x.id === this.activeTabId)
      let chosen = null
      if (active && dbOf(active) === db) chosen = active
      else chosen = [...candidates].reverse().find((x) => dbOf(x) === db) || active || candidates[candidates.length - 1] || null
      if (chosen) {
        chosen.redisDb = db
        if (text) chosen.sql = text
        else if (!String(chosen.sql || '').trim() && legacy) chosen.sql = legacy
        this.activeTabId = chosen.id
      } else {
        const n = this.nextQueryNumber()
        chosen = this.addOrActivate({ id: `query-${n}`, type: 'query', title: t('tabs.queryNum', { n }), titleNum: n, connectionId, database: '', sql: text || legacy, redisDb: db })
      }
      this.setQueryContext(connectionId, undefined)
      return chosen
    },
    openQueryTabFromContext() {
      return this.openQueryTab(this.queryContext.connectionId, this.queryContext.database)
    },
    setQueryContext(connectionId, database) {
      this.queryContext = { connectionId, database }
    },
    duplicateTab(id) {
      const tab = this.findTab(id)
      if (!tab || tab.type !== 'query') return null
      return this.openQueryTab(tab.connectionId, tab.database, { title: t('tabs.copyTitle', { title: tab.title }), sql: tab.sql })
    },
    renameTab(id, title) {
      const tab = this.findTab(id)
      const v = String(title || '').trim()
      if (tab && v) {
        tab.title = v
        delete tab.titleNum
      }
    },
    // Default titles ("Query 3") in the current language; titles the user gave stay.
    relabelDefaultTitles() {
      for (const tab of this.tabs) {
        if (Number.isInteger(tab.titleNum)) tab.title = t('tabs.queryNum', { n: tab.titleNum })
      }
    },
    setActiveTab(id) {
      if (this.findTab(id)) this.activeTabId = id
    },
    moveTab(fromId, toId) {
      if (fromId === toId) return
      const from = this.tabs.findIndex((x) => x.id === fromId)
      const to = this.tabs.findIndex((x) => x.id === toId)
      if (from < 0 || to < 0) return
      const [tab] = this.tabs.splice(from, 1)
      this.tabs.splice(to, 0, tab)
    },
    updateTab(id, fields) {
      const tab = this.findTab(id)
      if (!tab) return
      // A title given here (a saved favourite's name) is no longer a default one.
      if ('title' in fields && !('titleNum' in fields)) delete tab.titleNum
      Object.assign(tab, fields)
    },
    setFooterSql(text) {
      if (typeof text === 'string' && text !== '') this.footerSql = text
    },

    // ---- closing ----
    closeTab(id) {
      const i = this.tabs.findIndex((x) => x.id === id)
      if (i < 0) return
      this.tabs.splice(i, 1)
      if (this.activeTabId === id) {
        const next = this.tabs[Math.max(0, i - 1)]
        this.activeTabId = next ? next.id : null
      }
    },
    closeOtherTabs(id) {
      this.tabs = this.tabs.filter((x) => x.id === id)
      this.activeTabId = this.tabs.length ? id : null
    },
    closeTabsToRight(id) {
      const i = this.tabs.findIndex((x) => x.id === id)
      if (i < 0) return
      const removed = this.tabs.slice(i + 1).map((x) => x.id)
      this.tabs = this.tabs.slice(0, i + 1)
      if (removed.includes(this.activeTabId)) this.activeTabId = id
    },
    closeAllTabs() {
      this.tabs = []
      this.activeTabId = null
    },
    closeWhere(pred) {
      this.tabs = this.tabs.filter((x) => !pred(x))
      if (!this.findTab(this.activeTabId)) {
        const last = this.tabs[this.tabs.length - 1]
        this.activeTabId = last ? last.id : null
      }
    },
    closeTabsByConnection(connectionId) {
      this.closeWhere((x) => x.connectionId === connectionId)
    },
    closeTabsByDatabase(connectionId, database) {
      this.closeWhere((x) => x.connectionId === connectionId && x.database === database && x.type !== 'query')
    },
    closeTabsByTable(connectionId, database, table) {
      this.closeWhere((x) => x.type === 'table' && x.connectionId === connectionId && x.database === database && x.table === table)
    },

    // ---- persistence ----
    snapshotState() {
      return {
        tabs: this.tabs.filter((x) => x.type === 'query' || Number(x.connectionId) > 0).map((x) => ({ ...x })),
        activeTabId: this.activeTabId,
        selectedDatabase: this.selectedDatabase,
        queryContext: { ...this.queryContext },
        tabCounter: this.queryCounter,
      }
    },
    writeNow() {
      writeStorage(modeScopedKey(WORKSPACE_STATE_KEY), JSON.stringify(this.snapshotState()))
    },
    schedulePersist() {
      if (!this.persistenceOn) return
      clearTimeout(persistTimer)
      persistTimer = setTimeout(() => {
        persistTimer = null
        if (this.persistenceOn) this.writeNow()
      }, PERSIST_DELAY_MS)
    },
    enablePersistence() {
      this.persistenceOn = true
      this.writeNow()
    },
    persistNow() {
      clearTimeout(persistTimer)
      persistTimer = null
      if (this.persistenceOn) this.writeNow()
    },
    reloadForPanelMode() {
      clearTimeout(persistTimer)
      persistTimer = null
      this.persistenceOn = false
      this.tabs = []
      this.activeTabId = null
      this.selectedDatabase = ''
      this.footerSql = ''
      this.queryContext = { connectionId: undefined, database: undefined }
      this.restoredFromCache = false
      this.restoredModes = {}
    },
    restoreTabsFromCache() {
      const mode = modeScopedKey('')
      if (this.restoredModes[mode]) return
      this.restoredModes[mode] = true
      const stored = readStored()
      if (!stored) {
        this.enablePersistence()
        return
      }
      let counter = Math.max(this.queryCounter, Number(stored.tabCounter) || 0)
      for (const tab of stored.tabs) {
        if (tab && tab.type === 'query') counter = Math.max(counter, queryNumber(tab.id) + 1)
      }
      this.queryCounter = counter

      const connections = useConnectionsStore()
      if (stored.tabs.length > 0 && connections.connections.length === 0) {
        this.restoredModes[mode] = false
        return
      }
      const exists = (id) => connections.connections.some((c) => c.id === Number(id))
      const idMap = new Map()
      const kept = []
      for (const tab of stored.tabs) {
        if (!tab || typeof tab !== 'object' || typeof tab.id !== 'string') continue
        const hasConn = tab.connectionId != null && Number(tab.connectionId) > 0
        if (tab.type === 'redis-command') {
          if (!hasConn || !exists(tab.connectionId)) continue
          const n = this.nextQueryNumber()
          const converted = {
            id: `query-${n}`,
            type: 'query',
            title: t('tabs.queryNum', { n }),
            titleNum: n,
            connectionId: Number(tab.connectionId),
            database: tab.database || '',
            sql: tab.sql || tab.redisCommand || '',
            redisDb: tab.redisDb ?? 0,
          }
          idMap.set(tab.id, converted.id)
          kept.push(converted)
          continue
        }
        if (hasConn ? exists(tab.connectionId) : tab.type === 'query') kept.push({ ...tab })
      }
      const keptIds = new Set(kept.map((x) => x.id))
      const opened = this.tabs.filter((x) => !keptIds.has(x.id))
      for (const tab of kept) {
        // Tabs saved before titles kept their number: a default title in either language is one.
        const n = Number((/^query-(\d+)$/.exec(tab.id) || [])[1])
        if (tab.type === 'query' && tab.titleNum === undefined && n > 0 && LOCALES.some((l) => getText('tabs.queryNum', l, { n }) === tab.title)) {
          tab.titleNum = n
        }
      }
      this.tabs = [...kept, ...opened]
      this.relabelDefaultTitles()
      if (typeof stored.selectedDatabase === 'string') this.selectedDatabase = stored.selectedDatabase
      if (stored.queryContext && typeof stored.queryContext === 'object') {
        this.queryContext = { connectionId: stored.queryContext.connectionId, database: stored.queryContext.database }
      }
      const wanted = idMap.get(stored.activeTabId) || stored.activeTabId
      const last = this.tabs[this.tabs.length - 1]
      this.activeTabId = this.findTab(wanted) ? wanted : last ? last.id : null
      this.restoredFromCache = true
      this.enablePersistence()

      const seen = new Set()
      for (const tab of kept) {
        const id = Number(tab.connectionId)
        if (!(id > 0) || seen.has(id)) continue
        seen.add(id)
        const conn = connections.getConnection(id)
        if (conn && conn.status !== 'Connected') connections.connect(id).catch((err) => logFailure(`connecting connection ${id}`, err))
      }
    },
  },
})

const installed = new WeakSet()

// Wires the store's watchers and the status bar's sink once per store instance
// (the workspace page mounts again after every login).
export function installWorkspacePersistence(store = useWorkspaceStore()) {
  setCommandSink((text) => store.setFooterSql(text))
  installConnector()
  if (installed.has(store)) return store
  installed.add(store)
  // Detached from the page's scope so it outlives the page that installed it.
  effectScope(true).run(() => {
    watch(locale, () => store.relabelDefaultTitles())
    watch(
      () => [store.tabs, store.activeTabId, store.selectedDatabase, store.queryContext],
      () => store.schedulePersist(),
      { deep: true },
    )
  })
  return store
}
