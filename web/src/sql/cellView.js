// How one cell looks in a grid (text only: cells are never rendered as HTML).
import { isBlobCell, isJsonCell, isTextCell } from './cells'

export const JSON_CELL_LIMIT = 120

export function blobSizeText(size) {
  const n = Number(size) || 0
  return n < 1024 ? `${n} B` : `${(n / 1024).toFixed(1)} KB`
}

// { kind: 'null' | 'blob' | 'text', text }
export function cellView(v) {
  if (v === null || v === undefined) return { kind: 'null', text: 'NULL' }
  if (isBlobCell(v)) return { kind: 'blob', text: `<BLOB ${blobSizeText(v.size)}>` }
  if (isJsonCell(v)) {
    const flat = String(v.value ?? '').replace(/\s+/g, ' ')
    return { kind: 'text', text: flat.length > JSON_CELL_LIMIT ? flat.slice(0, JSON_CELL_LIMIT) + '...' : flat }
  }
  if (isTextCell(v)) return { kind: 'text', text: v.value == null ? '' : String(v.value) }
  if (typeof v === 'object') {
    let text
    try {
      text = JSON.stringify(v, null, 2)
    } catch {
      text = String(v)
    }
    return { kind: 'text', text }
  }
  return { kind: 'text', text: String(v) }
}
