/* eslint-disable no-unused-vars */
import {
  root,
  require,
  base,
  artifacts,
  findChromium,
  ADMIN,
  cases,
  test,
  assert,
  waitPath,
  toastText,
  fill,
  login,
  openUserMenuItem,
  switchLanguage,
  sqliteConnections,
  api,
  peer,
  mysqlConnection,
  openStoredTab,
  peerConnection,
  peerAddr,
  apiStatus,
  createServer,
  existsSync,
  mkdirSync,
  join,
} from '../lib.mjs'

test('a chart over a MariaDB table runs, draws its series and saves its view', async ({ page }) => {
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  const id = await mysqlConnection(page, 'e2e-maria')
  if (id == null) {
    console.log('     (no MariaDB peer: chart not checked)')
    return
  }
  const db = process.env.KORVANE_TEST_MYSQL_DB || 'korvane_test'
  const now = Math.floor(Date.now() / 1000)
  const day = 86400
  const values = []
  for (let i = 0; i < 5; i++) values.push(`(${now - i * day}, 'ok'), (${now - i * day - 60}, 'fail'), (${now - i * day - 120}, 'ok')`)
  await api(page, 'POST', `/connections/${id}/query`, {
    database: db,
    sql: `DROP TABLE IF EXISTS e2e_events; CREATE TABLE e2e_events (ts BIGINT NOT NULL, status VARCHAR(16) NOT NULL); INSERT INTO e2e_events VALUES ${values.join(', ')};`,
  })
  const sql = 'SELECT $__unixTimeGroup(ts) AS __time, status AS __series, COUNT(*) AS __value FROM e2e_events WHERE $__unixTimeFilter(ts) GROUP BY __time, __series ORDER BY __time, __series'
  const chart = await api(page, 'POST', `/connections/${id}/charts`, { name: 'e2e <b>events</b>', database: db, sql })
  await openStoredTab(page, { id: `chart-${id}-${chart.id}`, type: 'chart', title: chart.name, connectionId: id, database: db, chartId: chart.id, chartMode: 'preview' })
  await page.locator('[data-test="chart-panel"]').waitFor({ timeout: 15000 })
  await page.locator('[data-test="chart-canvas"] canvas').first().waitFor({ timeout: 15000 })
  const meta = (await page.locator('[data-test="chart-meta"]').textContent()).trim()
  assert(/\b1d\b/.test(meta), `result line "${meta}"`)
  const rows = await page.locator('[data-test="series-row"]').allTextContents()
  assert(rows.map((r) => r.trim()).sort().join(',') === 'fail,ok', `series ${rows}`)
  assert((await page.locator('[data-test="series-count"]').textContent()).trim() === '2/2', 'both series visible')
  // The title is shown as text, never as markup.
  assert((await page.locator('[data-test="chart-title"]').textContent()).includes('<b>'), 'title escaped')
  // The tooltip shows the series of the hovered day.
  const box = await page.locator('[data-test="chart-canvas"]').boundingBox()
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
  await page.waitForTimeout(300)
  await page.screenshot({ path: join(artifacts, 'chart-preview.png') })
  // Hiding a series updates the counter without a redraw.
  await page.locator('[data-test="series-row"]', { hasText: 'fail' }).click()
  assert((await page.locator('[data-test="series-count"]').textContent()).trim() === '1/2', 'one series hidden')
  // A new bucket is saved as the view after 400 ms, the SQL untouched.
  await page.locator('[data-test="chart-bucket"]').click()
  await page.locator('.el-select-dropdown__item:visible').nth(2).click()
  await page.waitForTimeout(1200)
  const stored = await api(page, 'GET', `/connections/${id}/charts/${chart.id}`)
  assert(stored.intervalSec === 3600 && stored.sql === sql && stored.rangePreset === '7d' && stored.rangeFrom === 0, `stored view ${JSON.stringify(stored)}`)
  // Edit mode: the help and the editor; a run on hourly buckets.
  await page.locator('[data-test="chart-edit"]').click()
  await page.locator('[data-test="chart-help"]').waitFor()
  await page.locator('[data-test="chart-execute"]').click()
  await page.waitForFunction(() => /\b1h\b/.test(document.querySelector('[data-test="chart-meta"]')?.textContent || ''), null, { timeout: 15000 })
  await page.screenshot({ path: join(artifacts, 'chart-edit.png') })
  // A broken statement shows the server's error and clears the chart.
  await api(page, 'PUT', `/connections/${id}/charts/${chart.id}`, { sql: 'SELECT $__unixTimeGroup(ts) AS __time, COUNT(*) AS __value FROM e2e_missing WHERE $__unixTimeFilter(ts) GROUP BY __time', rangePreset: '7d', intervalSec: 86400, refreshSec: 0, rangeFrom: 0, rangeTo: 0 })
  await page.reload()
  await page.locator('[data-test="chart-panel"]').waitFor({ timeout: 15000 })
  await page.locator('[data-test="chart-execute"]').click()
  const err = await page.locator('[data-test="chart-error"]').textContent({ timeout: 15000 })
  assert(/e2e_missing/.test(err), `error "${err}"`)
  await page.locator('[data-test="chart-empty"]').waitFor()
})

