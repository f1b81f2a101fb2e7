import { defineStore } from 'pinia'
import { tableFavoriteApi } from '../api/modules'

const scopeKey = (id, database) => `${id}:${database}`

export const useTableFavoritesStore = defineStore('tableFavorites', {
  state: () => ({ byScope: {} }),
  actions: {
    getFavorites(id, database) {
      return this.byScope[scopeKey(id, database)] || []
    },
    isFavorite(id, database, table) {
      return this.getFavorites(id, database).some((f) => f.table === table)
    },
    async fetchFavorites(id, database, force = false) {
      const key = scopeKey(id, database)
      if (!force && this.byScope[key]) return this.byScope[key]
      const r = await tableFavoriteApi.list(id, database)
      const items = Array.isArray(r) ? r : (r && Array.isArray(r.items) ? r.items : [])
      this.byScope[key] = items
      return items
    },
    async addFavorite(id, database, table) {
      await tableFavoriteApi.add(id, database, table)
      return this.fetchFavorites(id, database, true)
    },
    async removeFavorite(id, database, table) {
      await tableFavoriteApi.remove(id, database, table)
      return this.fetchFavorites(id, database, true)
    },
    async toggleFavorite(id, database, table) {
      if (this.isFavorite(id, database, table)) {
        await this.removeFavorite(id, database, table)
        return false
      }
      await this.addFavorite(id, database, table)
      return true
    },
    invalidateScope(id, database) {
      delete this.byScope[scopeKey(id, database)]
    },
    invalidateConnection(id) {
      for (const k of Object.keys(this.byScope)) if (k.startsWith(`${id}:`)) delete this.byScope[k]
    },
  },
})

// Lists that show tables put favourites first in their stored order, the rest by name.
export function favoritesFirst(names, favorites) {
  const order = new Map(favorites.map((f, i) => [f.table, i]))
  const fav = names.filter((n) => order.has(n)).sort((a, b) => order.get(a) - order.get(b))
  const rest = names.filter((n) => !order.has(n)).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
  return [...fav, ...rest]
}
