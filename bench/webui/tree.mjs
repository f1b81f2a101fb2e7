// The connection tree in headless Chromium against the real server, with large
// lists: a SQLite database of TABLES tables, a MariaDB database of as many (when
// the peer is set), CONNS saved connections in groups, and a Redis database of
// KEYS keys loaded page by page. Prints medians of REPS runs (ms):
//   - expansion: click on the database row to the first frame that shows its
//     tables, cold (a fresh page, the list fetched) and warm (the cached list);
//   - first paint of the tree with all saved connections after a reload;
//   - filter: one keystroke in the sidebar filter to the next frame;
//   - scroll: frame times while the expanded tree scrolls;
//   - Redis: one "load more" page to the next frame, 20 pages;
//   - the longest task seen (targets: expansion < 300, keystroke < 50, no task > 200).
//
//   node bench/webui/tree.mjs [build dir]    (peers: source the env of scripts/peers.sh)
import { execFileSync, spawn } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..')
const { chromium } = createRequire(join(root, 'web', 'package.json'))('playwright-core')
const build = resolve(process.argv[2] || join(root, 'build'))
const TABLES = Number(process.env.TABLES || 10000)
const CONNS = Number(process.env.CONNS || 500)
const KEYS = Number(process.env.KEYS || 100000)
const REPS = Number(process.env.REPS || 5)
const REDIS_DB = 12 // no test uses it
const MYSQL_DB = 'korvane_tree_bench'

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return s.length ? (s.length % 2 ? s[(s.length - 1) >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : NaN
}
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b)
  return s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] : NaN
}
const ms = (x) => (Number.isFinite(x) ? x.toFixed(1) : '-')
const peer = (name) => {
  const v = process.env[name]
  if (!v) return null
  const i = v.lastIndexOf(':')
  return { host: v.slice(0, i), port: Number(v.slice(i + 1)) }
}
const freePort = () =>
  new Promise((res) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const p = s.address().port
      s.close(() => res(p))
    })
  })

const work = mkdtempSync(join(tmpdir(), 'korvane-tree-bench.'))
const mysql = peer('KORVANE_TEST_MYSQL')
const redis = peer('KORVANE_TEST_REDIS')
const mysqlArgs = mysql && ['--no-defaults', '-h', mysql.host, '-P', String(mysql.port), '-u', process.env.KORVANE_TEST_MYSQL_USER, `-p${process.env.KORVANE_TEST_MYSQL_PASSWORD || ''}`]
const redisArgs = redis && ['-h', redis.host, '-p', String(redis.port), '--no-auth-warning', ...(process.env.KORVANE_TEST_REDIS_PASSWORD ? ['-a', process.env.KORVANE_TEST_REDIS_PASSWORD] : []), '-n', String(REDIS_DB)]
const tableNames = Array.from({ length: TABLES }, (_, i) => `t_${String(i).padStart(5, '0')}_${['orders', 'users', 'events', 'audit'][i % 4]}`)

let server = null
let browser = null
async function cleanup() {
  if (browser) await browser.close().catch(() => {})
  if (server) server.kill()
  if (mysql) try { execFileSync('mariadb', [...mysqlArgs, '-e', `DROP DATABASE IF EXISTS ${MYSQL_DB}`]) } catch {}
  if (redis) try { execFileSync('redis-cli', [...redisArgs, 'FLUSHDB'], { stdio: 'ignore' }) } catch {}
  rmSync(work, { recursive: true, force: true })
}