test('a Redis string and hash are edited in their key panels and read back from the server', async ({ page }) => {
  const p = peer('KORVANE_TEST_REDIS')
  if (!p) {
    console.log('     (no Redis peer: key panel not checked)')
    return
  }
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  const id = await peerConnection(page, 'e2e-redis', { type: 'redis', host: p.host, port: p.port, password: process.env.KORVANE_TEST_REDIS_PASSWORD || '' })
  const keyPath = (key, rest = '') => `/connections/${id}/redis/key${rest}?key=${encodeURIComponent(key)}&db=0`
  await api(page, 'PUT', keyPath('e2e:str'), { type: 'string', value: '{"a":1}' })
  await api(page, 'PUT', keyPath('e2e:hash'), { type: 'hash', value: { f1: 'v1', f2: '<b>v2</b>' } })

  await openStoredTab(page, { id: `redis-key-${id}-0-e2e%3Astr`, type: 'redis-key', title: 'e2e:str', connectionId: id, database: '', redisKey: 'e2e:str', redisDb: 0 })
  const field = (id, tag = 'input') => `${tag}[data-test="${id}"], [data-test="${id}"] ${tag}`
  const area = page.locator(field('redis-string', 'textarea'))
  await area.waitFor({ timeout: 15000 })
  assert((await area.inputValue()) === '{"a":1}', `string value ${await area.inputValue()}`)
  await page.locator('[data-test="redis-format"]').click()
  assert((await area.inputValue()) === '{\n  "a": 1\n}', 'formatted JSON')
  await area.fill('hello <world>')
  await page.locator('[data-test="redis-save"]').click()
  await toastText(page, 'success')
  const str = await api(page, 'GET', keyPath('e2e:str'))
  assert(str.value === 'hello <world>', `server string ${JSON.stringify(str)}`)
  // A TTL through the prompt.
  await page.locator('[data-test="redis-set-ttl"]').click()
  await page.locator('.el-message-box input').fill('600')
  await page.locator('.el-message-box .el-button--primary').click()
  await page.waitForFunction(() => /TTL: \d+s/.test(document.querySelector('[data-test="redis-ttl"]')?.textContent || ''), null, { timeout: 10000 })
  const withTtl = await api(page, 'GET', keyPath('e2e:str'))
  assert(withTtl.ttl > 500 && withTtl.ttl <= 600, `ttl ${withTtl.ttl}`)
  await page.screenshot({ path: join(artifacts, 'redis-string.png') })

  await openStoredTab(page, { id: `redis-key-${id}-0-e2e%3Ahash`, type: 'redis-key', title: 'e2e:hash', connectionId: id, database: '', redisKey: 'e2e:hash', redisDb: 0 })
  await page.locator('[data-test="redis-hash-row"]').first().waitFor({ timeout: 15000 })
  assert((await page.locator('[data-test="redis-hash-row"]').count()) === 2, 'two hash rows')
  // The value is shown as text in an input, never as markup.
  const shown = await page.locator(field('redis-hash-value')).nth(1).inputValue()
  assert(shown === '<b>v2</b>', `hash value ${shown}`)
  await page.locator(field('redis-hash-value')).first().fill('changed')
  await page.locator('[data-test="redis-add-field"]').click()
  await page.locator(field('redis-hash-field')).nth(2).fill('f3')
  await page.locator(field('redis-hash-value')).nth(2).fill('new')
  await page.locator('[data-test="redis-hash-remove"]').nth(1).click()
  await page.locator('[data-test="redis-save"]').click()
  await toastText(page, 'success')
  const hash = await api(page, 'GET', keyPath('e2e:hash'))
  assert(JSON.stringify(hash.value) === JSON.stringify({ f1: 'changed', f3: 'new' }) || (hash.value.f1 === 'changed' && hash.value.f3 === 'new' && !('f2' in hash.value)), `server hash ${JSON.stringify(hash.value)}`)
  await page.screenshot({ path: join(artifacts, 'redis-hash.png') })
  // Rename tells the tree; delete closes the tab.
  await page.evaluate(() => {
    window.__keyEvents = []
    window.addEventListener('korvane:redis-key-changed', (e) => window.__keyEvents.push(e.detail))
  })
  await page.locator('[data-test="redis-rename"]').click()
  await page.locator('.el-message-box input').fill('e2e:hash2')
  await page.locator('.el-message-box .el-button--primary').click()
  await page.waitForFunction(() => document.querySelector('[data-test="redis-key"]')?.textContent === 'e2e:hash2', null, { timeout: 10000 })
  const renamed = await api(page, 'GET', keyPath('e2e:hash2'))
  assert(renamed.type === 'hash', `renamed ${JSON.stringify(renamed)}`)
  await page.locator('[data-test="redis-delete"]').click()
  await page.locator('.el-message-box .el-button--primary').click()
  await page.locator('[data-test="redis-key-panel"]').waitFor({ state: 'detached', timeout: 10000 })
  const events = await page.evaluate(() => window.__keyEvents)
  assert(events.length === 2 && events.every((e) => e.connId === id && e.db === 0), `events ${JSON.stringify(events)}`)
  const gone = await api(page, 'GET', keyPath('e2e:hash2'))
  assert(gone.type === 'none', `after delete ${JSON.stringify(gone)}`)
})

