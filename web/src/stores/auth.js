import { defineStore } from 'pinia'
import { authApi } from '../api/auth'

export const useAuthStore = defineStore('auth', {
  state: () => ({
    user: null,
    // null until the server has been asked
    initialized: null,
    loading: false,
  }),
  actions: {
    async checkStatus() {
      const data = await authApi.status()
      this.initialized = !!(data && data.initialized)
      return this.initialized
    },
    async fetchMe() {
      try {
        const user = await authApi.me()
        this.user = user && typeof user === 'object' ? { id: user.id, username: user.username } : null
      } catch {
        this.user = null
      }
      return this.user
    },
    async init(username, password) {
      this.loading = true
      try {
        await authApi.init(username, password)
        this.initialized = true
      } finally {
        this.loading = false
      }
    },
    async login(username, password) {
      this.loading = true
      try {
        const user = await authApi.login(username, password)
        this.user = user ? { id: user.id, username: user.username } : null
        return this.user
      } finally {
        this.loading = false
      }
    },
    async logout() {
      try {
        await authApi.logout()
      } finally {
        this.user = null
      }
    },
  },
})
