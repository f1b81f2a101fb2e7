import {
  api,
  artifacts,
  assert,
  base,
  fill,
  join,
  login,
  mysqlConnection,
  openStoredTab,
  peer,
  peerConnection,
  root,
  switchLanguage,
  test,
  toastText,
  waitPath,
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

// ---- chart refresh, keys, snippets and ranges; transfer confirmations ----

const testDb = () => process.env.KORVANE_TEST_MYSQL_DB || 'korvane_test'
const PANEL_SQL =
  'SELECT $__unixTimeGroup(ts) AS __time, status AS __series, COUNT(*) AS __value FROM e2e_panel_events WHERE $__unixTimeFilter(ts) GROUP BY __time, __series ORDER BY __time, __series'

// Ten days of events in MariaDB and a saved chart over them, with the view
// given; null without a MariaDB peer.
async function chartFixture(page, name, view = {}) {
  const id = await mysqlConnection(page, 'e2e-maria')
  if (id == null) return null
  const db = testDb()
  // A few seconds back: the range ends before the current second (ts < to), and
  // a chart that runs within the second of this insert would miss a point at now.
  const now = Math.floor(Date.now() / 1000) - 5
  const values = []
  for (let i = 0; i < 10; i++) values.push(`(${now - i * 86400}, 'ok'), (${now - i * 86400 - 60}, 'fail')`)
  await api(page, 'POST', `/connections/${id}/query`, {
    database: db,
    sql: `CREATE TABLE IF NOT EXISTS e2e_panel_events (ts BIGINT NOT NULL, status VARCHAR(16) NOT NULL); DELETE FROM e2e_panel_events; INSERT INTO e2e_panel_events VALUES ${values.join(', ')};`,
  })
  const chart = await api(page, 'POST', `/connections/${id}/charts`, { name, database: db, sql: PANEL_SQL })
  const full = { sql: PANEL_SQL, rangePreset: '7d', intervalSec: 86400, refreshSec: 0, rangeFrom: 0, rangeTo: 0, ...view }
  await api(page, 'PUT', `/connections/${id}/charts/${chart.id}`, full)
  const tab = { id: `chart-${id}-${chart.id}`, type: 'chart', title: name, connectionId: id, database: db, chartId: chart.id, chartMode: view.mode || 'preview' }
  return { id, db, chart, tab }
}

// Several stored tabs, the given one in front. Stored from a page that runs no
// client, so that a workspace still starting up cannot write its own state over them.
async function openStoredTabs(page, tabs, activeTabId) {
  await page.goto(base + '/api/v1/health')
  await page.evaluate(
    ([tabs, activeTabId]) => {
      localStorage.setItem('korvane-workspace-state-online', JSON.stringify({ tabs, activeTabId, selectedDatabase: '', queryContext: {}, tabCounter: tabs.length }))
    },
    [tabs, activeTabId],
  )
  await page.goto(base + '/workspace')
  await page.locator('[data-test="workspace-page"]').waitFor()
}

// The text of the visible Monaco editor, line by line.
async function editorText(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('.chart-editor .monaco-editor .view-line')]
      .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
      .map((l) => l.textContent.replace(/\u00a0/g, ' '))
      .join('\n'),
  )
}

// The newest box: one that is closing may still be fading out below it.
const messageBox = (page) => page.locator('.el-message-box:visible').last()
async function answerBox(page, buttonText) {
  await messageBox(page).waitFor({ timeout: 10000 })
  const box = await messageBox(page).elementHandle()
  const text = (await box.textContent()).trim()
  await (await box.$(`.el-message-box__btns .el-button:has-text("${buttonText}")`)).click()
  await box.waitForElementState('hidden', { timeout: 10000 })
  return text
}

