// Context-menu entries, declared as data so each menu is one list in one place.
// An entry: `id` (also its data-test suffix), `label` (a message key, or a
// function of the target giving one), `run(target)`, and optional `when(target)`
// (shown only when true), `divider` (a line before it) and `danger`.
export const entry = (id, label, run, opts = {}) => ({ id, label, run, ...opts })

// The entries shown for a target, labels resolved to message keys. A divider
// never opens a menu, and two dividers in a row (hidden entries between) fold.
export function shownEntries(entries, target) {
  const out = []
  let pendingDivider = false
  for (const e of entries || []) {
    if (e.when && !e.when(target)) {
      if (e.divider) pendingDivider = true
      continue
    }
    const label = typeof e.label === 'function' ? e.label(target) : e.label
    out.push({ ...e, label, divider: out.length > 0 && (e.divider || pendingDivider) })
    pendingDivider = false
  }
  return out
}
