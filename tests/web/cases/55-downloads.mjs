// Dumps and table exports saved through the browser's save picker: the bytes
// go from the response straight into the picked file, never whole in memory.
// The picker is a stand-in that keeps counts and a running SHA-256, not bytes.
import { createHash } from 'node:crypto'
import { ADMIN, apiStatus, artifacts, assert, base, join, login, peerAddr, test, waitPath } from '../lib.mjs'

const DB = 'dl_big'
const ROWS = 300000
const shot = (page, name) => page.screenshot({ path: join(artifacts, `downloads-${name}.png`) })
const treeRow = (page, kind, text) => page.locator(`[data-test="${kind}"]`, { hasText: text }).first()
const dialog = (page, name) => page.locator(`.el-dialog[data-test="${name}"]`)
const DUMP_BODY = { structure: true, data: true, dropTable: false, includeViews: true, includeTriggers: true }

// A dump names the time it was taken: blank it out of the first bytes so two
// dumps of the same data compare equal.
function maskTime(u8) {
  const n = Math.min(u8.length, 1024)
  for (let i = 0; i + 19 <= n; i++) {
    let hit = true
    for (let j = 0; j < 19 && hit; j++) {
      const c = u8[i + j]
      const digit = c >= 48 && c <= 57
      hit = j === 4 || j === 7 ? c === 45 : j === 10 ? c === 32 : j === 13 || j === 16 ? c === 58 : digit
    }
    if (hit) u8.fill(48, i, i + 19)
  }
  return u8
}

function sha256() {
  const K = new Uint32Array([
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
    0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
    0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
  ])
  const H = new Uint32Array([0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19])
  const W = new Uint32Array(64)
  const buf = new Uint8Array(64)
  let fill = 0
  let length = 0
  const block = (b, o) => {
    for (let i = 0; i < 16; i++) W[i] = (b[o + 4 * i] << 24) | (b[o + 4 * i + 1] << 16) | (b[o + 4 * i + 2] << 8) | b[o + 4 * i + 3]
    for (let i = 16; i < 64; i++) {
      const x = W[i - 15]
      const y = W[i - 2]
      const s0 = ((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3)
      const s1 = ((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10)
      W[i] = (W[i - 16] + s0 + W[i - 7] + s1) | 0
    }
    let [a, b2, c, d, e, f, g, h] = H
    for (let i = 0; i < 64; i++) {
      const S1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7))
      const t1 = (h + S1 + ((e & f) ^ (~e & g)) + K[i] + W[i]) | 0
      const S0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10))
      const t2 = (S0 + ((a & b2) ^ (a & c) ^ (b2 & c))) | 0
      h = g
      g = f
      f = e
      e = (d + t1) | 0
      d = c
      c = b2
      b2 = a
      a = (t1 + t2) | 0
    }
    H[0] += a
    H[1] += b2
    H[2] += c
    H[3] += d
    H[4] += e
    H[5] += f
    H[6] += g
    H[7] += h
  }
  return {
    update(u8) {
      length += u8.length
      let i = 0
      if (fill) {
        while (fill < 64 && i < u8.length) buf[fill++] = u8[i++]
        if (fill < 64) return
        block(buf, 0)
        fill = 0
      }
      for (; i + 64 <= u8.length; i += 64) block(u8, i)
      while (i < u8.length) buf[fill++] = u8[i++]
    },
    hex() {
      const bits = length * 8
      const tail = new Uint8Array(((fill + 9 + 63) >> 6) << 6)
      tail.set(buf.subarray(0, fill))
      tail[fill] = 0x80
      const v = new DataView(tail.buffer)
      v.setUint32(tail.length - 8, Math.floor(bits / 2 ** 32))
      v.setUint32(tail.length - 4, bits >>> 0)
      for (let o = 0; o < tail.length; o += 64) block(tail, o)
      return [...H].map((x) => x.toString(16).padStart(8, '0')).join('')
    },
  }
}

