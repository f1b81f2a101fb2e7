// The chart panel's pure parts: time presets, buckets, the time axis rules,
// thinning, the chart option and the tooltip (its text and where it goes).

export const PRESETS = ['today', 'yesterday', '3d', '7d', '1M', '3M', '1y', 'custom']
export const BUCKETS = [
  { value: 's', seconds: 1 },
  { value: 'm', seconds: 60 },
  { value: 'h', seconds: 3600 },
  { value: 'd', seconds: 86400 },
]
export const REFRESH_PERIODS = [
  { value: 0, label: null },
  { value: 5, label: '5s' },
  { value: 10, label: '10s' },
  { value: 30, label: '30s' },
  { value: 60, label: '1m' },
]
export const COLORS = ['#5470c6', '#91cc75', '#fac858', '#ee6666', '#73c0de', '#3ba272', '#fc8452', '#9a60b4', '#ea7ccc']
export const MAX_THIN_POINTS = 72
export const TOO_MANY_POINTS = 2000
export const VIEW_SAVE_DELAY_MS = 400

export const normalizePreset = (p) => (PRESETS.includes(p) ? p : '7d')
export const bucketOfInterval = (sec) => (sec === 1 ? 's' : sec === 60 ? 'm' : sec === 3600 ? 'h' : 'd')
export const bucketSeconds = (b) => (BUCKETS.find((x) => x.value === b) || BUCKETS[3]).seconds

function dayStart(now) {
  const d = new Date(now.getTime())
  d.setHours(0, 0, 0, 0)
  return d
}
function shifted(d, { days = 0, months = 0, years = 0 }) {
  const r = new Date(d.getTime())
  if (years) r.setFullYear(r.getFullYear() - years)
  if (months) r.setMonth(r.getMonth() - months)
  if (days) r.setDate(r.getDate() - days)
  return r
}

// [from, to] as Dates in local time for a preset at the moment now.
export function presetRange(preset, now = new Date()) {
  const start = dayStart(now)
  switch (preset) {
    case 'today':
      return [start, new Date(now.getTime())]
    case 'yesterday':
      return [shifted(start, { days: 1 }), start]
    case '3d':
      return [shifted(start, { days: 2 }), new Date(now.getTime())]
    case '7d':
      return [shifted(start, { days: 6 }), new Date(now.getTime())]
    case '1M':
      return [shifted(start, { months: 1 }), new Date(now.getTime())]
    case '3M':
      return [shifted(start, { months: 3 }), new Date(now.getTime())]
    case '1y':
      return [shifted(start, { years: 1 }), new Date(now.getTime())]
    default:
      return [new Date(now.getTime() - 7 * 86400 * 1000), new Date(now.getTime())]
  }
}

export const toEpoch = (d) => Math.floor(d.getTime() / 1000)

export function tooManyPoints(from, to, intervalSec) {
  return Math.floor((to - from) / intervalSec) > TOO_MANY_POINTS
}

export function intervalText(sec) {
  if (sec === 86400) return '1d'
  if (sec === 3600) return '1h'
  if (sec === 60) return '1m'
  if (sec === 1) return '1s'
  return `${sec}s`
}

const pad = (n) => String(n).padStart(2, '0')
export const dateText = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
export const timeText = (d) => `${pad(d.getHours())}:${pad(d.getMinutes())}`
export const dateTimeText = (d) => `${dateText(d)} ${timeText(d)}:${pad(d.getSeconds())}`
const isLocalMidnight = (sec) => {
  const d = new Date(sec * 1000)
  return d.getHours() === 0 && d.getMinutes() === 0 && d.getSeconds() === 0
}

export function axisTimes(series) {
  const set = new Set()
  for (const s of series || []) for (const p of s.points || []) set.add(Number(p[0]))
  return [...set].sort((a, b) => a - b)
}

function smallestGap(times) {
  let gap = Infinity
  for (let i = 1; i < times.length; i++) {
    const g = times[i] - times[i - 1]
    if (g > 0 && g < gap) gap = g
  }
  return gap
}

// Which time axis to draw: { daily, category }.
export function axisMode(times, { from, to, intervalSec }) {
  const gap = smallestGap(times)
  const allMidnight = times.length >= 2 && times.every(isLocalMidnight)
  let daily
  if (intervalSec >= 86400) daily = true
  else if (intervalSec >= 1) daily = false
  else if (to - from >= 86400) daily = true
  else if (times.length >= 2) daily = times[times.length - 1] - times[0] >= 86400 || gap >= 43200 || allMidnight
  else daily = false
  const category = daily && ((times.length >= 2 && gap >= 43200) || (times.length > 0 && times.every(isLocalMidnight)))
  return { daily, category }
}