test('a chart refreshes itself each period only while its tab is in front', async ({ page }) => {
  await page.clock.install()
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  const f = await chartFixture(page, 'e2e refresh', { refreshSec: 5 })
  if (!f) {
    console.log('     (no MariaDB peer: chart refresh not checked)')
    return
  }
  const runs = []
  page.on('request', (r) => {
    if (r.method() === 'POST' && r.url().includes(`/connections/${f.id}/chart/query`)) runs.push(JSON.parse(r.postData() || '{}'))
  })
  const query = { id: 'query-1', type: 'query', title: 'e2e query', connectionId: f.id, database: f.db, sql: '' }
  // The chart loads in the background and runs once, as every opened chart does.
  await openStoredTabs(page, [f.tab, query], query.id)
  await page.waitForFunction(() => /\b1d\b/.test(document.querySelector('[data-test="chart-meta"]')?.textContent || ''), null, { timeout: 15000 })
  assert(runs.length === 1 && runs[0].silent === false, `opening runs ${JSON.stringify(runs)}`)
  const settle = () => page.waitForTimeout(700)
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 100)
  await page.clock.runFor(20000)
  await settle()
  assert(runs.length === 1, `runs from a tab in the background: ${runs.length - 1}`)
  // In front, one silent run per period.
  await page.locator('[data-test="tab"]', { hasText: 'e2e refresh' }).click()
  await page.clock.runFor(5000)
  await settle()
  assert(runs.length === 2 && runs[1].silent === true, `one silent run after 5 s ${JSON.stringify(runs.slice(1))}`)
  await page.clock.runFor(5000)
  await settle()
  assert(runs.length === 3 && runs[2].silent === true, `a second silent run after 10 s: ${runs.length}`)
  await page.screenshot({ path: join(artifacts, 'chart-refresh.png') })
  // Behind another tab again: nothing more.
  await page.locator('[data-test="tab"]', { hasText: 'e2e query' }).click()
  await page.clock.runFor(20000)
  await settle()
  assert(runs.length === 3, `runs after leaving the tab: ${runs.length - 3}`)
  // Refresh off: nothing, also in front; and the period is part of the saved view.
  await page.locator('[data-test="tab"]', { hasText: 'e2e refresh' }).click()
  await page.clock.resume()
  await page.locator('[data-test="chart-refresh"]').click()
  await page.locator('.el-select-dropdown__item:visible', { hasText: '关闭' }).click()
  await page.waitForTimeout(1000)
  const stored = await api(page, 'GET', `/connections/${f.id}/charts/${f.chart.id}`)
  assert(stored.refreshSec === 0 && stored.sql === PANEL_SQL, `stored view ${JSON.stringify(stored)}`)
  const before = runs.length
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 100)
  await page.clock.runFor(20000)
  await settle()
  assert(runs.length === before, `runs with refresh off: ${runs.length - before}`)
})

