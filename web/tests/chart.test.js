import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import {
  axisMode,
  buildChartOption,
  escapeHtml,
  intervalText,
  normalizePreset,
  bucketOfInterval,
  presetRange,
  rebuildSelection,
  serialQueue,
  thinPoints,
  tooManyPoints,
  toEpoch,
  tooltipHtml,
  tooltipPlace,
  tooltipStays,
} from '../src/chart/logic'

// Local time matters for presets and midnights: fix the zone and the clock.
let savedTz
beforeAll(() => {
  savedTz = process.env.TZ
  process.env.TZ = 'America/New_York'
})
afterAll(() => {
  process.env.TZ = savedTz
})

const local = (y, mo, d, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s)
const sec = (...a) => toEpoch(local(...a))

describe('time presets', () => {
  // Wednesday 2026-03-11 15:30 local.
  const now = local(2026, 3, 11, 15, 30, 12)

  it('7d starts on the Thursday before at local midnight and ends now', () => {
    const [from, to] = presetRange('7d', now)
    expect(from.getDay()).toBe(4)
    expect(from).toEqual(local(2026, 3, 5))
    expect(to).toEqual(now)
  })

  it('yesterday is a closed day ending at today 00:00, also when evaluated later', () => {
    expect(presetRange('yesterday', now)).toEqual([local(2026, 3, 10), local(2026, 3, 11)])
    expect(presetRange('yesterday', local(2026, 3, 11, 23, 59))).toEqual([local(2026, 3, 10), local(2026, 3, 11)])
  })

  it('month, quarter and year go back in calendar steps from day start', () => {
    expect(presetRange('1M', now)[0]).toEqual(local(2026, 2, 11))
    expect(presetRange('3M', now)[0]).toEqual(local(2025, 12, 11))
    expect(presetRange('1y', now)[0]).toEqual(local(2025, 3, 11))
    expect(presetRange('today', now)).toEqual([local(2026, 3, 11), now])
    expect(presetRange('3d', now)[0]).toEqual(local(2026, 3, 9))
  })

  it('custom and unknown presets fall back to the last 7 × 86400 s', () => {
    const [from, to] = presetRange('custom', now)
    expect(to.getTime() - from.getTime()).toBe(7 * 86400 * 1000)
    expect(normalizePreset('2w')).toBe('7d')
    expect(normalizePreset('1M')).toBe('1M')
  })

  it('the range across a daylight-saving change still starts at local midnight', () => {
    expect([local(2026, 3, 1).getTimezoneOffset(), local(2026, 3, 10).getTimezoneOffset()]).toEqual([300, 240])
    // 2026-03-08 is the spring-forward day in New York.
    const [from] = presetRange('7d', local(2026, 3, 10, 9))
    expect(from).toEqual(local(2026, 3, 4))
    expect(from.getHours()).toBe(0)
  })

  it('maps stored intervals to buckets and warns on too many points', () => {
    expect([1, 60, 3600, 86400, 300].map(bucketOfInterval)).toEqual(['s', 'm', 'h', 'd', 'd'])
    const [from, to] = presetRange('1y', now).map(toEpoch)
    expect(tooManyPoints(from, to, 1)).toBe(true)
    expect(tooManyPoints(from, to, 86400)).toBe(false)
    expect([86400, 3600, 60, 1, 300].map(intervalText)).toEqual(['1d', '1h', '1m', '1s', '300s'])
  })
})

describe('thinning', () => {
  it('keeps 72 evenly spread points including both ends', () => {
    const pts = Array.from({ length: 169 }, (_, i) => [i, i])
    const out = thinPoints(pts)
    expect(out).toHaveLength(72)
    expect(out[0]).toEqual([0, 0])
    expect(out[71]).toEqual([168, 168])
    expect(out[1][0]).toBe(Math.round(168 / 71))
    expect(new Set(out.map((p) => p[0])).size).toBe(72)
  })

  it('leaves 72 or fewer points alone', () => {
    const pts = Array.from({ length: 72 }, (_, i) => [i, i])
    expect(thinPoints(pts)).toBe(pts)
  })
})

