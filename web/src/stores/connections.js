import { defineStore } from 'pinia'
import { connectionApi } from '../api/modules'
import { commandOfError, reportCommand } from '../api/footer'
import { setConnector } from '../api/reconnect'
import { modeScopedKey } from '../utils/panelMode'
import { usePanelModeStore } from './panelMode'
import { readStorage, removeStorage, writeStorage } from '../utils/storage'

export const ACTIVE_CONNECTION_KEY = 'korvane-active-connection'

function storedActiveConnection() {
  const n = Number(readStorage(modeScopedKey(ACTIVE_CONNECTION_KEY)))
  return Number.isFinite(n) && n > 0 ? n : null
}

export const useConnectionsStore = defineStore('connections', {
  state: () => ({
    connections: [],
    loading: false,
    activeConnectionId: storedActiveConnection(),
  }),
  getters: {
    visibleConnections(state) {
      // The mode store makes this follow a switch; its value is what storage holds.
      const mode = usePanelModeStore().mode
      return state.connections.filter((c) => (c.network || 'online') === mode)
    },
  },
  actions: {
    getConnection(id) {
      return this.connections.find((c) => c.id === Number(id)) || null
    },
    persistActiveConnection() {
      const key = modeScopedKey(ACTIVE_CONNECTION_KEY)
      if (this.activeConnectionId) writeStorage(key, String(this.activeConnectionId))
      else removeStorage(key)
    },
    reloadActiveConnection() {
      this.activeConnectionId = storedActiveConnection()
    },
    syncActiveConnectionForMode() {
      if (this.activeConnectionId == null) return
      if (!this.visibleConnections.some((c) => c.id === this.activeConnectionId)) {
        this.activeConnectionId = null
        this.persistActiveConnection()
      }
    },
    async fetchConnections() {
      this.loading = true
      try {
        const list = await connectionApi.list()
        this.connections = Array.isArray(list) ? list : []
        this.syncActiveConnectionForMode()
      } finally {
        this.loading = false
      }
    },
    async connect(id) {
      try {
        await connectionApi.connect(id)
      } catch (err) {
        reportCommand(commandOfError(err))
        throw err
      }
      this.activeConnectionId = Number(id)
      this.persistActiveConnection()
      await this.fetchConnections()
    },
    async disconnect(id) {
      await connectionApi.disconnect(id)
      if (this.activeConnectionId === Number(id)) {
        this.activeConnectionId = null
        this.persistActiveConnection()
      }
      await this.fetchConnections()
    },
  },
})

// Lets the Redis and MongoDB calls connect a saved connection on first use.
export function installConnector() {
  setConnector((id) => useConnectionsStore().connect(id))
}