test('Ctrl+S saves the chart in edit mode and the Redis key of the tab in front', async ({ page }) => {
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  const f = await chartFixture(page, 'e2e ctrl-s', { mode: 'edit' })
  if (f) {
    const puts = []
    page.on('request', (r) => r.method() === 'PUT' && r.url().includes(`/charts/${f.chart.id}`) && puts.push(JSON.parse(r.postData() || '{}')))
    await openStoredTabs(page, [f.tab], f.tab.id)
    const editor = page.locator('.chart-editor .monaco-editor').first()
    await editor.waitFor({ timeout: 20000 })
    await page.waitForFunction(() => (document.querySelector('.chart-editor .view-lines')?.textContent || '').includes('e2e_panel_events'), null, { timeout: 10000 })
    await editor.click()
    await page.keyboard.press('Control+End')
    await page.keyboard.type(' -- by key')
    // In preview the key saves nothing.
    await page.locator('[data-test="chart-preview"]').click()
    await page.keyboard.press('Control+s')
    await page.waitForTimeout(600)
    assert(puts.length === 0, `saved from preview ${JSON.stringify(puts)}`)
    await page.locator('[data-test="chart-edit"]').click()
    await editor.waitFor({ timeout: 20000 })
    await editor.click()
    await page.keyboard.press('Control+s')
    assert((await toastText(page, 'success')) === '图表已保存', 'saved toast')
    const stored = await api(page, 'GET', `/connections/${f.id}/charts/${f.chart.id}`)
    assert(stored.sql === PANEL_SQL + ' -- by key', `stored SQL ${stored.sql}`)
    assert(puts.length === 1, `puts ${puts.length}`)
    assert(await page.locator('[data-test="chart-save"]').isDisabled(), 'nothing left to save')
  } else console.log('     (no MariaDB peer: chart Ctrl+S not checked)')

  const p = peer('KORVANE_TEST_REDIS')
  if (!p) {
    console.log('     (no Redis peer: key Ctrl+S not checked)')
    return
  }
  const rid = await peerConnection(page, 'e2e-redis', { type: 'redis', host: p.host, port: p.port, password: process.env.KORVANE_TEST_REDIS_PASSWORD || '' })
  const db = 6
  const keyPath = (key) => `/connections/${rid}/redis/key?key=${encodeURIComponent(key)}&db=${db}`
  await api(page, 'PUT', keyPath('e2e:ks:a'), { type: 'string', value: 'a0' })
  await api(page, 'PUT', keyPath('e2e:ks:b'), { type: 'hash', value: { f: 'b0' } })
  const keyTab = (key) => ({ id: `redis-key-${rid}-${db}-${encodeURIComponent(key)}`, type: 'redis-key', title: key, connectionId: rid, database: '', redisKey: key, redisDb: db })
  await openStoredTabs(page, [keyTab('e2e:ks:a'), keyTab('e2e:ks:b')], keyTab('e2e:ks:a').id)
  const area = page.locator('[data-test="redis-key-panel"]:visible textarea')
  await area.waitFor({ timeout: 15000 })
  await area.fill('a1')
  await page.keyboard.press('Control+s')
  await toastText(page, 'success')
  assert((await api(page, 'GET', keyPath('e2e:ks:a'))).value === 'a1', 'string saved by key')
  // An edit left in a tab behind is not saved by the key in another tab.
  await area.fill('a2')
  await page.locator('[data-test="tab"]', { hasText: 'e2e:ks:b' }).click()
  const value = page.locator('[data-test="redis-key-panel"]:visible [data-test="redis-hash-value"] input, [data-test="redis-key-panel"]:visible input[data-test="redis-hash-value"]').first()
  await value.waitFor({ timeout: 15000 })
  await value.fill('b1')
  await page.keyboard.press('Control+s')
  await page.waitForFunction(
    async (path) => ((await (await fetch('/api/v1' + path)).json()).data.value || {}).f === 'b1',
    keyPath('e2e:ks:b'),
    { timeout: 10000, polling: 200 },
  )
  const [a, b] = [await api(page, 'GET', keyPath('e2e:ks:a')), await api(page, 'GET', keyPath('e2e:ks:b'))]
  assert(a.value === 'a1' && JSON.stringify(b.value) === '{"f":"b1"}', `after Ctrl+S in the hash tab: ${JSON.stringify([a.value, b.value])}`)
  // Deleting asks first; going back deletes nothing.
  await page.locator('[data-test="redis-key-panel"]:visible [data-test="redis-delete"]').click()
  await answerBox(page, '取消')
  assert((await api(page, 'GET', keyPath('e2e:ks:b'))).type === 'hash', 'key kept after a cancelled delete')
  await page.screenshot({ path: join(artifacts, 'redis-ctrl-s.png') })
})