// More than 72 points are thinned to 72: evenly spread indices and the last.
export function thinPoints(points, max = MAX_THIN_POINTS) {
  const n = points.length
  if (n <= max) return points
  const picked = new Set()
  const out = []
  for (let k = 0; k < max - 1; k++) {
    const i = Math.round((k * (n - 1)) / (max - 1))
    if (!picked.has(i)) {
      picked.add(i)
      out.push(points[i])
    }
  }
  if (!picked.has(n - 1)) out.push(points[n - 1])
  return out
}

export function escapeHtml(s) {
  return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
}

export const hasPoints = (series) => (series || []).some((s) => (s.points || []).length > 0)

export function themeColors(dark) {
  return dark
    ? { text: '#e5e7eb', axis: '#9ca3af', split: '#374151' }
    : { text: '#1f2937', axis: '#6b7280', split: '#e5e7eb' }
}

function tooltipHeader(param, intervalSec) {
  if (param && param.axisType === 'xAxis.category') return escapeHtml(param.axisValueLabel ?? param.axisValue)
  let v = Number(param && param.axisValue)
  if (!Number.isFinite(v)) return escapeHtml(param ? param.axisValueLabel ?? '' : '')
  const d = new Date(v > 1e11 ? v : v * 1000)
  return escapeHtml(intervalSec >= 86400 ? dateText(d) : dateTimeText(d))
}

// The tooltip's HTML: every text from the data is escaped.
export function tooltipHtml(params, intervalSec) {
  const list = Array.isArray(params) ? params : [params]
  const rows = []
  for (const p of list) {
    const raw = Array.isArray(p.value) ? p.value[p.value.length - 1] : p.value
    if (raw == null || raw === '') continue
    const color = /^#[0-9a-fA-F]{3,8}$/.test(String(p.color)) ? p.color : '#999'
    rows.push(
      `<div style="display:flex;align-items:center;gap:6px;line-height:20px">` +
        `<span style="flex:none;width:8px;height:8px;border-radius:50%;background:${color}"></span>` +
        `<span style="flex:1;min-width:0;max-width:240px;overflow:hidden;text-overflow:ellipsis;white-space:nowrap">${escapeHtml(p.seriesName)}</span>` +
        `<b style="margin-left:12px">${escapeHtml(raw)}</b></div>`,
    )
  }
  return `<div style="margin-bottom:4px;font-weight:600">${tooltipHeader(list[0], intervalSec)}</div>${rows.join('')}`
}

// Where the tooltip box goes: centred below the pointer by 16 px, above it
// when it would cross the bottom margin, kept 8 px inside the chart.
export function tooltipPlace(point, box, view) {
  const [px, py] = point
  const [w, h] = box
  const [vw, vh] = view
  let x = px - w / 2
  let y = py + 16
  if (y + h > vh - 8) y = py - 16 - h
  x = Math.max(8, Math.min(x, vw - w - 8))
  y = Math.max(8, Math.min(y, vh - h - 8))
  return [Math.round(x), Math.round(y)]
}

// A placed tooltip stays while the pointer is within 12 px of its box or
// within 20 px horizontally of where it was placed.
export function tooltipStays(point, placed) {
  if (!placed) return false
  const [px, py] = point
  const { x, y, w, h, anchorX } = placed
  const nearBox = px >= x - 12 && px <= x + w + 12 && py >= y - 12 && py <= y + h + 12
  return nearBox || Math.abs(px - anchorX) <= 20
}

// The full chart option for the series (each { name, points: [[sec, value]] }).
// The first and last dates stay inside the chart instead of being cut at its edges.
const EDGE_LABELS = { alignMinLabel: 'left', alignMaxLabel: 'right' }

