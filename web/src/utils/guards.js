// Back never leaves the page: extra entries sit at the current URL. Each keeps
// the router's own history state and only adds a flag, because an entry whose
// state is the flag alone would make the router lose its position and break
// the next navigation after Back.
export const HISTORY_FLAG = 'korvane'

function pushGuardEntry() {
  const state = window.history.state && typeof window.history.state === 'object' ? window.history.state : {}
  window.history.pushState({ ...state, [HISTORY_FLAG]: true }, '', window.location.href)
}

export function installBackGuard() {
  pushGuardEntry()
  pushGuardEntry()
  const onPop = () => pushGuardEntry()
  window.addEventListener('popstate', onPop)
  return () => window.removeEventListener('popstate', onPop)
}

// Ctrl/Cmd+S never opens the browser's save dialog; the event still reaches
// the page's own shortcuts.
export function isSaveShortcut(e) {
  return !!(e.ctrlKey || e.metaKey) && !e.altKey && (e.key === 's' || e.key === 'S' || e.code === 'KeyS')
}

export function installSaveKeyGuard() {
  const onKey = (e) => {
    if (isSaveShortcut(e)) e.preventDefault()
  }
  window.addEventListener('keydown', onKey, true)
  return () => window.removeEventListener('keydown', onKey, true)
}
