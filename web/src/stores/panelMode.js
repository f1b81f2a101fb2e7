import { defineStore } from 'pinia'
import { currentPanelMode, setPanelMode } from '../utils/panelMode'
import { useConnectionsStore } from './connections'
import { useWorkspaceStore } from './workspace'
import { useTreeStateStore } from './treeState'
import { useLayoutStore } from './layout'
import { useMetadataStore } from './metadata'
import { useChartsStore } from './charts'

export const usePanelModeStore = defineStore('panelMode', {
  state: () => ({ mode: currentPanelMode(), switching: false }),
  actions: {
    async switchMode(mode) {
      const next = mode === 'offline' ? 'offline' : 'online'
      if (next === this.mode || this.switching) return
      this.switching = true
      try {
        const workspace = useWorkspaceStore()
        const tree = useTreeStateStore()
        const connections = useConnectionsStore()
        const layout = useLayoutStore()
        // The old mode's state is written under the old mode's keys first.
        workspace.persistNow()
        tree.persistNow()
        connections.persistActiveConnection()
        layout.persistNow()

        setPanelMode(next)
        this.mode = next

        workspace.reloadForPanelMode()
        tree.reloadForPanelMode()
        connections.reloadActiveConnection()
        connections.syncActiveConnectionForMode()
        layout.reloadForPanelMode()
        useMetadataStore().clearAll()
        useChartsStore().clearAll()

        await connections.fetchConnections()
        workspace.restoreTabsFromCache()
      } finally {
        this.switching = false
      }
    },
  },
})
