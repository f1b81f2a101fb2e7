import { defineStore } from 'pinia'
import { readStorage, writeStorage } from '../utils/storage'

export const THEME_KEY = 'korvane-theme'

function storedTheme() {
  return readStorage(THEME_KEY) === 'dark' ? 'dark' : 'light'
}

export const useThemeStore = defineStore('theme', {
  state: () => ({ mode: storedTheme() }),
  actions: {
    setMode(mode) {
      this.mode = mode === 'dark' ? 'dark' : 'light'
      writeStorage(THEME_KEY, this.mode)
      this.applyTheme()
    },
    applyTheme() {
      const html = document.documentElement
      html.setAttribute('data-theme', this.mode)
      // The component library's own dark variables hang on this class.
      html.classList.toggle('dark', this.mode === 'dark')
    },
  },
})