// The page's picker: window.__files lists every file asked for with its
// state (open, closed, aborted), chunks, bytes and hash; window.__dismiss
// makes the next pick a dismissal, window.__writeDelay slows every write.
function picker(sha256, maskTime) {
  const files = (window.__files = [])
  Object.defineProperty(window, 'showSaveFilePicker', {
    configurable: true,
    writable: true,
    value: async (opts) => {
      if (window.__dismiss) {
        window.__dismiss = false
        throw new DOMException('The user aborted a request.', 'AbortError')
      }
      const rec = { suggested: opts && opts.suggestedName, state: 'picked', chunks: 0, bytes: 0, largest: 0, hash: '' }
      files.push(rec)
      const h = sha256()
      return {
        name: rec.suggested,
        createWritable: async () => {
          rec.state = 'open'
          return {
            write: async (chunk) => {
              const u8 = chunk instanceof Uint8Array ? chunk : new Uint8Array(chunk)
              h.update(rec.bytes === 0 ? maskTime(u8) : u8)
              rec.chunks++
              rec.bytes += u8.byteLength
              rec.largest = Math.max(rec.largest, u8.byteLength)
              if (window.__writeDelay) await new Promise((r) => setTimeout(r, window.__writeDelay))
            },
            close: async () => {
              rec.state = 'closed'
              rec.hash = h.hex()
            },
            abort: async () => void (rec.state = 'aborted'),
          }
        },
      }
    },
  })
}

async function usePicker(context) {
  await context.addInitScript({ content: `(${picker})(${sha256}, ${maskTime}); localStorage.setItem('korvane-locale', 'en-US')` })
}

const files = (page) => page.evaluate(() => window.__files.map((f) => ({ ...f })))
async function lastFile(page, want, timeout = 60000) {
  const t0 = Date.now()
  for (;;) {
    const list = await files(page)
    const f = list[list.length - 1]
    if (f && want(f)) return f
    if (Date.now() - t0 > timeout) throw new Error(`picked file never reached its state: ${JSON.stringify(f)}`)
    await page.waitForTimeout(50)
  }
}

async function sql(page, id, text, database) {
  const r = await apiStatus(page, 'POST', `/connections/${id}/query`, { sql: text, database })
  assert(r.status === 200, `${text.slice(0, 80)}: ${r.status} ${r.message}`)
  const results = (r.data && r.data.results) || []
  const last = results[results.length - 1] || {}
  assert(!last.error, `${text.slice(0, 80)}: ${JSON.stringify(last.error)}`)
  const res = last.result || last
  return res.rows || []
}

async function mariadb(page) {
  const p = peerAddr('KORVANE_TEST_MYSQL')
  const list = (await apiStatus(page, 'GET', '/connections')).data || []
  let c = list.find((x) => x.name === 'dl-maria')
  if (!c) {
    const r = await apiStatus(page, 'POST', '/connections', {
      name: 'dl-maria', type: 'mysql', network: 'online', host: p.host, port: p.port,
      username: process.env.KORVANE_TEST_MYSQL_USER || 'root', password: process.env.KORVANE_TEST_MYSQL_PASSWORD || '',
    })
    assert(r.status === 200, `create connection: ${r.status} ${r.message}`)
    c = r.data
  }
  assert((await apiStatus(page, 'POST', `/connections/${c.id}/connect`)).status === 200, 'connect')
  return c.id
}

// A few hundred thousand rows of some 250 bytes: a dump of tens of MB.
async function bigDatabase(page, id) {
  await sql(page, id, `CREATE DATABASE IF NOT EXISTS ${DB} CHARACTER SET utf8mb4`)
  await sql(page, id, `CREATE TABLE IF NOT EXISTS ${DB}.big (id INT PRIMARY KEY, note VARCHAR(255) NOT NULL)`)
  const n = Number((await sql(page, id, `SELECT COUNT(*) FROM ${DB}.big`))[0][0])
  if (n !== ROWS) {
    await sql(page, id, `TRUNCATE ${DB}.big`)
    await sql(page, id, `INSERT INTO ${DB}.big SELECT seq, CONCAT(seq, ':', REPEAT(MD5(seq), 7)) FROM seq_1_to_${ROWS}`, DB)
  }
  await sql(page, id, `CREATE TABLE IF NOT EXISTS ${DB}.small (id INT PRIMARY KEY, name VARCHAR(40))`)
  await sql(page, id, `REPLACE INTO ${DB}.small SELECT seq, CONCAT('name "', seq, '", ok') FROM seq_1_to_20000`, DB)
}

// The same request made straight from the test, not through the page.
async function direct(context, path, body) {
  const r = await context.request.post(`${base}/api/v1${path}`, { data: body, timeout: 300000 })
  assert(r.status() === 200, `direct ${path}: ${r.status()}`)
  const bytes = maskTime(new Uint8Array(await r.body()))
  return { bytes: bytes.length, hash: createHash('sha256').update(bytes).digest('hex') }
}