describe('chart option', () => {
  const hourly = (n, start) => Array.from({ length: n }, (_, i) => [start + i * 3600, i])

  it('hourly buckets over 7d draw 72 points per series on a time axis', () => {
    const start = sec(2026, 3, 5)
    const series = [
      { name: 'a', points: hourly(160, start) },
      { name: 'b', points: hourly(160, start) },
    ]
    const opt = buildChartOption(series, { from: start, to: start + 7 * 86400, intervalSec: 3600 })
    expect(opt.xAxis.type).toBe('time')
    expect(opt.xAxis.minInterval).toBe(3600000)
    expect(opt.series.map((s) => s.data.length)).toEqual([72, 72])
    expect(opt.series[0].showSymbol).toBe(true)
    expect(opt.series[0].data[0]).toEqual([start * 1000, 0])
    expect(opt.series[1].lineStyle.color).toBe('#91cc75')
    expect(opt.series[0].connectNulls).toBe(false)
  })

  it('daily buckets with two or more points draw a category axis of dates, aligned with nulls', () => {
    const series = [
      { name: 'x', points: [[sec(2026, 3, 1), 1], [sec(2026, 3, 2), 2], [sec(2026, 3, 3), 3]] },
      { name: 'y', points: [[sec(2026, 3, 2), 5]] },
    ]
    const opt = buildChartOption(series, { from: sec(2026, 3, 1), to: sec(2026, 3, 4), intervalSec: 86400 })
    expect(opt.xAxis.type).toBe('category')
    expect(opt.xAxis.data).toEqual(['2026-03-01', '2026-03-02', '2026-03-03'])
    expect(opt.series[1].data).toEqual([null, 5, null])
    expect(opt.series[1].showSymbol).toBe(true)
  })

  it('a single daily point off local midnight goes on a time axis', () => {
    const t = sec(2026, 3, 1, 13)
    const opt = buildChartOption([{ name: 'x', points: [[t, 1]] }], { from: t - 86400, to: t + 86400, intervalSec: 86400 })
    expect(opt.xAxis.type).toBe('time')
    expect(opt.xAxis.minInterval).toBe(86400000)
    expect(opt.xAxis.axisLabel.formatter(t * 1000)).toBe('2026-03-01')
  })

  it('without an interval the daily rule looks at the range and the times', () => {
    const a = sec(2026, 3, 1, 10)
    expect(axisMode([a, a + 60], { from: a, to: a + 120, intervalSec: 0 }).daily).toBe(false)
    expect(axisMode([a, a + 60], { from: a, to: a + 86400, intervalSec: 0 }).daily).toBe(true)
    expect(axisMode([a, a + 43200], { from: a, to: a + 43200, intervalSec: 0 })).toEqual({ daily: true, category: true })
    expect(axisMode([a, a + 60], { from: a, to: a + 60, intervalSec: 60 }).daily).toBe(false)
  })

  it('sub-daily labels show the time, and the date at local midnight', () => {
    const start = sec(2026, 3, 5)
    const opt = buildChartOption([{ name: 'a', points: hourly(30, start) }], { from: start, to: start + 30 * 3600, intervalSec: 3600 })
    const f = opt.xAxis.axisLabel.formatter
    expect(f(local(2026, 3, 5, 7, 5).getTime())).toBe('07:05')
    expect(f(local(2026, 3, 6).getTime())).toBe('2026-03-06')
  })

  it('colours follow the theme; legend carries the selection', () => {
    const s = [{ name: 'a', points: [[1, 1]] }]
    const dark = buildChartOption(s, { from: 0, to: 10, intervalSec: 1, dark: true, selected: { a: false } })
    expect(dark.textStyle.color).toBe('#e5e7eb')
    expect(dark.yAxis.splitLine.lineStyle.color).toBe('#374151')
    expect(dark.legend).toEqual({ show: false, selected: { a: false } })
    const light = buildChartOption(s, { from: 0, to: 10, intervalSec: 1 })
    expect(light.xAxis.axisLabel.color).toBe('#6b7280')
    expect(light.grid).toMatchObject({ left: 48, right: 16, top: 16, bottom: 56 })
  })
})