export function buildChartOption(series, { from, to, intervalSec, dark = false, selected = {} }) {
  const colors = themeColors(dark)
  const times = axisTimes(series)
  const mode = axisMode(times, { from, to, intervalSec })
  const lineBase = (s, i) => ({
    name: s.name,
    type: 'line',
    connectNulls: false,
    symbolSize: 6,
    lineStyle: { width: 2, color: COLORS[i % COLORS.length] },
    itemStyle: { color: COLORS[i % COLORS.length] },
    emphasis: { focus: 'none' },
  })
  let xAxis
  let lines
  if (mode.category) {
    const dates = times.map((t) => dateText(new Date(t * 1000)))
    xAxis = {
      type: 'category',
      data: dates,
      boundaryGap: false,
      axisLabel: { color: colors.axis, showMinLabel: true, showMaxLabel: true, hideOverlap: true, ...EDGE_LABELS },
      axisLine: { lineStyle: { color: colors.axis } },
    }
    lines = series.map((s, i) => {
      const byTime = new Map((s.points || []).map((p) => [Number(p[0]), p[1]]))
      return { ...lineBase(s, i), smooth: true, showSymbol: true, data: times.map((t) => (byTime.has(t) ? byTime.get(t) : null)) }
    })
  } else {
    let minInterval
    if (mode.daily || intervalSec >= 86400) minInterval = 86400000
    else if (intervalSec >= 3600) minInterval = 3600000
    else if (intervalSec >= 60) minInterval = 60000
    const daily = mode.daily
    xAxis = {
      type: 'time',
      ...(minInterval ? { minInterval } : {}),
      axisLabel: {
        color: colors.axis,
        showMinLabel: true,
        showMaxLabel: true,
        hideOverlap: true,
        ...EDGE_LABELS,
        formatter: (ms) => {
          const d = new Date(ms)
          if (daily) return dateText(d)
          return d.getHours() === 0 && d.getMinutes() === 0 ? dateText(d) : timeText(d)
        },
      },
      axisLine: { lineStyle: { color: colors.axis } },
      splitLine: { show: false },
    }
    const thin = intervalSec >= 1 && intervalSec < 86400
    lines = series.map((s, i) => {
      const pts = thin ? thinPoints(s.points || []) : s.points || []
      return {
        ...lineBase(s, i),
        smooth: true,
        smoothMonotone: 'x',
        showSymbol: pts.length <= 80,
        data: pts.map((p) => [Number(p[0]) * 1000, p[1]]),
      }
    })
  }
  return {
    backgroundColor: 'transparent',
    textStyle: { color: colors.text },
    color: COLORS,
    animation: false,
    grid: { left: 48, right: 16, top: 16, bottom: 56, containLabel: false },
    legend: { show: false, selected: { ...selected } },
    xAxis,
    yAxis: {
      type: 'value',
      scale: true,
      axisLine: { show: false },
      axisLabel: { color: colors.axis },
      splitLine: { lineStyle: { color: colors.split } },
    },
    dataZoom: [
      { type: 'inside', filterMode: 'none', zoomOnMouseWheel: true, moveOnMouseMove: true },
      { type: 'slider', filterMode: 'none', height: 18, bottom: 8 },
    ],
    tooltip: {
      trigger: 'axis',
      triggerOn: 'mousemove',
      axisPointer: { type: 'cross' },
      transitionDuration: 0,
      confine: true,
      enterable: true,
      hideDelay: 800,
      extraCssText: 'max-width:360px;overflow:auto;',
      formatter: (params) => tooltipHtml(params, intervalSec),
    },
    series: lines,
  }
}

// The selection map after the set of series names changed.
export function rebuildSelection(oldNames, newNames, selected) {
  const had = new Set(oldNames)
  const anyKnown = newNames.some((n) => had.has(n))
  const empty = Object.keys(selected || {}).length === 0
  const next = {}
  for (const n of newNames) next[n] = empty ? true : n in selected ? !!selected[n] : true
  return { selected: next, clearFilter: !anyKnown }
}

export const CHART_SNIPPETS = [
  {
    label: 'chart.snippetWideLabel',
    lines: [
      'SELECT',
      '  $__unixTimeGroup(${1:ts}) AS __time,',
      '  SUM(${2:cnt}) AS ${3:value}',
      'FROM ${4:table_name}',
      'WHERE $__unixTimeFilter(${1:ts})',
      'GROUP BY __time',
      'ORDER BY __time;',
    ],
  },
  {
    label: 'chart.snippetSeriesLabel',
    lines: [
      'SELECT',
      '  $__unixTimeGroup(${1:ts}) AS __time,',
      '  ${2:name} AS __series,',
      '  COUNT(*) AS __value',
      'FROM ${3:table_name}',
      'WHERE $__unixTimeFilter(${1:ts})',
      'GROUP BY __time, __series',
      'ORDER BY __time, __series;',
    ],
  },
  {
    label: 'chart.snippetGroupLabel',
    lines: [
      'SELECT',
      '  $__unixTimeGroup(${1:create_time}) AS __time,',
      '  ${2:name} AS __group,',
      '  ${3:status} AS __series,',
      '  COUNT(*) AS __value',
      'FROM ${4:table_name}',
      'WHERE $__unixTimeFilter(${1:create_time})',
      'GROUP BY __time, __group, __series',
      'ORDER BY __time, __group, __series;',
    ],
  },
]

// The five view fields as sent and compared.
export const viewOf = (s) => ({
  refreshSec: s.refreshSec,
  rangePreset: s.rangePreset,
  rangeFrom: s.rangeFrom,
  rangeTo: s.rangeTo,
  intervalSec: s.intervalSec,
})
export const viewDiffers = (a, b) => Object.keys(viewOf(a)).some((k) => a[k] !== b[k])

// A queue that runs one job at a time, in order.
export function serialQueue() {
  let tail = Promise.resolve()
  return (job) => {
    const run = tail.then(job, job)
    tail = run.catch(() => {})
    return run
  }
}
