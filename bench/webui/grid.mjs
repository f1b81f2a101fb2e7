// The table grid in headless Chromium against the real server and the MariaDB
// peer, on a wide table (default 200 columns, 10,000 rows: integers, short
// and long texts, JSON, dates):
//   - reload of the workspace to the first page painted (50 rows), the tab
//     opened again from quick open to its first page painted, page size 200
//     painted, next page (200 rows) painted (each with its request's share);
//   - frame times while scrolling a 200-row page down and across;
//   - a column range over 200 rows: the selection painted, then Ctrl+C until
//     the clipboard holds the 200 lines;
//   - 200 staged edits (one per row, through the inline editor) and applying
//     them as one batch;
//   - long tasks (over 50 ms) seen by the page during each step, and the
//     longest.
// Medians of RUNS (default 5) where a step repeats.
//
//   source <peers env>; node bench/webui/grid.mjs [build dir]
// Env: ROWS, COLS, RUNS, LONG (repeats of the long texts' phrase); KEEP_TABLE
// keeps the table for the next run; KORVANE_BENCH_URL uses a running server
// (whose administrator is admin / bench-secret-1) instead of build/korvane.
import { execFileSync, spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { createRequire } from 'node:module'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..')
const { chromium } = createRequire(join(root, 'web', 'package.json'))('playwright-core')
const ROWS = Number(process.env.ROWS || 10000)
const COLS = Number(process.env.COLS || 200)
const RUNS = Number(process.env.RUNS || 5)
// Repeats of the long texts' phrase (about 17 characters each).
const LONG = Number(process.env.LONG || 24)
const DB = 'korvane_webgrid_bench'
const TABLE = `wide_${COLS}x${ROWS}`
const ADMIN = { username: 'admin', password: 'bench-secret-1' }

const mysql = process.env.KORVANE_TEST_MYSQL
if (!mysql) {
  console.error('KORVANE_TEST_MYSQL is not set: source the env file of scripts/peers.sh')
  process.exit(1)
}
const [mhost, mport] = [mysql.slice(0, mysql.lastIndexOf(':')), mysql.slice(mysql.lastIndexOf(':') + 1)]
const muser = process.env.KORVANE_TEST_MYSQL_USER || 'root'
const mpass = process.env.KORVANE_TEST_MYSQL_PASSWORD || ''
const client = (sql) =>
  execFileSync('mariadb', ['--no-defaults', '-h', mhost, '-P', mport, '-u', muser, `-p${mpass}`, '--batch', '-e', sql], {
    maxBuffer: 1 << 26,
  }).toString()

const median = (a) => {
  const s = [...a].sort((x, y) => x - y)
  return s.length ? (s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : NaN
}
const pct = (a, p) => {
  const s = [...a].sort((x, y) => x - y)
  return s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] : NaN
}
const ms = (v) => `${v.toFixed(1)} ms`

// Column i (1-based after the key): its type and the expression filling it.
function column(i) {
  switch (i % 5) {
    case 0:
      return [`c${i} INT`, `(seq * ${i}) % 100000`]
    case 1:
      return [`c${i} VARCHAR(64)`, `CONCAT('short ', seq, '-', ${i})`]
    case 2:
      return [`c${i} TEXT`, `REPEAT(CONCAT('long text ', seq, ' '), ${LONG})`]
    case 3:
      return [`c${i} JSON`, `JSON_OBJECT('id', seq, 'col', ${i}, 'tags', JSON_ARRAY('a', 'b', 'c'), 'note', REPEAT('n', 160))`]
    default:
      return [`c${i} DATETIME`, `'2024-01-01' + INTERVAL (seq * ${i}) MINUTE`]
  }
}

function makeTable() {
  if (process.env.KEEP_TABLE) {
    let n = ''
    try {
      n = client(`SELECT COUNT(*) FROM ${DB}.${TABLE}`).split('\n')[1]
    } catch {
      // not made yet
    }
    if (Number(n) === ROWS) return console.log(`table ${DB}.${TABLE}: kept (${n} rows)`)
  }
  const cols = Array.from({ length: COLS - 1 }, (_, k) => column(k + 1))
  const started = Date.now()
  client(
    `CREATE DATABASE IF NOT EXISTS ${DB}; CREATE OR REPLACE TABLE ${DB}.${TABLE} (id INT PRIMARY KEY, ` +
      cols.map((c) => c[0]).join(', ') +
      `) ENGINE=InnoDB ROW_FORMAT=DYNAMIC; INSERT INTO ${DB}.${TABLE} SELECT seq, ` +
      cols.map((c) => c[1]).join(', ') +
      ` FROM ${DB}.seq_1_to_${ROWS}; ANALYZE TABLE ${DB}.${TABLE};`,
  )
  console.log(`table ${DB}.${TABLE}: ${COLS} columns, ${ROWS} rows (made in ${((Date.now() - started) / 1000).toFixed(1)} s)`)
}

const freePort = () =>
  new Promise((res) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => res(port))
    })
  })

