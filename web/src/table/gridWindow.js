// Which rows and columns of a grid are drawn for a scroll position: those in
// view plus a margin, so a small scroll needs no new elements.
export const ROW_OVERSCAN = 6
export const COLUMN_OVERSCAN = 2

// Rows [first, last) for a body of viewHeight px scrolled to scrollTop.
export function rowWindow(count, rowHeight, scrollTop, viewHeight, overscan = ROW_OVERSCAN) {
  const top = Math.max(0, scrollTop)
  const first = Math.max(0, Math.floor(top / rowHeight) - overscan)
  const last = Math.min(count, Math.ceil((top + Math.max(0, viewHeight)) / rowHeight) + overscan)
  return { first: Math.min(first, last), last }
}

// Columns [first, last) given the left offsets of every column (and the end
// as the last entry), for a view of viewWidth px scrolled to scrollLeft.
export function columnWindow(offsets, scrollLeft, viewWidth, overscan = COLUMN_OVERSCAN) {
  const n = offsets.length - 1
  if (n <= 0) return { first: 0, last: 0 }
  const left = Math.max(0, scrollLeft)
  const right = left + Math.max(0, viewWidth)
  // The first column whose right edge is past the left of the view.
  let lo = 0
  let hi = n
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (offsets[mid + 1] <= left) lo = mid + 1
    else hi = mid
  }
  let end = lo
  while (end < n && offsets[end] < right) end++
  return { first: Math.max(0, lo - overscan), last: Math.min(n, end + overscan) }
}