function prepare() {
  const t0 = Date.now()
  const ddl = tableNames.map((n) => `CREATE TABLE ${n} (id INTEGER PRIMARY KEY, note TEXT);`).join('\n')
  execFileSync('sqlite3', [join(work, 'big.db')], { input: `BEGIN;\n${ddl}\nCOMMIT;\n` })
  for (let i = 0; i < 4; i++) execFileSync('sqlite3', [join(work, `small${i}.db`)], { input: 'CREATE TABLE t (id INTEGER);' })
  if (mysql) {
    const mddl = tableNames.map((n, i) => `CREATE TABLE ${n} (id INT PRIMARY KEY) ENGINE=InnoDB${i % 10 ? '' : " COMMENT 'customer purchases'"};`).join('\n')
    execFileSync('mariadb', [...mysqlArgs, '-e', `DROP DATABASE IF EXISTS ${MYSQL_DB}; CREATE DATABASE ${MYSQL_DB}`])
    execFileSync('mariadb', [...mysqlArgs, MYSQL_DB], { input: `SET SESSION sql_log_bin=0;\n${mddl}\n`, maxBuffer: 1 << 26 })
  }
  if (redis) {
    const lines = []
    for (let i = 0; i < KEYS; i++) lines.push(`SET bench:key:${String(i).padStart(6, '0')} v`)
    execFileSync('redis-cli', [...redisArgs, 'FLUSHDB'], { stdio: 'ignore' })
    execFileSync('redis-cli', [...redisArgs, '--pipe'], { input: lines.join('\r\n') + '\r\n', stdio: ['pipe', 'ignore', 'inherit'], maxBuffer: 1 << 26 })
  }
  console.log(`prepared ${TABLES} tables${mysql ? ' (SQLite and MariaDB)' : ' (SQLite)'}, ${redis ? KEYS + ' Redis keys, ' : ''}in ${((Date.now() - t0) / 1000).toFixed(1)} s`)
}

async function startServer() {
  const port = await freePort()
  writeFileSync(join(work, 'server.log'), '')
  server = spawn(join(build, 'korvane'), ['-host', '127.0.0.1', '-port', String(port), '-data-dir', join(work, 'data')], { stdio: 'ignore' })
  const base = `http://127.0.0.1:${port}`
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(base + '/api/v1/health')).status) return base
    } catch {}
    await new Promise((r) => setTimeout(r, 100))
  }
  throw new Error('the server did not start')
}

// The page's own session does every call, as the client would.
const api = (page, method, path, body) =>
  page.evaluate(
    async ([method, path, body]) => {
      const r = await fetch('/api/v1' + path, { method, headers: body ? { 'Content-Type': 'application/json' } : {}, body: body ? JSON.stringify(body) : undefined })
      const env = await r.json().catch(() => ({}))
      if (r.status !== 200) throw new Error(`${method} ${path}: ${r.status} ${env.message}`)
      return env.data
    },
    [method, path, body],
  )

// Clicks the row in the page, then waits for `selector` to render and the frame after.
const clickToFrame = (page, rowSelector, text, selector) =>
  page.evaluate(
    async ([rowSelector, text, selector]) => {
      const row = [...document.querySelectorAll(rowSelector)].find((e) => e.textContent.includes(text))
      if (!row) throw new Error(`no row ${text}`)
      const t0 = performance.now()
      row.click()
      await new Promise((res) => {
        const check = () => (document.querySelector(selector) ? res() : requestAnimationFrame(check))
        check()
      })
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
      return performance.now() - t0
    },
    [rowSelector, text, selector],
  )

const watchLongTasks = (page) =>
  page.addInitScript(() => {
    window.__longest = 0
    new PerformanceObserver((l) => {
      for (const e of l.getEntries()) window.__longest = Math.max(window.__longest, e.duration)
    }).observe({ type: 'longtask', buffered: true })
  })
const longest = (page) => page.evaluate(() => window.__longest)
const resetLongest = (page) => page.evaluate(() => (window.__longest = 0))

async function expandBench(page, connName, database) {
  const cold = []
  const warm = []
  for (let i = 0; i < REPS; i++) {
    // A fresh page with nothing remembered: the list comes from the server.
    await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('korvane-tree-state') || k.startsWith('korvane-workspace-state')).forEach((k) => localStorage.removeItem(k)))
    await page.reload()
    await page.locator('[data-test="conn-item"]', { hasText: connName }).first().click()
    await page.locator('[data-test="tree-db"]', { hasText: database }).first().waitFor()
    cold.push(await clickToFrame(page, '[data-test="tree-db"]', database, '[data-test="tree-table"]'))
    // Collapse and expand again: the cached list.
    await clickToFrame(page, '[data-test="tree-db"]', database, '[data-test="tree-tables-folder"], [data-test="tree-db"]')
    await page.waitForFunction(() => !document.querySelector('[data-test="tree-table"]'))
    warm.push(await clickToFrame(page, '[data-test="tree-db"]', database, '[data-test="tree-table"]'))
  }
  return { cold, warm }
}