async function startServer(build) {
  if (process.env.KORVANE_BENCH_URL) return { url: process.env.KORVANE_BENCH_URL, stop() {} }
  const data = mkdtempSync(join(tmpdir(), 'korvane-webgrid-'))
  const port = await freePort()
  const proc = spawn(join(build, 'korvane'), ['-host', '127.0.0.1', '-port', String(port), '-data-dir', data], { stdio: 'ignore' })
  const url = `http://127.0.0.1:${port}`
  for (let i = 0; i < 100; i++) {
    try {
      await fetch(url + '/api/v1/auth/status')
      break
    } catch {
      await new Promise((r) => setTimeout(r, 100))
    }
  }
  return {
    url,
    stop() {
      proc.kill()
      rmSync(data, { recursive: true, force: true })
    },
  }
}

// Runs in the page: waits until pred() holds (checked on DOM changes), then
// one frame and a task so the frame is painted; answers ms since t0.
const PAGE_HELPERS = () => {
  window.__bench = {
    longTasks: [],
    until(pred, t0, limit = 60000) {
      return new Promise((resolve, reject) => {
        const done = () => {
          obs.disconnect()
          clearTimeout(timer)
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0)))
        }
        const obs = new MutationObserver(() => pred() && done())
        const timer = setTimeout(() => {
          obs.disconnect()
          reject(new Error('timed out'))
        }, limit)
        obs.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true })
        if (pred()) done()
      })
    },
    // The last grid page request: ms from its start to the last byte.
    lastRequest() {
      const list = performance.getEntriesByType('resource').filter((e) => /\/tables\/[^/]+\/data\?/.test(e.name))
      const e = list[list.length - 1]
      return e ? e.responseEnd - e.startTime : NaN
    },
    frame: () => new Promise((r) => requestAnimationFrame(() => setTimeout(r))),
    cell: (r, c) => document.querySelector(`[data-test="table-grid"] [data-row="${r}"][data-col="${c}"]`),
    scroller: () =>
      document.querySelector('[data-test="grid-scroll"]') ||
      document.querySelector('[data-test="table-grid"] .el-table__body-wrapper .el-scrollbar__wrap'),
  }
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__bench.longTasks.push(e.duration)
  }).observe({ type: 'longtask', buffered: true })
}

