import { defineStore } from 'pinia'
import { modeScopedKey } from '../utils/panelMode'
import { readStorage, writeStorage } from '../utils/storage'

export const SIDEBAR_COLLAPSED_KEY = 'korvane-sidebar-collapsed'
export const SIDEBAR_WIDTH_KEY = 'korvane-sidebar-width'
export const SIDEBAR_MIN = 180
export const SIDEBAR_MAX = 520
export const SIDEBAR_DEFAULT = 260
export const SIDEBAR_COLLAPSED_WIDTH = 44

export function clampSidebarWidth(px) {
  const n = Number(px)
  if (!Number.isFinite(n)) return SIDEBAR_DEFAULT
  return Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(n)))
}

export function parseStoredWidth(raw) {
  if (raw == null || String(raw).trim() === '') return SIDEBAR_DEFAULT
  return clampSidebarWidth(Number(raw))
}

function readLayout() {
  return {
    sidebarCollapsed: readStorage(modeScopedKey(SIDEBAR_COLLAPSED_KEY)) === '1',
    sidebarWidth: parseStoredWidth(readStorage(modeScopedKey(SIDEBAR_WIDTH_KEY))),
  }
}

export const useLayoutStore = defineStore('layout', {
  state: () => readLayout(),
  actions: {
    toggleSidebar() {
      this.sidebarCollapsed = !this.sidebarCollapsed
      this.persistNow()
    },
    setSidebarWidth(px) {
      this.sidebarWidth = clampSidebarWidth(px)
      this.persistNow()
    },
    persistNow() {
      writeStorage(modeScopedKey(SIDEBAR_COLLAPSED_KEY), this.sidebarCollapsed ? '1' : '0')
      writeStorage(modeScopedKey(SIDEBAR_WIDTH_KEY), String(this.sidebarWidth))
      this.apply()
    },
    reloadForPanelMode() {
      Object.assign(this, readLayout())
      this.apply()
    },
    apply() {
      const width = this.sidebarCollapsed ? `${SIDEBAR_COLLAPSED_WIDTH}px` : `${this.sidebarWidth}px`
      document.documentElement.style.setProperty('--sidebar-width', width)
    },
  },
})