async function heapUsed(cdp) {
  return (await cdp.send('Runtime.getHeapUsage')).usedSize
}

async function openExport(page) {
  await treeRow(page, 'tree-db', DB).click({ button: 'right' })
  await page.locator('[data-test="db-menu-export-sql"]').click()
  const exp = dialog(page, 'export-sql-dialog')
  await exp.waitFor()
  return exp
}

async function errorToast(page) {
  const el = page.locator('.el-message--error .el-message__content').last()
  await el.waitFor({ timeout: 20000 })
  return (await el.textContent()).trim()
}

async function signIn(page, context) {
  await usePicker(context)
  await page.setViewportSize({ width: 1440, height: 900 })
  await page.goto(base + '/login')
  await login(page, ADMIN.username, ADMIN.password)
  await waitPath(page, '/workspace')
}

function noPeer() {
  if (peerAddr('KORVANE_TEST_MYSQL')) return false
  assert(!process.env.KORVANE_TEST_REQUIRE_PEERS, 'the MariaDB peer is not set')
  console.log('     (MariaDB peer not set: downloads not checked)')
  return true
}

test('downloads: a large SQL dump streams into the picked file in chunks; cancel and failures abort the file', async ({ page, context }) => {
  if (noPeer()) return
  await signIn(page, context)
  const id = await mariadb(page)
  await bigDatabase(page, id)
  const want = await direct(context, `/connections/${id}/databases/${DB}/export-sql`, DUMP_BODY)
  assert(want.bytes > 50e6, `the dump is large: ${want.bytes} bytes`)

  await page.reload()
  await treeRow(page, 'conn-item', 'dl-maria').click()
  await treeRow(page, 'tree-db', DB).waitFor()
  const requests = []
  page.on('request', (r) => r.url().includes('/export-sql') && requests.push(r.method()))

  // ---- dismissing the picker requests nothing ----
  let exp = await openExport(page)
  await page.evaluate(() => (window.__dismiss = true))
  await exp.locator('[data-test="exp-run"]').click()
  await page.waitForTimeout(500)
  assert(requests.length === 0, `a dismissed picker still requested ${requests.length}`)
  assert((await page.locator('.el-message--error').count()) === 0, 'a dismissal is no failure')
  assert(await exp.locator('[data-test="exp-progress"]').isHidden(), 'nothing runs after a dismissal')

  // ---- the whole dump, in chunks, the page's heap far below its size ----
  const cdp = await context.newCDPSession(page)
  await cdp.send('HeapProfiler.collectGarbage')
  const before = await heapUsed(cdp)
  let peak = before
  let shown = false
  await exp.locator('[data-test="exp-run"]').click()
  for (;;) {
    peak = Math.max(peak, await heapUsed(cdp))
    const [f] = (await files(page)).slice(-1)
    if (f && f.state !== 'open' && f.state !== 'picked') break
    if (!shown && f && f.bytes > 10e6) {
      shown = true
      assert(/MB received/.test(await exp.locator('[data-test="exp-progress"]').textContent()), 'the progress names the bytes')
      await shot(page, 'dump-progress')
    }
    await page.waitForTimeout(100)
  }
  const got = await lastFile(page, () => true)
  assert(got.state === 'closed', `the dump file ends ${got.state}`)
  assert(got.suggested === `${DB}.sql`, `suggested name ${got.suggested}`)
  assert(got.bytes === want.bytes && got.hash === want.hash, `dump ${got.bytes} bytes ${got.hash}, the server's ${want.bytes} bytes ${want.hash}`)
  assert(got.chunks >= 20 && got.largest < want.bytes / 10, `written in ${got.chunks} chunks, the largest ${got.largest} bytes`)
  console.log(`     dump ${(want.bytes / 1e6).toFixed(1)} MB in ${got.chunks} chunks (largest ${(got.largest / 1e6).toFixed(2)} MB); heap ${(before / 1e6).toFixed(1)} MB before, ${(peak / 1e6).toFixed(1)} MB at most`)
  assert(peak - before < want.bytes / 10 && peak < want.bytes / 2, `heap grew from ${before} to ${peak} for a dump of ${want.bytes}`)
  await exp.waitFor({ state: 'hidden' })

  // ---- cancelled mid-stream ----
  exp = await openExport(page)
  await page.evaluate(() => (window.__writeDelay = 40))
  await exp.locator('[data-test="exp-run"]').click()
  await lastFile(page, (f) => f.chunks >= 5)
  await shot(page, 'dump-before-cancel')
  await exp.locator('[data-test="exp-cancel"]').click()
  const cancelled = await lastFile(page, (f) => f.state !== 'open', 10000)
  assert(cancelled.state === 'aborted' && cancelled.bytes < want.bytes, `a cancelled dump ends ${cancelled.state} at ${cancelled.bytes}`)
  await exp.locator('[data-test="exp-progress"]').waitFor({ state: 'hidden' })
  assert(await exp.isVisible(), 'a cancelled dump keeps the dialog')
  assert((await page.locator('.el-message--error').count()) === 0, 'a cancel is no failure')

  // ---- the server loses the dump's connection mid-stream ----
  await exp.locator('[data-test="exp-run"]').click()
  await lastFile(page, (f) => f.state === 'open' && f.chunks >= 5)
  const victims = await sql(page, id, `SELECT ID FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() AND INFO LIKE '%${DB}%big%'`)
  assert(victims.length === 1, `the dump's session: ${JSON.stringify(victims)}`)
  await sql(page, id, `KILL ${victims[0][0]}`)
  await page.evaluate(() => (window.__writeDelay = 0))
  const broken = await lastFile(page, (f) => f.state !== 'open', 60000)
  assert(broken.state === 'aborted' && broken.bytes < want.bytes, `a broken dump ends ${broken.state} at ${broken.bytes} of ${want.bytes}`)
  const reason = await errorToast(page)
  assert(/Export failed/.test(reason), `the failure is shown: ${reason}`)
  console.log(`     a broken dump: ${broken.bytes} of ${want.bytes} bytes, "${reason}"`)
  await page.waitForTimeout(400)
  await shot(page, 'dump-broken')
  assert(await exp.isVisible(), 'a failed dump keeps the dialog')

  // ---- an error reply ----
  await page.route('**/export-sql', (route) =>
    route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ code: 10299, message: 'dump refused', data: { detail: 'no space left' } }) }),
  )
  await page.locator('.el-message').evaluateAll((list) => list.forEach((e) => e.remove()))
  await exp.locator('[data-test="exp-run"]').click()
  const refused = await lastFile(page, (f) => f.state !== 'open' && f.state !== 'picked', 10000)
  assert(refused.state === 'aborted' && refused.bytes === 0, `a refused dump ends ${refused.state} with ${refused.bytes} bytes`)
  assert((await errorToast(page)) === 'dump refused: no space left', 'the reply\'s message is shown')
  await page.waitForTimeout(400)
  await shot(page, 'dump-refused')
  await page.unroute('**/export-sql')
})