async function main() {
  makeTable()
  const server = await startServer(process.argv[2] || join(root, 'build'))
  const browser = await chromium.launch({
    executablePath: process.env.KORVANE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'],
  })
  try {
    const context = await browser.newContext({ baseURL: server.url, viewport: { width: 1600, height: 1000 } })
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url })
    await context.addInitScript(PAGE_HELPERS)
    const page = await context.newPage()
    await page.goto('/login')
    const id = await page.evaluate(
      async ([admin, conn]) => {
        const call = async (method, path, body) => {
          const r = await fetch('/api/v1' + path, {
            method,
            headers: { 'Content-Type': 'application/json' },
            body: body === undefined ? undefined : JSON.stringify(body),
          })
          return (await r.json()).data
        }
        await call('POST', '/auth/init', admin)
        await call('POST', '/auth/login', admin)
        const list = (await call('GET', '/connections')) || []
        const c = list.find((x) => x.name === conn.name) || (await call('POST', '/connections', conn))
        await call('POST', `/connections/${c.id}/connect`, {})
        return c.id
      },
      [ADMIN, { name: 'webgrid-bench', type: 'mysql', host: mhost, port: Number(mport), username: muser, password: mpass, network: 'online' }],
    )
    const tab = { id: `table-${id}-${DB}-${TABLE}`, type: 'table', title: TABLE, connectionId: id, database: DB, table: TABLE, initialSubTab: 'data' }
    await page.evaluate((tab) => {
      localStorage.setItem(
        'korvane-workspace-state-online',
        JSON.stringify({ tabs: [tab], activeTabId: tab.id, selectedDatabase: tab.database, queryContext: {}, tabCounter: 1 }),
      )
    }, tab)

    const results = {}
    const record = (name, v) => {
      ;(results[name] ||= []).push(v)
      if (process.env.VERBOSE) console.log(`  ${name}: ${ms(v)}`)
    }
    const takeLongTasks = () => page.evaluate(() => window.__bench.longTasks.splice(0))
    const longest = { all: 0 }
    const noteLong = async (step) => {
      const lt = await takeLongTasks()
      const m = lt.length ? Math.max(...lt) : 0
      longest[step] = Math.max(longest[step] || 0, m)
      longest.all = Math.max(longest.all, m)
    }

    for (let run = 0; run < RUNS; run++) {
      // Reload to the first page painted (the page's own clock starts at navigation).
      await page.goto('/workspace')
      const first = await page.evaluate(() => window.__bench.until(() => !!window.__bench.cell(0, 'id'), 0))
      record('reload to first page (50 rows)', first)
      record('  of which the page request (50 rows)', await page.evaluate(() => window.__bench.lastRequest()))
      await page.evaluate(() => window.__bench.until(() => !document.querySelector('[data-test="table-grid"] .el-loading-mask'), performance.now()))
      await noteLong('first page')

      // Close the tab and open it again from quick open (the table list is cached by now).
      await page.locator('[data-test="tab"] .tab-close').first().click()
      await page.locator('[data-test="tabs-empty"]').waitFor()
      await page.keyboard.press('Control+k')
      await page.locator('[data-test="quick-open-input"]').fill(TABLE)
      await page.locator('[data-test="quick-open-row"]', { hasText: TABLE }).first().waitFor()
      await takeLongTasks()
      const opened = await page.evaluate(() => {
        const t0 = performance.now()
        document
          .querySelector('[data-test="quick-open-input"]')
          .dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))
        return window.__bench.until(() => !!window.__bench.cell(0, 'id'), t0)
      })
      record('open the tab to first page (50 rows)', opened)
      record('  of which the page request (open)', await page.evaluate(() => window.__bench.lastRequest()))
      await page.evaluate(() => window.__bench.until(() => !document.querySelector('[data-test="table-grid"] .el-loading-mask'), performance.now()))
      await noteLong('open the tab')

      // Page size 200.
      await page.locator('[data-test="grid-page-size"]').click()
      const sizeItem = page.locator('.el-select-dropdown__item:visible', { hasText: '200' })
      await sizeItem.waitFor()
      await takeLongTasks()
      const t200 = await page.evaluate(async () => {
        const t0 = performance.now()
        document.querySelector('.el-select-dropdown__item:not([style*="display: none"]) span')
        const items = [...document.querySelectorAll('.el-select-dropdown__item')].filter((e) => e.offsetParent && /200/.test(e.textContent))
        items[0].click()
        return window.__bench.until(() => window.__bench.scroller()?.dataset.rows === '200' && !!window.__bench.cell(0, 'id'), t0)
      })
      record('page size 200 painted', t200)
      record('  of which the page request (200 rows)', await page.evaluate(() => window.__bench.lastRequest()))
      await noteLong('page size 200')

      // Next page.
      const tNext = await page.evaluate(async () => {
        const before = window.__bench.cell(0, 'id').textContent
        const t0 = performance.now()
        document.querySelector('[data-test="grid-next"]').click()
        return window.__bench.until(() => {
          const c = window.__bench.cell(0, 'id')
          return c && c.textContent !== before && window.__bench.scroller()?.dataset.rows === '200'
        }, t0)
      })
      record('next page (200 rows) painted', tNext)
      record('  of which the page request (next)', await page.evaluate(() => window.__bench.lastRequest()))
      await noteLong('next page')

      // Scrolling down then across: the gaps between frames.
      const frames = await page.evaluate(async () => {
        const el = window.__bench.scroller()
        const gaps = []
        let last = performance.now()
        const step = (dx, dy) =>
          new Promise((r) =>
            requestAnimationFrame((ts) => {
              gaps.push(ts - last)
              last = ts
              el.scrollTop += dy
              el.scrollLeft += dx
              r()
            }),
          )
        await window.__bench.frame()
        last = performance.now()
        for (let i = 0; i < 80; i++) await step(0, 90)
        for (let i = 0; i < 80; i++) await step(160, 0)
        for (let i = 0; i < 80; i++) await step(-160, -90)
        return gaps.slice(1)
      })
      record('scroll frame, median', median(frames))
      record('scroll frame, 95th percentile', pct(frames, 95))
      record('scroll frame, longest', Math.max(...frames))
      await noteLong('scrolling')

      // A column range over the page's 200 rows, then Ctrl+C.
      await page.evaluate(() => {
        const el = window.__bench.scroller()
        el.scrollTop = 0
        el.scrollLeft = 0
      })
      await page.evaluate(() => window.__bench.frame())
      const box = await page.locator('[data-test="table-grid"] [data-row="0"][data-col="c1"]').boundingBox()
      await page.mouse.move(box.x + 5, box.y + 5)
      await page.mouse.down()
      const tSel = await page.evaluate(async () => {
        const el = window.__bench.scroller()
        el.scrollTop = el.scrollHeight
        await window.__bench.until(() => !!window.__bench.cell(199, 'c1'), 0)
        const target = window.__bench.cell(199, 'c1')
        const t0 = performance.now()
        target.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: 0, clientY: 0 }))
        return window.__bench.until(() => window.__bench.cell(199, 'c1')?.classList.contains('col-selected'), t0)
      })
      await page.evaluate(() => window.dispatchEvent(new MouseEvent('mouseup', { bubbles: true })))
      await page.mouse.up()
      record('range of 200 cells painted', tSel)
      await page.evaluate(() => navigator.clipboard.writeText(''))
      const tCopy = await page.evaluate(async () => {
        const grid = document.querySelector('[data-test="grid-focus"]') || document.querySelector('[data-test="table-grid"] [tabindex="0"]')
        grid.focus()
        const t0 = performance.now()
        grid.dispatchEvent(new KeyboardEvent('keydown', { key: 'c', ctrlKey: true, bubbles: true, cancelable: true }))
        for (;;) {
          const text = await navigator.clipboard.readText()
          if (text.split('\n').length === 200) return performance.now() - t0
          await new Promise((r) => setTimeout(r, 1))
        }
      })
      record('copy of the range (Ctrl+C to clipboard)', tCopy)
      await noteLong('range and copy')

      // 200 staged edits through the inline editor, then apply.
      // Values no earlier run (of a kept table) has stored.
      const editBase = 100000000 + Math.floor(Math.random() * 1e6) * 1000
      const edit = await page.evaluate(async (editBase) => {
        const b = window.__bench
        const el = b.scroller()
        const times = []
        const t0 = performance.now()
        for (let r = 0; r < 200; r++) {
          const s = performance.now()
          if (!b.cell(r, 'c5') || b.cell(r, 'c5').getBoundingClientRect().bottom > el.getBoundingClientRect().bottom) {
            el.scrollTop = Math.max(0, (r - 5) * Number(el.dataset.rowHeight || 28))
            await b.until(() => !!b.cell(r, 'c5'), s)
          }
          const cell = b.cell(r, 'c5')
          cell.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
          await b.until(() => !!document.querySelector('input[data-test="grid-inline"]'), s)
          const input = document.querySelector('input[data-test="grid-inline"]')
          input.value = String(editBase + r)
          input.dispatchEvent(new Event('input', { bubbles: true }))
          input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))
          await b.until(() => !document.querySelector('input[data-test="grid-inline"]'), s)
          times.push(performance.now() - s)
        }
        const staged = performance.now() - t0
        const pending = document.querySelector('[data-test="grid-pending"]')?.textContent || ''
        const a0 = performance.now()
        document.querySelector('[data-test="grid-apply"]').click()
        const apply = await b.until(() => !document.querySelector('[data-test="grid-pending"]'), a0)
        return { times, staged, pending, apply }
      }, editBase)
      if (!/200/.test(edit.pending)) throw new Error(`pending tag after 200 edits: "${edit.pending}"`)
      record('one staged edit (open, type, Enter), median', median(edit.times))
      record('200 staged edits in all', edit.staged)
      record('apply 200 edits (click to pending gone)', edit.apply)
      await noteLong('edits and apply')
      const got = client(`SELECT COUNT(*) FROM ${DB}.${TABLE} WHERE c5 BETWEEN ${editBase} AND ${editBase + 199}`)
      if (!/\b200\b/.test(got)) throw new Error(`the database holds ${got.trim()} of the 200 edits`)
    }

    console.log(`medians of ${RUNS} runs:`)
    for (const [name, v] of Object.entries(results)) console.log(`  ${name.padEnd(46)} ${ms(median(v))}`)
    console.log('longest task (ms) seen during:')
    for (const [step, v] of Object.entries(longest)) if (step !== 'all') console.log(`  ${step.padEnd(46)} ${v ? ms(v) : '-'}`)
    console.log(`  ${'any step'.padEnd(46)} ${longest.all ? ms(longest.all) : '-'}`)
  } finally {
    await browser.close()
    server.stop()
    try {
      if (!process.env.KEEP_TABLE) client(`DROP DATABASE IF EXISTS ${DB}`)
    } catch {
      // the peer may be gone already
    }
  }
}

main().catch((err) => {
  console.error(err && err.stack)
  process.exitCode = 1
})