test('a MongoDB collection is filtered, paged and opened as a shell query', async ({ page }) => {
  const p = peer('KORVANE_TEST_MONGO')
  if (!p) {
    console.log('     (no MongoDB peer: collection panel not checked)')
    return
  }
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  const user = encodeURIComponent(process.env.KORVANE_TEST_MONGO_USER || '')
  const pass = encodeURIComponent(process.env.KORVANE_TEST_MONGO_PASSWORD || '')
  const auth = user ? `${user}:${pass}@` : ''
  const id = await peerConnection(page, 'e2e-mongo', { type: 'mongodb', host: `mongodb://${auth}${p.host}:${p.port}/?authSource=admin` })
  const docs = Array.from({ length: 12 }, (_, i) => `{"n": ${i}, "kind": "${i % 2 ? 'odd' : 'even'}"}`)
  await api(page, 'POST', `/connections/${id}/mongo/command`, { database: 'e2e', command: 'db.getCollection("items").drop()' }).catch(() => {})
  await api(page, 'POST', `/connections/${id}/mongo/command`, { database: 'e2e', command: `db.getCollection("items").insertMany([${docs.join(', ')}])` })

  await openStoredTab(page, { id: `mongo-doc-${id}-e2e-items`, type: 'mongo-collection', title: 'items', connectionId: id, database: 'e2e', collection: 'items' })
  const range = page.locator('[data-test="mongo-range"]')
  await page.waitForFunction(() => /^1–12 · /.test(document.querySelector('[data-test="mongo-range"]')?.textContent || ''), null, { timeout: 15000 })
  await fill(page, 'mongo-filter', '{"kind": "odd"}')
  await fill(page, 'mongo-sort', '{"n": -1}')
  await page.locator('[data-test="mongo-page-size"] input').fill('4')
  await page.locator('[data-test="mongo-query"]').click()
  await page.waitForFunction(() => /^1–4 · /.test(document.querySelector('[data-test="mongo-range"]')?.textContent || ''), null, { timeout: 15000 })
  const first = await page.locator('[data-test="mongo-panel"]').textContent()
  assert(first.includes('11') && !/\b10\b/.test(first.replace(/\d+ms/g, '')), 'odd documents, highest first')
  assert(await page.locator('[data-test="mongo-next"]').isEnabled(), 'a next page after 4 of 6')
  await page.locator('[data-test="mongo-next"]').click()
  await page.waitForFunction(() => /^5–6 · /.test(document.querySelector('[data-test="mongo-range"]')?.textContent || ''), null, { timeout: 15000 })
  assert(!(await page.locator('[data-test="mongo-next"]').isEnabled()), 'no page after the last')
  await page.screenshot({ path: join(artifacts, 'mongo-collection.png') })
  // A filter the server refuses shows its reason.
  await fill(page, 'mongo-filter', '{"kind": ')
  await page.locator('[data-test="mongo-query"]').click()
  await page.locator('[data-test="mongo-error"]').waitFor({ timeout: 10000 })
  await fill(page, 'mongo-filter', '{"kind": "odd"}')
  await page.locator('[data-test="mongo-shell"]').click()
  await page.locator('[data-test="query-panel"]').waitFor({ timeout: 15000 })
  const editor = page.locator('.monaco-editor').first()
  await editor.waitFor({ timeout: 20000 })
  await page.waitForFunction(() => (document.querySelector('.monaco-editor .view-lines')?.textContent || '').includes('getCollection'), null, { timeout: 10000 })
  const text = (await page.locator('.monaco-editor .view-lines').first().textContent()).replace(/\u00a0/g, ' ')
  assert(text.includes('db.getCollection("items").find({"kind": "odd"}).sort({"n": -1}).limit(4)'), `shell text ${text}`)
  await page.screenshot({ path: join(artifacts, 'mongo-shell.png') })
})