// The table list route alone, from the page (what a cold expansion waits for).
const routeTimes = (page, id, database) =>
  page.evaluate(
    async ([id, database, reps]) => {
      const out = []
      for (let i = 0; i < reps; i++) {
        const t0 = performance.now()
        await (await fetch(`/api/v1/connections/${id}/databases/${encodeURIComponent(database)}/tables`)).json()
        out.push(performance.now() - t0)
      }
      return out
    },
    [id, database, REPS],
  )

// One keystroke at a time into the sidebar filter, each to the next frame.
async function filterBench(page, text) {
  return page.evaluate(async (text) => {
    const input = document.querySelector('[data-test="sidebar-filter"] input, input[data-test="sidebar-filter"]')
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
    const times = []
    const type = async (value) => {
      const t0 = performance.now()
      input.value = value
      input.dispatchEvent(new Event('input', { bubbles: true }))
      await frame()
      times.push(performance.now() - t0)
    }
    for (let i = 1; i <= text.length; i++) await type(text.slice(0, i))
    for (let i = text.length - 1; i >= 0; i--) await type(text.slice(0, i))
    return times
  }, text)
}

// Scrolls the tree a screenful per frame to the end and back; the frame times.
async function scrollBench(page) {
  return page.evaluate(async () => {
    const box = document.querySelector('[data-test="conn-tree"]')
    const times = []
    let last = performance.now()
    const step = box.clientHeight
    for (const dir of [1, -1]) {
      for (let i = 0; i < 300; i++) {
        box.scrollTop += dir * step
        await new Promise((r) => requestAnimationFrame(r))
        const now = performance.now()
        times.push(now - last)
        last = now
        if (dir > 0 ? box.scrollTop + box.clientHeight >= box.scrollHeight : box.scrollTop <= 0) break
      }
    }
    return times
  })
}

