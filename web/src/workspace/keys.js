// Ctrl/Cmd+K toggles quick open; with Shift or Alt it is left alone.
export function isQuickOpenKey(e) {
  return !!(e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && (e.key === 'k' || e.key === 'K')
}
