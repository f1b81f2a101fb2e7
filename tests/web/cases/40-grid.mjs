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

// ---- table grid against SQLite and, when the MariaDB peer runs, MariaDB ----
async function gridApi(page, method, path, body) {
  return page.evaluate(
    async ([method, path, body]) => {
      const r = await fetch('/api/v1' + path, {
        method,
        headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      })
      const env = await r.json().catch(() => ({}))
      return { status: r.status, env }
    },
    [method, path, body],
  )
}

async function gridSql(page, id, database, text) {
  const { status, env } = await gridApi(page, 'POST', `/connections/${id}/query`, { database, sql: text, queryId: `e2e_${Date.now()}` })
  assert(status === 200 && env.code === 0, `query "${text.slice(0, 60)}" answered ${status} ${JSON.stringify(env).slice(0, 200)}`)
  const results = (env.data && env.data.results) || []
  const last = results[results.length - 1] || {}
  const res = last.result || last
  return { columns: res.columns || [], rows: res.rows || [] }
}

async function gridScenario(page, conn, database, label) {
  const { status, env } = await gridApi(page, 'POST', '/connections', conn)
  assert(status === 200 && env.data && env.data.id, `creating the ${label} connection: ${status} ${JSON.stringify(env).slice(0, 200)}`)
  const id = env.data.id
  const connected = await gridApi(page, 'POST', `/connections/${id}/connect`)
  assert(connected.status === 200, `connecting ${label}: ${JSON.stringify(connected.env).slice(0, 200)}`)
  const intType = label === 'sqlite' ? 'INTEGER' : 'INT'
  await gridSql(page, id, database, 'DROP TABLE IF EXISTS grid_items')
  await gridSql(page, id, database, `CREATE TABLE grid_items (id ${intType} PRIMARY KEY, name VARCHAR(40), qty INT CHECK (qty >= 0))`)
  const values = Array.from({ length: 60 }, (_, i) => `(${i + 1}, '${i === 56 ? '<b>fifty-seven</b>' : 'item ' + (i + 1)}', ${i})`).join(', ')
  await gridSql(page, id, database, `INSERT INTO grid_items (id, name, qty) VALUES ${values}`)

  // Open the table tab through the saved workspace state.
  await page.evaluate(
    ([id, database]) => {
      const tab = { id: `table-${id}-${database}-grid_items`, type: 'table', title: 'grid_items', connectionId: id, database, table: 'grid_items', initialSubTab: 'data' }
      localStorage.setItem('korvane-workspace-state-online', JSON.stringify({ tabs: [tab], activeTabId: tab.id, selectedDatabase: database, queryContext: {}, tabCounter: 0 }))
    },
    [id, database],
  )
  await page.reload()
  const grid = page.locator('[data-test="table-grid"]:visible')
  await grid.waitFor({ timeout: 20000 })
  const count = page.locator('[data-test="grid-count"]:visible')
  await page.waitForFunction(() => /60/.test(document.querySelector('[data-test="grid-count"]')?.textContent || ''), null, { timeout: 20000 })
  const cellAt = (r, c) => grid.locator(`[data-row="${r}"][data-col="${c}"]`)
  // Unsorted pages come by key, descending.
  assert((await cellAt(0, 'id').textContent()).trim() === '60', `first id ${await cellAt(0, 'id').textContent()}`)
  assert((await cellAt(3, 'name').textContent()).trim() === '<b>fifty-seven</b>', 'markup shown as text')
  assert((await grid.locator('[data-row="3"][data-col="name"] b').count()) === 0, 'markup rendered as HTML')
  await page.screenshot({ path: join(artifacts, `grid-${label}-page.png`) })

  // Sort by the name header, then filter by a cell's value.
  await grid.locator('[data-test="grid-header"]', { hasText: 'qty' }).click()
  await page.waitForFunction(() => document.querySelector('[data-row="0"][data-col="qty"]')?.textContent.trim() === '0', null, { timeout: 10000 })
  await cellAt(3, 'name').click({ button: 'right' })
  await page.locator('[data-test="grid-menu-filter"]').click()
  await page.waitForFunction(() => /\b1\b/.test(document.querySelector('[data-test="grid-count"]')?.textContent || '') && !document.querySelector('[data-row="1"]'), null, { timeout: 10000 })
  assert((await cellAt(0, 'name').textContent()).trim() === 'item 4', `filtered row ${await cellAt(0, 'name').textContent()}`)

  // Edit a cell and apply; the database holds the new value.
  await cellAt(0, 'qty').dblclick()
  const input = grid.locator('input[data-test="grid-inline"]')
  await input.fill('999')
  await input.press('Enter')
  await grid.locator('[data-test="grid-pending"]').waitFor()
  await page.screenshot({ path: join(artifacts, `grid-${label}-staged.png`) })
  await grid.locator('[data-test="grid-apply"]').click()
  await grid.locator('[data-test="grid-pending"]').waitFor({ state: 'hidden', timeout: 10000 })
  let rows = (await gridSql(page, id, database, 'SELECT qty FROM grid_items WHERE id = 4')).rows
  assert(String(rows[0][0]) === '999', `stored qty ${JSON.stringify(rows)}`)

  // A batch the database refuses shows its error and changes nothing.
  await cellAt(0, 'qty').dblclick()
  await input.fill('-5')
  await input.press('Enter')
  await grid.locator('[data-test="grid-apply"]').click()
  await page.locator('.el-message--error').first().waitFor({ timeout: 10000 })
  assert(await grid.locator('[data-test="grid-pending"]').isVisible(), 'staged change kept after a failed apply')
  rows = (await gridSql(page, id, database, 'SELECT qty FROM grid_items WHERE id = 4')).rows
  assert(String(rows[0][0]) === '999', `qty after the failed batch ${JSON.stringify(rows)}`)
  await page.screenshot({ path: join(artifacts, `grid-${label}-failed.png`) })
  await grid.locator('[data-test="grid-discard"]').click()

  // Delete the row.
  await cellAt(0, 'name').click()
  await grid.locator('[data-test="grid-delete"]').click()
  await page.locator('.el-message-box__btns .el-button--primary').click()
  await page.waitForFunction(() => !document.querySelector('[data-row="0"][data-col="id"]'), null, { timeout: 10000 })
  rows = (await gridSql(page, id, database, 'SELECT COUNT(*) FROM grid_items')).rows
  assert(String(rows[0][0]) === '59', `rows after delete ${JSON.stringify(rows)}`)
  void count
}

test('table grid: browse, sort, filter, edit, a refused batch and delete, checked in the database', async ({ page }) => {
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  const dbFile = join(artifacts, 'grid-e2e.db')
  await gridScenario(page, { name: 'grid-sqlite', type: 'sqlite', host: dbFile, port: 0, username: '-', network: 'online' }, 'main', 'sqlite')
  const mysql = process.env.KORVANE_TEST_MYSQL
  if (!mysql) {
    assert(!process.env.CI, 'KORVANE_TEST_MYSQL is not set: the MariaDB peer is missing')
    console.log('     (no MariaDB peer: the grid was checked on SQLite only)')
    return
  }
  const [host, port] = mysql.split(':')
  const conn = {
    name: 'grid-mariadb',
    type: 'mysql',
    host,
    port: Number(port),
    username: process.env.KORVANE_TEST_MYSQL_USER || 'root',
    password: process.env.KORVANE_TEST_MYSQL_PASSWORD || '',
    network: 'online',
  }
  const db = process.env.KORVANE_TEST_MYSQL_DB || 'korvane_test'
  await gridScenario(page, conn, db, 'mariadb')
})
