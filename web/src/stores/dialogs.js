import { defineStore } from 'pinia'
import { markRaw } from 'vue'

// The workspace's shared dialogs, opened from anywhere: `open(kind, seed,
// handlers)`. One slot per kind, so a DDL view may open over another dialog.
// The host (dialogs/DialogHost.vue) renders them; a dialog's events go to the
// handlers given when it was opened and to every subscriber.
//
// Kinds and their seeds:
//   database     { connectionId, mode: 'create' | 'edit', database }   events: saved
//   createTable  { connectionId, database }                            events: created
//   exportSql    { connectionId, database }
//   importSql    { connectionId, database }                            events: imported
//   view         { connectionId, database, viewName }                  events: saved
//   ddl          { ddl, title }
export const DIALOG_KINDS = ['database', 'createTable', 'exportSql', 'importSql', 'view', 'ddl']

const subscribers = new Set()

export const useDialogsStore = defineStore('dialogs', {
  state: () => ({
    // kind -> { visible, seed, seq, handlers }
    slots: Object.fromEntries(DIALOG_KINDS.map((k) => [k, { visible: false, seed: null, seq: 0, handlers: null }])),
  }),
  actions: {
    open(kind, seed = {}, handlers = null) {
      const slot = this.slots[kind]
      if (!slot) throw new Error(`unknown dialog ${kind}`)
      slot.seed = { ...seed }
      slot.handlers = handlers ? markRaw({ ...handlers }) : null
      // A new seq rebuilds the dialog even when the same one is opened again.
      slot.seq += 1
      slot.visible = true
    },
    close(kind) {
      const slot = this.slots[kind]
      if (slot) slot.visible = false
    },
    isOpen(kind) {
      return !!(this.slots[kind] && this.slots[kind].visible)
    },
    // Called by the host when a dialog raises an event.
    emitEvent(kind, event, payload) {
      const slot = this.slots[kind]
      const seed = slot ? slot.seed : null
      const fn = slot && slot.handlers ? slot.handlers[event] : null
      if (typeof fn === 'function') callSafely(fn, payload, seed)
      for (const sub of subscribers) callSafely(sub, { kind, event, payload, seed })
    },
  },
})

function callSafely(fn, ...args) {
  try {
    const r = fn(...args)
    if (r && typeof r.catch === 'function') r.catch((err) => console.warn('[korvane] dialog handler:', (err && err.message) || err))
  } catch (err) {
    console.warn('[korvane] dialog handler:', (err && err.message) || err)
  }
}

// Listens to every dialog's events ({ kind, event, payload, seed }); returns
// the function that stops listening.
export function onDialogEvent(fn) {
  subscribers.add(fn)
  return () => subscribers.delete(fn)
}