async function main() {
  prepare()
  const base = await startServer()
  browser = await chromium.launch({ executablePath: process.env.KORVANE_CHROMIUM || '/usr/bin/chromium', headless: true, args: ['--disable-gpu', '--no-first-run'] })
  const context = await browser.newContext({ baseURL: base, viewport: { width: 1440, height: 900 } })
  const page = await context.newPage()
  await watchLongTasks(page)
  await page.goto(base + '/login')
  const creds = { username: 'admin', password: 'bench-secret-1' }
  await page.evaluate(async (c) => {
    await fetch('/api/v1/auth/init', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(c) })
    await fetch('/api/v1/auth/login', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(c) })
  }, creds)
  const big = await api(page, 'POST', '/connections', { name: 'bench-sqlite', type: 'sqlite', host: join(work, 'big.db'), port: 0, username: '-', groupName: 'bench' })
  let my = null
  if (mysql) my = await api(page, 'POST', '/connections', { name: 'bench-maria', type: 'mysql', host: mysql.host, port: mysql.port, username: process.env.KORVANE_TEST_MYSQL_USER, password: process.env.KORVANE_TEST_MYSQL_PASSWORD, groupName: 'bench' })
  let rd = null
  if (redis) rd = await api(page, 'POST', '/connections', { name: 'bench-redis', type: 'redis', host: redis.host, port: redis.port, password: process.env.KORVANE_TEST_REDIS_PASSWORD, groupName: 'bench' })
  for (let i = 0; i < CONNS; i++) {
    await api(page, 'POST', '/connections', { name: `saved-${String(i).padStart(4, '0')}`, type: 'sqlite', host: join(work, `small${i % 4}.db`), port: 0, username: '-', groupName: `group-${i % 20}` })
  }
  const figures = []
  const report = (name, xs, extra = '') => {
    figures.push([name, xs])
    console.log(`${name.padEnd(44)} median ${ms(median(xs)).padStart(7)}  p90 ${ms(pct(xs, 90)).padStart(7)}  max ${ms(Math.max(...xs)).padStart(7)}  (n=${xs.length})${extra}`)
  }

  // First paint of the tree with every saved connection, after a reload.
  const paint = []
  for (let i = 0; i < REPS; i++) {
    await page.reload()
    await page.locator('[data-test="conn-item"]').first().waitFor()
    paint.push(await page.evaluate(() => performance.now()))
  }
  report(`tree first paint, ${CONNS + 3} connections (from navigation)`, paint)

  await resetLongest(page)
  const sq = await expandBench(page, 'bench-sqlite', 'main')
  report(`SQLite expand ${TABLES} tables, cold`, sq.cold)
  report(`SQLite expand ${TABLES} tables, warm`, sq.warm)
  report(`  SQLite table list route alone`, await routeTimes(page, big.id, 'main'))
  report('filter keystroke ("t_0123" typed and erased)', await filterBench(page, 't_0123'))
  report('filter keystroke ("orders" typed and erased)', await filterBench(page, 'orders'))
  report('scroll frame, expanded tree', await scrollBench(page))
  if (my) {
    const m = await expandBench(page, 'bench-maria', MYSQL_DB)
    report(`MariaDB expand ${TABLES} tables, cold`, m.cold)
    report(`MariaDB expand ${TABLES} tables, warm`, m.warm)
    report(`  MariaDB table list route alone`, await routeTimes(page, my.id, MYSQL_DB))
    // The route's statement through the mariadb client, less the client's own start.
    const cli = (sql) => {
      const t0 = performance.now()
      execFileSync('mariadb', [...mysqlArgs, '--batch', '-e', sql], { maxBuffer: 1 << 26 })
      return performance.now() - t0
    }
    const raw = []
    for (let i = 0; i < REPS; i++) {
      raw.push(cli(`SELECT TABLE_NAME, TABLE_TYPE, IFNULL(TABLE_COMMENT, '') FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = '${MYSQL_DB}' AND TABLE_TYPE IN ('BASE TABLE', 'VIEW') ORDER BY TABLE_TYPE, TABLE_NAME`) - cli('SELECT 1'))
    }
    report(`  the same statement in the mariadb client`, raw)
    report('filter keystroke, by comment ("purchases")', await filterBench(page, 'purchases'))
    report('scroll frame, expanded MariaDB tree', await scrollBench(page))
  }
  if (rd) {
    await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('korvane-tree-state')).forEach((k) => localStorage.removeItem(k)))
    await page.reload()
    await page.locator('[data-test="conn-item"]', { hasText: 'bench-redis' }).first().click()
    await page.locator('[data-test="tree-redis-db"]', { hasText: `db${REDIS_DB}` }).first().waitFor()
    const first = await clickToFrame(page, '[data-test="tree-redis-db"]', `db${REDIS_DB}`, '[data-test="tree-redis-key"]')
    const pages = []
    for (let i = 0; i < 20; i++) {
      pages.push(
        await page.evaluate(async () => {
          const box = document.querySelector('[data-test="conn-tree"]')
          const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
          // The row after the keys, somewhere in the middle of the tree.
          box.scrollTop = 0
          await frame()
          while (!document.querySelector('[data-test="tree-redis-more"]') && box.scrollTop + box.clientHeight < box.scrollHeight) {
            box.scrollTop += box.clientHeight / 2
            await frame()
          }
          const more = document.querySelector('[data-test="tree-redis-more"]')
          if (!more) throw new Error('no "load more" row')
          const before = document.querySelector('[data-test="conn-tree"]').scrollHeight
          const t0 = performance.now()
          more.click()
          // The page is in when the list grows; then the frame after.
          await new Promise((res) => {
            const check = () => (box.scrollHeight > before ? res() : requestAnimationFrame(check))
            requestAnimationFrame(check)
          })
          await frame()
          return performance.now() - t0
        }),
      )
      await page.waitForTimeout(20)
    }
    report('Redis first key page', [first])
    report('Redis "load more" page (20 pages of 100)', pages)
    report('scroll frame, 2,100 Redis keys and the connections', await scrollBench(page))
  }
  const lt = await longest(page)
  console.log(`longest task since the expansions: ${ms(lt)} ms`)
  await cleanup()
}

main().catch(async (err) => {
  console.error(err)
  await cleanup()
  process.exitCode = 1
})
