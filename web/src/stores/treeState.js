import { defineStore } from 'pinia'
import { modeScopedKey } from '../utils/panelMode'
import { readJSON, writeStorage } from '../utils/storage'

export const TREE_STATE_KEY = 'korvane-tree-state'

function readSnapshot() {
  const v = readJSON(modeScopedKey(TREE_STATE_KEY))
  if (!v || typeof v !== 'object' || !v.connections || typeof v.connections !== 'object' || Array.isArray(v.connections)) {
    return { connections: {} }
  }
  return { connections: v.connections }
}

export const useTreeStateStore = defineStore('treeState', {
  state: () => ({ snapshot: readSnapshot() }),
  actions: {
    persistNow() {
      writeStorage(modeScopedKey(TREE_STATE_KEY), JSON.stringify(this.snapshot))
    },
    reloadForPanelMode() {
      this.snapshot = readSnapshot()
    },
    entry(id) {
      const key = String(id)
      if (!this.snapshot.connections[key]) this.snapshot.connections[key] = { expanded: false, databases: {} }
      const e = this.snapshot.connections[key]
      if (!e.databases || typeof e.databases !== 'object') e.databases = {}
      return e
    },
    setConnExpanded(id, expanded) {
      const e = this.entry(id)
      e.expanded = !!expanded
      if (!expanded) e.databases = {}
      this.persistNow()
    },
    setDbExpanded(id, database, expanded, folders = {}) {
      const e = this.entry(id)
      if (expanded) {
        e.expanded = true
        e.databases[database] = {
          tablesFolder: folders.tablesFolder ?? true,
          viewsFolder: folders.viewsFolder ?? false,
          chartsFolder: folders.chartsFolder ?? false,
        }
      } else {
        delete e.databases[database]
      }
      this.persistNow()
    },
    updateDbFolders(id, database, folders) {
      const e = this.entry(id)
      const d = e.databases[database]
      if (!d) return
      for (const k of ['tablesFolder', 'viewsFolder', 'chartsFolder']) if (k in folders) d[k] = !!folders[k]
      this.persistNow()
    },
    getCachedConnections() {
      return Object.entries(this.snapshot.connections).map(([id, e]) => ({
        id: Number(id),
        expanded: !!(e && e.expanded),
        databases: (e && e.databases) || {},
      }))
    },
    removeConnection(id) {
      delete this.snapshot.connections[String(id)]
      this.persistNow()
    },
    removeDatabase(id, database) {
      const e = this.snapshot.connections[String(id)]
      if (e && e.databases) delete e.databases[database]
      this.persistNow()
    },
  },
})