test('a table transfer started in the dialog is followed in the drawer, paused, resumed and completed', async ({ page }) => {
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  const src = await mysqlConnection(page, 'e2e-maria')
  if (src == null) {
    console.log('     (no MariaDB peer: transfer not checked)')
    return
  }
  // The target is a second saved connection to the server, into its own database.
  const dst = await mysqlConnection(page, 'e2e-maria-target')
  const db = process.env.KORVANE_TEST_MYSQL_DB || 'korvane_test'
  await api(page, 'POST', `/connections/${src}/query`, {
    database: db,
    sql: 'DROP DATABASE IF EXISTS e2e_copy; CREATE DATABASE e2e_copy; DROP TABLE IF EXISTS e2e_big; CREATE TABLE e2e_big (id INT PRIMARY KEY, label VARCHAR(40)); INSERT INTO e2e_big SELECT seq, CONCAT(\'row-\', seq) FROM seq_1_to_300000;',
  })
  await page.reload()
  await page.locator('[data-test="workspace-page"]').waitFor()
  // Nothing active yet: no badge, no counter.
  assert((await page.locator('[data-test="transfers-badge"]').count()) === 0, 'no badge before a transfer')
  await page.locator('[data-test="transfers-btn"]').click()
  await page.locator('[data-test="transfer-new"]').click()
  const dialog = page.locator('.el-dialog:has([data-test="transfer-source-conn"])')
  await dialog.waitFor()
  const pick = async (testId, text) => {
    await dialog.locator(`[data-test="${testId}"]`).click()
    await page.locator('.el-select-dropdown__item:visible', { hasText: text }).first().click()
  }
  await pick('transfer-source-conn', 'e2e-maria')
  await pick('transfer-source-db', db)
  await pick('transfer-tables', 'e2e_big')
  await page.keyboard.press('Escape')
  await pick('transfer-target-conn', 'e2e-maria-target')
  await pick('transfer-target-db', 'e2e_copy')
  const preview = await dialog.locator('[data-test="transfer-preview"]').textContent()
  assert(preview.includes('e2e_big → e2e_big__restore'), `preview "${preview}"`)
  await dialog.locator('[data-test="transfer-advanced"]').click()
  await dialog.locator('.el-select', { hasText: '10,000' }).click()
  await page.locator('.el-select-dropdown__item:visible', { hasText: '5,000' }).first().click()
  await dialog.locator('[data-test="transfer-precheck-btn"]').click()
  await dialog.locator('[data-test="transfer-precheck"]').waitFor({ timeout: 15000 })
  await page.screenshot({ path: join(artifacts, 'transfer-dialog.png') })
  await dialog.locator('[data-test="transfer-start"]').click()
  const card = page.locator('[data-test="transfer-card"]').first()
  await card.waitFor({ timeout: 15000 })
  // Paused once rows stream (a fast machine may finish first: then it is done).
  await page.waitForFunction(
    () => {
      const status = document.querySelector('[data-test="transfer-status"]')?.textContent.trim()
      const copied = Number((document.querySelector('[data-test="transfer-metrics"]')?.textContent || '').split('/')[0].replace(/\D/g, ''))
      return (status === '传输中' && copied > 0) || status === '已完成'
    },
    null,
    { timeout: 60000 },
  )
  const pause = card.locator('[data-test="transfer-pause"]')
  if (await pause.isVisible().catch(() => false)) {
    await pause.click().catch(() => {})
    await page.waitForFunction(
      () => /暂停|完成|Paused|Completed/.test(document.querySelector('[data-test="transfer-status"]')?.textContent || ''),
      null,
      { timeout: 20000 },
    )
    await page.screenshot({ path: join(artifacts, 'transfer-paused.png') })
    const resume = card.locator('[data-test="transfer-resume"]')
    if (await resume.isVisible().catch(() => false)) {
      const tasks = await api(page, 'GET', '/transfers/tasks?limit=100')
      assert(tasks.tasks[0].status === 'PAUSED', `paused status ${tasks.tasks[0].status}`)
      await resume.click()
    }
  }
  // Polling follows it to the end without a click.
  await page.waitForFunction(() => document.querySelector('[data-test="transfer-status"]')?.textContent.trim() === '已完成' || document.querySelector('[data-test="transfer-status"]')?.textContent.trim() === 'Completed', null, { timeout: 120000 })
  const metrics = await card.locator('[data-test="transfer-metrics"]').textContent()
  assert(metrics.includes('300,000'), `metrics "${metrics}"`)
  await card.locator('[data-test="transfer-checkpoints"]').click()
  await card.locator('[data-test="transfer-chunks"]').waitFor({ timeout: 10000 })
  await page.screenshot({ path: join(artifacts, 'transfer-done.png') })
  const copied = await api(page, 'POST', `/connections/${dst}/query`, { database: 'e2e_copy', sql: 'SELECT COUNT(*), MAX(id), MIN(label) FROM e2e_big__restore' })
  const row = copied.results[0].result.rows[0]
  assert(Number(row[0]) === 300000 && Number(row[1]) === 300000 && row[2] === 'row-1', `target ${JSON.stringify(row)}`)
  // Done: the status bar has no counter left and deleting the record empties the list.
  assert((await page.locator('[data-test="status-transfers"]').count()) === 0, 'no active counter')
  await card.locator('[data-test="transfer-delete"]').click()
  await page.locator('[data-test="transfer-empty"]').waitFor({ timeout: 10000 })
})
