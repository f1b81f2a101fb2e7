// The tree's loaded state and its loaders: expansion of connections and
// databases (recorded in the tree state as it changes), the SQL, Redis and
// MongoDB lists under them, and the restore after a reload.
import { reactive } from 'vue'
import { mongoApi, redisApi } from '../api/modules'
import { useChartsStore } from '../stores/charts'
import { useConnectionsStore } from '../stores/connections'
import { useMetadataStore } from '../stores/metadata'
import { useTableFavoritesStore } from '../stores/tableFavorites'
import { useTreeStateStore } from '../stores/treeState'
import { dbKey, isMongo, isMysql, isRedis, isSql, mergeKeyPage, restorePlan } from './logic'

export const KEY_PAGE = 100
const msg = (err) => (err && err.message) || ''

export function useTreeData(report) {
  const connections = useConnectionsStore()
  const metadata = useMetadataStore()
  const favorites = useTableFavoritesStore()
  const charts = useChartsStore()
  const treeState = useTreeStateStore()

  const s = reactive({
    conns: {}, // id -> true when expanded
    databases: {}, // id -> names
    dbLoading: {},
    dbs: {}, // "id:db" -> { tables, views, charts }
    tablesLoading: {},
    chartsLoading: {},
    redis: {}, // id -> { loading, dbs: [{index,name,keys}], open: { index: { pattern, cursor, keys, loading } } }
    mongo: {}, // id -> { loading, dbs: [names], open: { name: { loading, collections } } }
  })

  async function ensureConnected(id) {
    const c = connections.getConnection(id)
    if (!c) throw new Error('tree.connNotFound')
    if (c.status !== 'Connected') await connections.connect(id)
  }

  async function loadDatabases(id, force = false) {
    s.dbLoading[id] = true
    try {
      s.databases[id] = await metadata.fetchDatabases(id, force)
    } catch (err) {
      s.databases[id] = []
      report(msg(err) || 'tree.loadDatabasesFailed')
    } finally {
      s.dbLoading[id] = false
    }
  }

  async function loadTables(id, database, force = false, quiet = false) {
    const key = dbKey(id, database)
    s.tablesLoading[key] = true
    try {
      await Promise.all([metadata.fetchTables(id, database, force), favorites.fetchFavorites(id, database, force).catch(() => [])])
    } catch (err) {
      if (!quiet) report(msg(err) || 'tree.loadTablesFailed')
    } finally {
      s.tablesLoading[key] = false
    }
  }

  async function loadCharts(id, database, force = false, quiet = false) {
    const key = dbKey(id, database)
    s.chartsLoading[key] = true
    try {
      await charts.fetchCharts(id, database, force)
    } catch (err) {
      if (!quiet) report(msg(err) || 'tree.loadChartsFailed')
    } finally {
      s.chartsLoading[key] = false
    }
  }

  function collapseConn(id) {
    delete s.conns[id]
    for (const k of Object.keys(s.dbs)) if (k.startsWith(`${id}:`)) delete s.dbs[k]
    delete s.redis[id]
    delete s.mongo[id]
  }

  // A user's click: failures are shown and the row collapses again.
  async function toggleConn(id, { quiet = false } = {}) {
    if (s.conns[id]) {
      collapseConn(id)
      treeState.setConnExpanded(id, false)
      return false
    }
    s.conns[id] = true
    treeState.setConnExpanded(id, true)
    try {
      await ensureConnected(id)
    } catch (err) {
      collapseConn(id)
      treeState.setConnExpanded(id, false)
      if (!quiet) report(msg(err) || 'tree.connectFailed')
      return false
    }
    await openConn(id)
    return true
  }

  async function openConn(id) {
    s.conns[id] = true
    connections.activeConnectionId = Number(id)
    connections.persistActiveConnection()
    const c = connections.getConnection(id)
    if (isRedis(c)) await loadRedisDatabases(id)
    else if (isMongo(c)) await loadMongoDatabases(id)
    else await loadDatabases(id)
  }

  async function expandDb(id, database, folders = { tables: true, views: false, charts: false }, quiet = false) {
    s.dbs[dbKey(id, database)] = { ...folders }
    const c = connections.getConnection(id)
    const work = [loadTables(id, database, false, quiet)]
    if (isMysql(c)) work.push(loadCharts(id, database, false, quiet))
    await Promise.all(work)
  }

  function collapseDb(id, database) {
    delete s.dbs[dbKey(id, database)]
    treeState.setDbExpanded(id, database, false)
  }

  function setFolder(id, database, folder, open) {
    const d = s.dbs[dbKey(id, database)]
    if (!d) return
    d[folder] = open
    treeState.updateDbFolders(id, database, { [`${folder}Folder`]: open })
  }

  // ---- Redis ----
  async function loadRedisDatabases(id) {
    if (!s.redis[id]) s.redis[id] = { loading: false, dbs: [], open: {} }
    const r = s.redis[id] // the reactive one, not the object assigned
    r.loading = true
    try {
      const list = await redisApi.databases(id)
      r.dbs = Array.isArray(list) ? list : []
    } catch (err) {
      r.dbs = []
      report(msg(err) || 'redis.loadDatabasesFailed')
    } finally {
      r.loading = false
    }
  }

  async function loadKeys(id, index, fresh) {
    const r = s.redis[id]
    const o = r && r.open[index]
    if (!o) return
    o.loading = true
    try {
      await ensureConnected(id)
      const page = await redisApi.keys(id, { db: index, pattern: o.pattern || '*', cursor: fresh ? 0 : o.cursor, count: KEY_PAGE })
      const keys = (page && page.keys) || []
      o.keys = fresh ? mergeKeyPage([], keys) : mergeKeyPage(o.keys, keys)
      o.cursor = Number((page && page.cursor) || 0)
    } catch (err) {
      report(msg(err) || 'redis.loadKeysFailed')
    } finally {
      o.loading = false
    }
  }

  function toggleRedisDb(id, index) {
    const r = s.redis[id]
    if (!r) return
    if (r.open[index]) {
      delete r.open[index]
      return
    }
    r.open[index] = { pattern: '*', cursor: 0, keys: [], loading: false }
    return loadKeys(id, index, true)
  }

  // ---- MongoDB ----
  async function loadMongoDatabases(id) {
    if (!s.mongo[id]) s.mongo[id] = { loading: false, dbs: [], open: {} }
    const m = s.mongo[id]
    m.loading = true
    try {
      const list = await mongoApi.databases(id)
      m.dbs = (Array.isArray(list) ? list : []).map((d) => (typeof d === 'string' ? d : d && d.name)).filter(Boolean)
    } catch (err) {
      m.dbs = []
      report(msg(err) || 'mongo.loadDatabasesFailed')
    } finally {
      m.loading = false
    }
  }

  async function toggleMongoDb(id, database) {
    const m = s.mongo[id]
    if (!m) return
    if (m.open[database]) {
      delete m.open[database]
      return
    }
    m.open[database] = { loading: true, collections: [] }
    const o = m.open[database]
    try {
      await ensureConnected(id)
      const list = await mongoApi.collections(id, database)
      o.collections = (Array.isArray(list) ? list : []).map((c) => (typeof c === 'string' ? c : c && c.name)).filter(Boolean)
    } catch (err) {
      report(msg(err) || 'mongo.loadCollectionsFailed')
    } finally {
      o.loading = false
    }
  }

  // ---- restore ----
  async function restore(conns) {
    for (const { conn, databases } of restorePlan(treeState.getCachedConnections(), conns)) {
      try {
        await ensureConnected(conn.id)
      } catch {
        continue
      }
      await openConn(conn.id)
      if (!isSql(conn)) continue
      const listed = s.databases[conn.id] || []
      for (const d of databases) {
        if (!listed.includes(d.name)) continue
        await expandDb(conn.id, d.name, { tables: d.tablesFolder, views: d.viewsFolder, charts: d.chartsFolder }, true)
      }
    }
  }

  return {
    s,
    ensureConnected,
    loadDatabases,
    loadTables,
    loadCharts,
    toggleConn,
    openConn,
    collapseConn,
    expandDb,
    collapseDb,
    setFolder,
    loadRedisDatabases,
    loadKeys,
    toggleRedisDb,
    loadMongoDatabases,
    toggleMongoDb,
    restore,
  }
}