test('a chart snippet replaces the SQL only once confirmed', async ({ page }) => {
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  const f = await chartFixture(page, 'e2e snippets', { mode: 'edit' })
  if (!f) {
    console.log('     (no MariaDB peer: snippets not checked)')
    return
  }
  await openStoredTabs(page, [f.tab], f.tab.id)
  const editor = page.locator('.chart-editor .monaco-editor').first()
  await editor.waitFor({ timeout: 20000 })
  await page.waitForFunction(() => (document.querySelector('.chart-editor .view-lines')?.textContent || '').includes('e2e_panel_events'), null, { timeout: 10000 })
  const pickSnippet = async (label) => {
    await page.locator('[data-test="chart-snippets"]').click()
    await page.locator('[data-test="chart-snippet"]:visible', { hasText: label }).click()
  }
  await pickSnippet('长表')
  const asked = await answerBox(page, '取消')
  assert(asked.includes('插入代码片段会替换当前的 SQL'), `question "${asked}"`)
  assert((await editorText(page)).includes('e2e_panel_events'), 'SQL kept after going back')
  await pickSnippet('长表')
  await answerBox(page, '确定')
  await page.waitForFunction(() => (document.querySelector('.chart-editor .view-lines')?.textContent || '').includes('table_name'), null, { timeout: 10000 })
  const text = await editorText(page)
  const want = ['SELECT', '  $__unixTimeGroup(ts) AS __time,', '  name AS __series,', '  COUNT(*) AS __value', 'FROM table_name', 'WHERE $__unixTimeFilter(ts)', 'GROUP BY __time, __series', 'ORDER BY __time, __series;']
  assert(text === want.join('\n'), `snippet text\n${text}`)
  // Not saved until asked; the save button now has something to save.
  assert((await api(page, 'GET', `/connections/${f.id}/charts/${f.chart.id}`)).sql === PANEL_SQL, 'server SQL untouched')
  assert(await page.locator('[data-test="chart-save"]').isEnabled(), 'save enabled')
  // Over an empty editor the snippet goes in without a question.
  await editor.click()
  await page.keyboard.press('Control+a')
  await page.keyboard.press('Delete')
  await pickSnippet('宽表')
  await page.waitForFunction(() => (document.querySelector('.chart-editor .view-lines')?.textContent || '').includes('SUM(cnt)'), null, { timeout: 10000 })
  assert((await page.locator('.el-message-box:visible').count()) === 0, 'no question over an empty editor')
  await page.screenshot({ path: join(artifacts, 'chart-snippet.png') })
})

// The dialog's selects, by their data-test names.
async function pickIn(page, dialog, testId, text) {
  await dialog.locator(`[data-test="${testId}"]`).click()
  await page.locator('.el-select-dropdown__item:visible', { hasText: text }).first().click()
}