test('downloads: the table grid\'s CSV export streams into the picked file', async ({ page, context }) => {
  if (noPeer()) return
  await signIn(page, context)
  const id = await mariadb(page)
  await bigDatabase(page, id)
  await page.evaluate(
    ([id, database, table]) => {
      const tab = { id: `table-${id}-${database}-${table}`, type: 'table', title: table, connectionId: id, database, table, initialSubTab: 'data' }
      localStorage.setItem('korvane-workspace-state-online', JSON.stringify({ tabs: [tab], activeTabId: tab.id, selectedDatabase: database, queryContext: {}, tabCounter: 0 }))
    },
    [id, DB, 'small'],
  )
  await page.goto(base + '/workspace')
  const grid = page.locator('[data-test="table-grid"]:visible')
  await grid.locator('[data-row="0"][data-col]').first().waitFor({ timeout: 20000 })
  let posted = null
  page.on('request', (r) => r.url().includes('/data/export') && (posted = r.postDataJSON()))
  await grid.locator('[data-test="grid-export"]').click()
  await page.locator('.el-dropdown-menu__item:visible', { hasText: 'CSV' }).click()
  const got = await lastFile(page, (f) => f.state !== 'open' && f.state !== 'picked')
  assert(got.state === 'closed' && got.suggested === 'small.csv', `the CSV file ends ${got.state} as ${got.suggested}`)
  const want = await direct(context, `/connections/${id}/databases/${DB}/tables/small/data/export`, posted)
  assert(got.bytes === want.bytes && got.hash === want.hash, `csv ${got.bytes} bytes ${got.hash}, the server's ${want.bytes} bytes ${want.hash}`)
  assert(got.chunks > 1 && want.bytes > 400000, `csv of ${want.bytes} bytes in ${got.chunks} chunks`)
  await shot(page, 'grid-csv')
})