describe('tooltip', () => {
  it('escapes series names and values and skips null values', () => {
    const html = tooltipHtml(
      [
        { axisValue: sec(2026, 3, 1, 8, 0, 5) * 1000, seriesName: '<img src=x onerror=alert(1)>', value: [0, '<b>&'], color: '#5470c6' },
        { axisValue: 0, seriesName: 'gone', value: [0, null], color: '#91cc75' },
        { axisValue: 0, seriesName: 'evil color', value: [0, 1], color: 'red;background:url(x)' },
      ],
      60,
    )
    expect(html).toContain('2026-03-01 08:00:05')
    expect(html).toContain('&lt;img src=x onerror=alert(1)&gt;')
    expect(html).toContain('&lt;b&gt;&amp;')
    expect(html).not.toContain('<img')
    expect(html).not.toContain('gone')
    expect(html).not.toContain('url(x)')
    expect(escapeHtml('a<b>&c')).toBe('a&lt;b&gt;&amp;c')
  })

  it('headers read a date for daily intervals and take seconds below 10^11', () => {
    const t = sec(2026, 3, 1, 8)
    expect(tooltipHtml([{ axisValue: t, seriesName: 's', value: 1, color: '#5470c6' }], 86400)).toContain('>2026-03-01<')
    expect(tooltipHtml([{ axisType: 'xAxis.category', axisValue: '2026-03-02', axisValueLabel: '2026-03-02', seriesName: 's', value: 1 }], 86400)).toContain('2026-03-02')
  })

  it('is placed below the pointer, flips above near the bottom and stays 8 px inside', () => {
    expect(tooltipPlace([200, 100], [100, 50], [600, 400])).toEqual([150, 116])
    expect(tooltipPlace([200, 360], [100, 50], [600, 400])).toEqual([150, 294])
    expect(tooltipPlace([10, 100], [100, 50], [600, 400])).toEqual([8, 116])
    expect(tooltipPlace([598, 100], [100, 50], [600, 400])).toEqual([492, 116])
  })

  it('stays while the pointer is near the box or near where it was placed', () => {
    const placed = { x: 150, y: 116, w: 100, h: 50, anchorX: 200 }
    expect(tooltipStays([215, 20], placed)).toBe(true)
    expect(tooltipStays([260, 170], placed)).toBe(true)
    expect(tooltipStays([300, 20], placed)).toBe(false)
    expect(tooltipStays([300, 20], null)).toBe(false)
  })
})

describe('series selection', () => {
  it('all new names clear the filter and show everything; kept names keep their flag', () => {
    expect(rebuildSelection(['a'], ['b', 'c'], { a: false })).toEqual({ selected: { b: true, c: true }, clearFilter: true })
    expect(rebuildSelection(['a', 'b'], ['a', 'c'], { a: false, b: true })).toEqual({ selected: { a: false, c: true }, clearFilter: false })
    expect(rebuildSelection([], ['a'], {}).selected).toEqual({ a: true })
  })
})

describe('save queue', () => {
  it('runs jobs one after another, also after a failure', async () => {
    vi.useFakeTimers()
    const q = serialQueue()
    const log = []
    const job = (name, ms, fail) => () =>
      new Promise((res, rej) => setTimeout(() => (log.push(name), fail ? rej(new Error(name)) : res(name)), ms))
    const a = q(job('a', 30, true))
    const b = q(job('b', 10))
    await vi.advanceTimersByTimeAsync(100)
    await expect(a).rejects.toThrow('a')
    await expect(b).resolves.toBe('b')
    expect(log).toEqual(['a', 'b'])
    vi.useRealTimers()
  })
})