test('a transfer into a production connection starts only once confirmed', async ({ page }) => {
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  const src = await mysqlConnection(page, 'e2e-maria')
  if (src == null) {
    console.log('     (no MariaDB peer: production confirmation not checked)')
    return
  }
  const p = peer('KORVANE_TEST_MYSQL')
  const list = await api(page, 'GET', '/connections')
  let prod = (list || []).find((c) => c.name === 'e2e-maria-prod')?.id
  if (prod == null) {
    const c = await api(page, 'POST', '/connections', {
      name: 'e2e-maria-prod',
      type: 'mysql',
      host: p.host,
      port: p.port,
      username: process.env.KORVANE_TEST_MYSQL_USER || 'root',
      password: process.env.KORVANE_TEST_MYSQL_PASSWORD || '',
      network: 'online',
      environment: 'Production',
    })
    prod = c.id
    await api(page, 'POST', `/connections/${prod}/connect`)
  }
  const db = testDb()
  await api(page, 'POST', `/connections/${src}/query`, {
    database: db,
    sql: 'DROP DATABASE IF EXISTS e2e_prod; CREATE DATABASE e2e_prod; DROP TABLE IF EXISTS e2e_prod_src; CREATE TABLE e2e_prod_src (id INT PRIMARY KEY, v VARCHAR(20)); INSERT INTO e2e_prod_src SELECT seq, CONCAT(\'v\', seq) FROM seq_1_to_100;',
  })
  const targetExists = async () => {
    const r = await api(page, 'POST', `/connections/${src}/query`, { database: db, sql: "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'e2e_prod' AND table_name = 'e2e_prod_src__restore'" })
    return Number(r.results[0].result.rows[0][0]) === 1
  }
  const ownTasks = async () => (await api(page, 'GET', '/transfers/tasks?limit=100')).tasks.filter((x) => x.sourceTable === 'e2e_prod_src')
  for (const x of await ownTasks()) await api(page, 'DELETE', `/transfers/tasks/${x.id}`).catch(() => {})
  await page.reload()
  await page.locator('[data-test="workspace-page"]').waitFor()
  // The table's menu in the tree opens the dialog with that table as source.
  const named = (kind, name) => page.locator(`[data-test="${kind}"]`).filter({ has: page.locator('.name', { hasText: new RegExp(`^${name}$`) }) }).first()
  await named('conn-item', 'e2e-maria').click()
  await named('tree-db', db).click()
  await fill(page, 'sidebar-filter', 'e2e_prod_src')
  await named('tree-table', 'e2e_prod_src').click({ button: 'right', timeout: 15000 })
  await page.locator('[data-test="table-menu-stream-backup"]').click()
  const dialog = page.locator('.el-dialog:has([data-test="transfer-source-conn"])')
  await dialog.waitFor()
  await dialog.locator('[data-test="transfer-tables"] .el-tag', { hasText: 'e2e_prod_src' }).waitFor({ timeout: 10000 })
  const seeded = await dialog.locator('[data-test="transfer-source-conn"]').textContent()
  assert(seeded.includes('e2e-maria') && (await dialog.locator('[data-test="transfer-source-db"]').textContent()).includes(db), `seeded source "${seeded}"`)
  assert((await dialog.locator('[data-test="transfer-preview"]').textContent()).includes('e2e_prod_src → e2e_prod_src__restore'), 'preview of the seeded table')
  // The target list marks the production connection.
  await dialog.locator('[data-test="transfer-target-conn"]').click()
  const option = page.locator('.el-select-dropdown__item:visible', { hasText: 'e2e-maria-prod' }).first()
  assert((await option.textContent()).includes('PROD'), `option "${await option.textContent()}"`)
  await option.click()
  await pickIn(page, dialog, 'transfer-target-db', 'e2e_prod')
  await dialog.locator('[data-test="transfer-start"]').click()
  const asked = await answerBox(page, '取消')
  assert(asked.includes('生产环境') && asked.includes('e2e-maria-prod') && asked.includes('e2e_prod') && asked.includes('e2e_prod_src → e2e_prod_src__restore'), `question "${asked}"`)
  // Going back starts nothing: no task, no table on the server; the dialog stays.
  await page.waitForTimeout(500)
  assert((await ownTasks()).length === 0, 'no task after a cancelled confirmation')
  assert(!(await targetExists()), 'no target table after a cancelled confirmation')
  assert(await dialog.isVisible(), 'dialog still open')
  await dialog.locator('[data-test="transfer-start"]').click()
  await messageBox(page).waitFor()
  await page.waitForTimeout(400)
  await page.screenshot({ path: join(artifacts, 'transfer-prod-confirm.png') })
  await answerBox(page, '确认')
  await toastText(page, 'success')
  await page.locator('[data-test="transfer-drawer"] [data-test="transfer-card"]').first().waitFor({ timeout: 15000 })
  await page.waitForFunction(async () => {
    const r = await fetch('/api/v1/transfers/tasks?limit=100')
    const env = await r.json()
    return env.data.tasks.some((x) => x.sourceTable === 'e2e_prod_src' && x.status === 'COMPLETED')
  }, null, { timeout: 60000, polling: 500 })
  const r = await api(page, 'POST', `/connections/${prod}/query`, { database: 'e2e_prod', sql: 'SELECT COUNT(*) FROM e2e_prod_src__restore' })
  assert(Number(r.results[0].result.rows[0][0]) === 100, `copied ${JSON.stringify(r.results[0].result.rows)}`)
})

