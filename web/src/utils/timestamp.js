const OFFSET = /(?:[zZ]|[+-]\d{2}:?\d{2})$/

const pad = (n) => String(n).padStart(2, '0')

// Stored timestamps without a zone are UTC; shown in local time.
export function formatTimestamp(text) {
  const s = String(text ?? '').trim()
  if (!s) return s
  let iso = s
  if (!OFFSET.test(s)) {
    if (!s.includes('T')) iso = s.replace(' ', 'T')
    iso += 'Z'
  }
  const d = new Date(iso)
  if (Number.isNaN(d.getTime())) return s
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`
}
