import { defineStore } from 'pinia'
import { chartApi } from '../api/modules'

const scopeKey = (id, database) => `${id}:${database}`

export const useChartsStore = defineStore('charts', {
  state: () => ({ byScope: {} }),
  actions: {
    list(id, database) {
      return this.byScope[scopeKey(id, database)] || []
    },
    async fetchCharts(id, database, force = false) {
      const key = scopeKey(id, database)
      if (!force && this.byScope[key]) return this.byScope[key]
      const r = await chartApi.list(id, database)
      const items = Array.isArray(r) ? r : (r && Array.isArray(r.items) ? r.items : [])
      this.byScope[key] = items
      return items
    },
    patchChart(id, database, chart) {
      const list = this.byScope[scopeKey(id, database)]
      if (!list) return
      const i = list.findIndex((c) => c.id === chart.id)
      if (i >= 0) list[i] = { ...list[i], ...chart }
    },
    invalidateScope(id, database) {
      delete this.byScope[scopeKey(id, database)]
    },
    invalidateConnection(id) {
      for (const k of Object.keys(this.byScope)) if (k.startsWith(`${id}:`)) delete this.byScope[k]
    },
    clearAll() {
      this.byScope = {}
    },
  },
})