test('transfer counters in the header and status bar; a cancel asks twice and keeps or drops the target', async ({ page }) => {
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  const src = await mysqlConnection(page, 'e2e-maria')
  if (src == null) {
    console.log('     (no MariaDB peer: transfer counters not checked)')
    return
  }
  const db = testDb()
  await api(page, 'POST', `/connections/${src}/query`, {
    database: db,
    sql: "DROP DATABASE IF EXISTS e2e_cancel; CREATE DATABASE e2e_cancel; DROP TABLE IF EXISTS e2e_cancel_src; CREATE TABLE e2e_cancel_src (id INT PRIMARY KEY, label VARCHAR(40), pad CHAR(200)); INSERT INTO e2e_cancel_src SELECT seq, CONCAT('row-', seq), REPEAT('x', 200) FROM seq_1_to_1000000;",
  })
  for (const x of (await api(page, 'GET', '/transfers/tasks?limit=100')).tasks) {
    if (x.sourceTable === 'e2e_cancel_src') await api(page, 'DELETE', `/transfers/tasks/${x.id}`).catch(() => {})
  }
  const task = async (id) => (await api(page, 'GET', `/transfers/tasks/${id}`)).task
  const tableCount = async (name) => {
    const r = await api(page, 'POST', `/connections/${src}/query`, { database: db, sql: `SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'e2e_cancel' AND table_name = '${name}'` })
    return Number(r.results[0].result.rows[0][0])
  }
  // Started and paused through the API once rows stream, so that both stay
  // paused with their target tables made.
  const start = async (pattern) => {
    const r = await api(page, 'POST', '/transfers/tasks', {
      sourceConnId: src, sourceDb: db, sourceTables: ['e2e_cancel_src'], targetConnId: src, targetDb: 'e2e_cancel', targetNamePattern: pattern,
      conflictStrategy: 'fail', consistencyMode: 'chunked', writeMode: 'insert_ignore', stripForeignKeys: true, runAnalyze: true, concurrency: 1, chunkSize: 5000,
    })
    return r.tasks[0].id
  }
  const pauseWhenStreaming = async (id) => {
    const until = Date.now() + 60000
    for (;;) {
      const t0 = await task(id)
      if (t0.status === 'STREAMING' && t0.copiedRows > 0) break
      assert(Date.now() < until && t0.status !== 'COMPLETED', `task ${id} never streamed: ${t0.status}`)
      await page.waitForTimeout(50)
    }
    await api(page, 'POST', `/transfers/tasks/${id}/pause`)
  }
  const keep = await start('${table}__keep')
  // While it runs: the active count in the badge and the status bar.
  await page.reload()
  await page.locator('[data-test="workspace-page"]').waitFor()
  await page.locator('[data-test="transfers-badge"]').waitFor({ timeout: 10000 })
  const badge = page.locator('[data-test="transfers-badge"]')
  assert((await badge.textContent()).trim() === '1' && (await badge.getAttribute('class')).includes('active'), `badge ${await badge.textContent()}`)
  assert((await page.locator('[data-test="status-transfers"]').textContent()).trim() === '正在传输 1 张表', 'status bar counter')
  await page.screenshot({ path: join(artifacts, 'transfer-counters.png') })
  await pauseWhenStreaming(keep)
  // Paused: neither active nor interrupted, so no badge and no counter once polled.
  await badge.waitFor({ state: 'detached', timeout: 10000 })
  assert((await page.locator('[data-test="status-transfers"]').count()) === 0, 'no counter for a paused task')
  const drop = await start('${table}__drop')
  await pauseWhenStreaming(drop)

  await page.locator('[data-test="transfers-btn"]').click()
  const drawer = page.locator('[data-test="transfer-drawer"]')
  const card = (name) => drawer.locator('[data-test="transfer-card"]', { hasText: name })
  await card('e2e_cancel_src__keep').locator('[data-test="transfer-status"]', { hasText: '已暂停' }).waitFor({ timeout: 15000 })
  await card('e2e_cancel_src__drop').locator('[data-test="transfer-status"]', { hasText: '已暂停' }).waitFor({ timeout: 15000 })
  const cancels = []
  page.on('request', (r) => r.method() === 'POST' && r.url().includes('/cancel') && cancels.push({ url: r.url(), body: JSON.parse(r.postData() || '{}') }))
  // Back at the first question: nothing changes.
  await card('e2e_cancel_src__keep').locator('[data-test="transfer-cancel"]').click()
  const first = await answerBox(page, '返回')
  assert(first.includes('取消传输') && first.includes('e2e_cancel.e2e_cancel_src__keep'), `first question "${first}"`)
  await page.waitForTimeout(300)
  assert(cancels.length === 0 && (await task(keep)).status === 'PAUSED', 'still paused after going back')
  // Cancel, keep the target.
  await card('e2e_cancel_src__keep').locator('[data-test="transfer-cancel"]').click()
  await answerBox(page, '取消任务')
  const second = await answerBox(page, '保留目标表')
  assert(second.includes('清理目标表') && second.includes('e2e_cancel.e2e_cancel_src__keep'), `second question "${second}"`)
  await card('e2e_cancel_src__keep').locator('[data-test="transfer-status"]', { hasText: '已取消' }).waitFor({ timeout: 15000 })
  assert(cancels.length === 1 && cancels[0].body.dropTargetTable === false, `cancel request ${JSON.stringify(cancels)}`)
  assert((await tableCount('e2e_cancel_src__keep')) === 1, 'kept target table')
  // Cancel, drop the target.
  await card('e2e_cancel_src__drop').locator('[data-test="transfer-cancel"]').click()
  await answerBox(page, '取消任务')
  await messageBox(page).waitFor()
  await page.waitForTimeout(400)
  await page.screenshot({ path: join(artifacts, 'transfer-cancel-drop.png') })
  await answerBox(page, '删除目标表')
  await card('e2e_cancel_src__drop').locator('[data-test="transfer-status"]', { hasText: '已取消' }).waitFor({ timeout: 15000 })
  assert(cancels.length === 2 && cancels[1].body.dropTargetTable === true, `cancel request ${JSON.stringify(cancels)}`)
  assert((await tableCount('e2e_cancel_src__drop')) === 0, 'dropped target table')
  const statuses = [(await task(keep)).status, (await task(drop)).status]
  assert(statuses.every((s) => s === 'CANCELLED'), `server statuses ${statuses}`)
  // Neither cancelled task offers cancel again.
  for (const name of ['e2e_cancel_src__keep', 'e2e_cancel_src__drop']) {
    assert((await card(name).locator('[data-test="transfer-cancel"]').count()) === 0, `${name}: cancel offered again`)
  }

  // Interrupted tasks exist only after a server stop: the counters are shown
  // from a list reply that reports some.
  await page.route('**/api/v1/transfers/tasks?*', async (route) => {
    const res = await route.fetch()
    const env = await res.json()
    env.data.activeCount = 0
    env.data.interruptedCount = 2
    await route.fulfill({ response: res, json: env })
  })
  await page.reload()
  await page.locator('[data-test="workspace-page"]').waitFor()
  await badge.waitFor({ timeout: 10000 })
  assert((await badge.textContent()).trim() === '2' && (await badge.getAttribute('class')).includes('warn'), `interrupted badge ${await badge.textContent()}`)
  const counter = page.locator('[data-test="status-transfers"]')
  assert((await counter.textContent()).trim() === '2 个传输已中断', `interrupted counter ${await counter.textContent()}`)
  await counter.click()
  await drawer.locator('[data-test="transfer-card"]').first().waitFor({ timeout: 10000 })
  await page.unroute('**/api/v1/transfers/tasks?*')
})

