import { readStorage, writeStorage } from './storage'

export const PANEL_MODE_KEY = 'korvane-panel-mode'

// Read at every call so requests always carry the mode chosen last.
export function currentPanelMode() {
  return readStorage(PANEL_MODE_KEY) === 'offline' ? 'offline' : 'online'
}

export function setPanelMode(mode) {
  writeStorage(PANEL_MODE_KEY, mode === 'offline' ? 'offline' : 'online')
}

export function modeScopedKey(base) {
  return `${base}-${currentPanelMode()}`
}
