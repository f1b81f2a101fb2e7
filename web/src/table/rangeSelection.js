// Column range selection: press on a cell and drag up or down to select a
// run of rows in that column; Ctrl/Cmd+C copies their texts, one per line.
import { getCurrentInstance, onBeforeUnmount, ref } from 'vue'
import { cellCopyText } from '../sql/cells'
import { writeClipboard } from '../utils/clipboard'

// The cell under a point: the nearest element carrying data-row and data-col,
// also when the pointer is on the table cell around it.
export function cellAt(target) {
  if (!target || typeof target.closest !== 'function') return null
  let el = target.closest('[data-row][data-col]')
  if (!el) {
    const td = target.closest('td')
    el = td ? td.querySelector('[data-row][data-col]') : null
  }
  if (!el) return null
  const row = Number(el.getAttribute('data-row'))
  if (!Number.isInteger(row)) return null
  return { row, col: el.getAttribute('data-col') }
}

export function rangeCopyLines(range, getCell) {
  if (!range) return ''
  const lo = Math.min(range.startRow, range.endRow)
  const hi = Math.max(range.startRow, range.endRow)
  const lines = []
  for (let r = lo; r <= hi; r++) lines.push(cellCopyText(getCell(r, range.col)))
  return lines.join('\n')
}

const inInput = (el) => !!el && typeof el.closest === 'function' && !!el.closest('input, textarea, [contenteditable="true"]')

export function useColumnRangeSelection(getCell, onEnd, { win = window } = {}) {
  const range = ref(null) // { col, startRow, endRow }
  const dragging = ref(false)
  let start = null
  let swallow = false

  function onMove(e) {
    if (!start) return
    const hit = cellAt(e.target && e.target.nodeType === 1 ? e.target : document.elementFromPoint?.(e.clientX, e.clientY))
    if (!hit || hit.row === start.row) return
    range.value = { col: start.col, startRow: start.row, endRow: hit.row }
    dragging.value = true
    win.getSelection?.()?.removeAllRanges()
  }
  function onUp() {
    win.removeEventListener('mousemove', onMove)
    win.removeEventListener('mouseup', onUp)
    start = null
    if (dragging.value) {
      dragging.value = false
      swallow = true
      onEnd?.()
    }
  }
  function onCellMouseDown(e, row, col) {
    if (e.button !== 0 || inInput(e.target)) return
    start = { row, col }
    range.value = null
    win.addEventListener('mousemove', onMove)
    win.addEventListener('mouseup', onUp)
  }
  function consumeClick() {
    if (!swallow) return false
    swallow = false
    return true
  }
  function isSelected(row, col) {
    const r = range.value
    if (!r || r.col !== col) return false
    return row >= Math.min(r.startRow, r.endRow) && row <= Math.max(r.startRow, r.endRow)
  }
  function clear() {
    range.value = null
  }
  // Returns the copy's promise when it handled the key, else null.
  function onCopyKey(e) {
    if (!range.value || !(e.ctrlKey || e.metaKey) || String(e.key).toLowerCase() !== 'c') return null
    if (inInput(e.target)) return null
    e.preventDefault()
    return writeClipboard(rangeCopyLines(range.value, getCell))
  }
  if (getCurrentInstance()) {
    onBeforeUnmount(() => {
      win.removeEventListener('mousemove', onMove)
      win.removeEventListener('mouseup', onUp)
    })
  }
  return { range, dragging, isSelected, onCellMouseDown, consumeClick, clear, onCopyKey }
}