test('a custom chart range runs, is saved as the view and comes back after a reload', async ({ page }) => {
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  const f = await chartFixture(page, 'e2e custom range')
  if (!f) {
    console.log('     (no MariaDB peer: custom range not checked)')
    return
  }
  await openStoredTabs(page, [f.tab], f.tab.id)
  const meta = page.locator('[data-test="chart-meta"]')
  await page.waitForFunction(() => /\b1d\b/.test(document.querySelector('[data-test="chart-meta"]')?.textContent || ''), null, { timeout: 15000 })
  assert((await meta.textContent()).includes('14 个数据点'), `7 days of two series: ${await meta.textContent()}`)
  // From 2.5 days ago to half a day ago: days 1 and 2, two series each.
  const [fromText, toText, fromSec, toSec] = await page.evaluate(() => {
    const pad = (n) => String(n).padStart(2, '0')
    const fmt = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`
    const now = Math.floor(Date.now() / 1000)
    const a = new Date((now - 2.5 * 86400) * 1000)
    const b = new Date((now - 0.5 * 86400) * 1000)
    return [fmt(a), fmt(b), Math.floor(a / 1000), Math.floor(b / 1000)]
  })
  const inputs = page.locator('.chart-toolbar .el-range-input')
  await inputs.nth(0).click()
  await inputs.nth(0).fill(fromText)
  await inputs.nth(0).press('Enter')
  await inputs.nth(1).click()
  await inputs.nth(1).fill(toText)
  await inputs.nth(1).press('Enter')
  await page.keyboard.press('Escape')
  await page.waitForTimeout(1000)
  const stored = await api(page, 'GET', `/connections/${f.id}/charts/${f.chart.id}`)
  assert(stored.rangePreset === 'custom' && stored.rangeFrom === fromSec && stored.rangeTo === toSec, `stored view ${JSON.stringify(stored)} want ${fromSec}..${toSec}`)
  await page.locator('[data-test="chart-execute"]').click()
  await page.waitForFunction(() => (document.querySelector('[data-test="chart-meta"]')?.textContent || '').includes('4 个数据点'), null, { timeout: 15000 })
  await page.screenshot({ path: join(artifacts, 'chart-custom-range.png') })
  // After a reload the same range is shown and run.
  await page.reload()
  await page.locator('[data-test="chart-panel"]').waitFor({ timeout: 15000 })
  await page.waitForFunction(() => (document.querySelector('[data-test="chart-meta"]')?.textContent || '').includes('4 个数据点'), null, { timeout: 15000 })
  const shown = [await inputs.nth(0).inputValue(), await inputs.nth(1).inputValue()]
  assert(shown[0] === fromText && shown[1] === toText, `restored range ${shown} want ${fromText}, ${toText}`)
  // A shortcut goes back to a preset.
  await inputs.nth(0).click()
  await page.locator('.el-picker-panel__shortcut:visible', { hasText: '最近 3 天' }).click()
  await page.keyboard.press('Escape')
  await page.waitForTimeout(1000)
  const preset = await api(page, 'GET', `/connections/${f.id}/charts/${f.chart.id}`)
  assert(preset.rangePreset === '3d' && preset.rangeFrom === 0 && preset.rangeTo === 0, `stored preset ${JSON.stringify(preset)}`)
})

test('chart toolbar stays on one line at 1280, 1440 and 1920', async ({ page }) => {
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  const f = await chartFixture(page, 'e2e toolbar: events per status', { mode: 'edit' })
  if (!f) {
    console.log('     (no MariaDB peer: chart toolbar not checked)')
    return
  }
  await openStoredTabs(page, [f.tab], f.tab.id)
  await page.locator('[data-test="chart-snippets"]').waitFor({ timeout: 15000 })
  for (const lang of ['zh', 'en']) {
    if (lang === 'en') await switchLanguage(page, 'en')
    for (const mode of ['edit', 'preview']) {
      await page.locator(`[data-test="chart-${mode}"]`).click()
      for (const width of [1280, 1440, 1920]) {
        await page.setViewportSize({ width, height: 900 })
        await page.waitForTimeout(200)
        const toolbar = page.locator('[data-test="chart-toolbar"]')
        if (mode === 'edit') await toolbar.screenshot({ path: join(artifacts, `chart-toolbar-${lang}-${width}.png`) })
        const layout = await toolbar.evaluate((bar) => {
          const outer = bar.getBoundingClientRect()
          const items = [...bar.children].map((el) => el.getBoundingClientRect()).filter((b) => b.width > 0)
          const mids = items.map((b) => b.top + b.height / 2)
          const title = bar.querySelector('[data-test="chart-title"]')
          return {
            spread: Math.max(...mids) - Math.min(...mids),
            overflow: bar.scrollWidth - bar.clientWidth,
            clipped: items.filter((b) => b.right > outer.right + 1 || b.left < outer.left - 1).length,
            titleCut: title.scrollWidth > title.clientWidth + 1,
          }
        })
        const where = `${lang} ${mode} ${width}px`
        assert(layout.spread < 4 && layout.overflow <= 1 && layout.clipped === 0, `${where}: toolbar not on one line ${JSON.stringify(layout)}`)
        if (width === 1920) assert(!layout.titleCut, `${where}: title cut`)
      }
    }
  }
})
