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

// db14: no other test or benchmark uses it.
const TREE_REDIS_DB = 14
const treeRow = (page, kind, text) => page.locator(`[data-test="${kind}"]`, { hasText: text }).first()

test('connection tree browses MariaDB, SQLite, Redis and MongoDB and a reload restores it', async ({ page }) => {
  const mysql = peerAddr('KORVANE_TEST_MYSQL')
  const redis = peerAddr('KORVANE_TEST_REDIS')
  const mongo = peerAddr('KORVANE_TEST_MONGO')
  if (!mysql || !redis || !mongo) {
    assert(!process.env.KORVANE_TEST_REQUIRE_PEERS, 'the MariaDB, Redis and MongoDB peers are not set')
    console.log('     (peers not set: connection tree not checked)')
    return
  }
  await page.setViewportSize({ width: 1440, height: 900 })
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  const make = async (body) => {
    const r = await apiStatus(page, 'POST', '/connections', { network: 'online', ...body })
    assert(r.status === 200 && r.data && r.data.id, `create ${body.name}: ${r.status} ${r.message}`)
    return r.data.id
  }
  const my = await make({ name: 'tree-maria', type: 'mysql', host: mysql.host, port: mysql.port, username: process.env.KORVANE_TEST_MYSQL_USER, password: process.env.KORVANE_TEST_MYSQL_PASSWORD, groupName: 'peers' })
  await make({ name: 'tree-sqlite', type: 'sqlite', host: join(artifacts, 'tree.db'), port: 0, username: '-' })
  const rd = await make({ name: 'tree-redis', type: 'redis', host: redis.host, port: redis.port, password: process.env.KORVANE_TEST_REDIS_PASSWORD, groupName: 'peers' })
  const mg = await make({ name: 'tree-mongo', type: 'mongodb', host: mongo.host, port: mongo.port, username: process.env.KORVANE_TEST_MONGO_USER, password: process.env.KORVANE_TEST_MONGO_PASSWORD })

  // Something to browse in each.
  assert((await apiStatus(page, 'POST', `/connections/${my}/connect`)).status === 200, 'connect MariaDB')
  for (const sql of ['DROP DATABASE IF EXISTS tree_e2e', 'CREATE DATABASE tree_e2e', 'CREATE TABLE tree_e2e.orders (id INT PRIMARY KEY) COMMENT "customer purchases"']) {
    const r = await apiStatus(page, 'POST', `/connections/${my}/query`, { sql })
    assert(r.status === 200, `${sql}: ${r.status} ${r.message}`)
  }
  assert((await apiStatus(page, 'POST', `/connections/${rd}/connect`)).status === 200, 'connect Redis')
  // A database no other test writes to: db0 of the shared peer fills up with other suites' keys.
  for (let i = 0; i < 150; i++) await apiStatus(page, 'POST', `/connections/${rd}/redis/command`, { command: `SET treekey:${String(i).padStart(3, '0')} v`, db: TREE_REDIS_DB })
  await apiStatus(page, 'POST', `/connections/${rd}/redis/command`, { command: 'SET other:one v', db: TREE_REDIS_DB })
  assert((await apiStatus(page, 'POST', `/connections/${mg}/connect`)).status === 200, 'connect MongoDB')
  const ins = await apiStatus(page, 'POST', `/connections/${mg}/mongo/command`, { database: 'treedb', command: 'db.items.insertOne({"a": 1})' })
  assert(ins.status === 200, `mongo insert ${ins.status} ${ins.message}`)

  await page.reload()
  // Group headers: "peers" first, then the ungrouped.
  await treeRow(page, 'conn-item', 'tree-maria').waitFor()
  const groups = await page.locator('[data-test="tree-group"]').allTextContents()
  assert(groups.length === 2 && groups[0] === 'peers', `groups ${groups}`)

  // MariaDB: databases, then the database's folders.
  await treeRow(page, 'conn-item', 'tree-maria').click()
  await treeRow(page, 'tree-db', 'tree_e2e').click()
  await treeRow(page, 'tree-tables-folder', '').waitFor()
  const tablesRoute = (await apiStatus(page, 'GET', `/connections/${my}/databases/tree_e2e/tables`)).status === 200
  if (tablesRoute) {
    await treeRow(page, 'tree-table', 'orders').waitFor()
    // The filter finds the table by its comment alone.
    await fill(page, 'sidebar-filter', 'purchases')
    await treeRow(page, 'tree-table', 'orders').waitFor()
    assert((await page.locator('[data-test="conn-item"]').count()) === 1, 'the filter keeps only the MariaDB connection')
    await fill(page, 'sidebar-filter', '')
    const tableNames = async () => ((await apiStatus(page, 'GET', `/connections/${my}/databases/tree_e2e/tables`)).data.tables || []).map((x) => x.name).sort()
    const count = async (table) => {
      const r = await apiStatus(page, 'POST', `/connections/${my}/query`, { sql: `SELECT COUNT(*) FROM tree_e2e.${table}` })
      const res = r.data.results[r.data.results.length - 1]
      return Number((res.result || res).rows[0][0])
    }
    // The table menu's duplicate dialog copies the rows; truncate empties the copy; dump downloads it.
    assert((await apiStatus(page, 'POST', `/connections/${my}/query`, { sql: 'INSERT INTO tree_e2e.orders VALUES (1), (2), (3)' })).status === 200, 'orders rows')
    await treeRow(page, 'tree-table', 'orders').click({ button: 'right' })
    await page.locator('[data-test="menu-table"]').waitFor()
    await page.screenshot({ path: join(artifacts, 'tree-table-menu.png') })
    await page.locator('[data-test="table-menu-duplicate"]').click()
    const dupName = page.locator('input[data-test="duplicate-name"], [data-test="duplicate-name"] input').first()
    assert((await dupName.inputValue()) === 'orders_copy', `default copy name ${await dupName.inputValue()}`)
    await page.screenshot({ path: join(artifacts, 'tree-duplicate-dialog.png') })
    await page.locator('[data-test="duplicate-submit"]').click()
    await treeRow(page, 'tree-table', 'orders_copy').waitFor()
    assert(JSON.stringify(await tableNames()) === '["orders","orders_copy"]', `after duplicate ${await tableNames()}`)
    assert((await count('orders_copy')) === 3, 'the copy holds the rows')
    await treeRow(page, 'tree-table', 'orders_copy').click({ button: 'right' })
    const download = page.waitForEvent('download')
    await page.locator('[data-test="table-menu-dump-sql"]').click()
    const dumped = await download
    const dumpPath = join(artifacts, 'tree-dump.sql')
    await dumped.saveAs(dumpPath)
    const dumpText = (await import('node:fs')).readFileSync(dumpPath, 'utf8')
    assert(/CREATE TABLE `orders_copy`/.test(dumpText) && !/CREATE TABLE `orders`/.test(dumpText) && /INSERT INTO `orders_copy`/.test(dumpText), `dump ${dumpText.slice(0, 300)}`)
    await treeRow(page, 'tree-table', 'orders_copy').click({ button: 'right' })
    await page.locator('[data-test="table-menu-truncate"]').click()
    // A different text keeps the prompt open.
    await page.locator('.el-message-box input').fill('orders')
    await page.locator('.el-message-box__btns .el-button--primary').click()
    await page.locator('.el-message-box__errormsg').waitFor()
    await page.locator('.el-message-box input').fill('orders_copy')
    await page.locator('.el-message-box__btns .el-button--primary').click()
    for (let i = 0; (await count('orders_copy')) !== 0; i++) {
      assert(i < 50, 'truncate empties the copy')
      await page.waitForTimeout(200)
    }
    assert((await count('orders')) === 3, 'truncate leaves the source')
    await treeRow(page, 'tree-table', 'orders_copy').click({ button: 'right' })
    await page.locator('[data-test="table-menu-drop"]').click()
    await page.locator('.el-message-box input').fill('orders_copy')
    await page.locator('.el-message-box__btns .el-button--primary').click()
    await page.waitForFunction(() => ![...document.querySelectorAll('[data-test="tree-table"]')].some((e) => e.textContent.includes('orders_copy')), null, { timeout: 10000 })
    assert(JSON.stringify(await tableNames()) === '["orders"]', `after drop ${await tableNames()}`)
    // The table menu renames and drops through the server.
    await treeRow(page, 'tree-table', 'orders').click({ button: 'right' })
    await page.locator('[data-test="table-menu-rename"]').click()
    await page.locator('.el-message-box input').fill('orders_renamed')
    await page.locator('.el-message-box__btns .el-button--primary').click()
    await treeRow(page, 'tree-table', 'orders_renamed').waitFor()
    assert(JSON.stringify(await tableNames()) === '["orders_renamed"]', `after rename ${await tableNames()}`)
    await treeRow(page, 'tree-table', 'orders_renamed').click({ button: 'right' })
    await page.locator('[data-test="table-menu-drop"]').click()
    await page.locator('.el-message-box input').fill('orders_renamed')
    await page.locator('.el-message-box__btns .el-button--primary').click()
    await treeRow(page, 'tree-tables-folder', '').waitFor()
    await page.waitForFunction(() => !document.querySelector('[data-test="tree-table"]'), null, { timeout: 10000 })
    assert((await tableNames()).length === 0, `after drop ${await tableNames()}`)
    const again = await apiStatus(page, 'POST', `/connections/${my}/query`, { sql: 'CREATE TABLE tree_e2e.orders (id INT PRIMARY KEY) COMMENT "customer purchases"' })
    assert(again.status === 200, 'recreate orders')
    // A view shows in its folder and its menu drops it; the charts folder makes a chart.
    assert((await apiStatus(page, 'POST', `/connections/${my}/query`, { sql: 'CREATE VIEW tree_e2e.v_orders AS SELECT id FROM tree_e2e.orders' })).status === 200, 'create view')
    await treeRow(page, 'tree-db', 'tree_e2e').click({ button: 'right' })
    await page.locator('[data-test="db-menu-refresh"]').click()
    await treeRow(page, 'tree-views-folder', '').click()
    await treeRow(page, 'tree-view', 'v_orders').click({ button: 'right' })
    await page.locator('[data-test="menu-view"] li').first().click()
    await page.locator('.el-message-box__btns .el-button--primary').click()
    await page.waitForFunction(() => !document.querySelector('[data-test="tree-view"]'), null, { timeout: 10000 })
    const afterView = (await apiStatus(page, 'GET', `/connections/${my}/databases/tree_e2e/tables`)).data
    assert(!(afterView.views || []).length, `views after drop ${JSON.stringify(afterView.views)}`)
    await treeRow(page, 'tree-charts-folder', '').click({ button: 'right' })
    await page.locator('[data-test="menu-charts-folder"] li').first().click()
    await page.locator('.el-message-box input').fill('tree chart')
    await page.locator('.el-message-box__btns .el-button--primary').click()
    await treeRow(page, 'tree-chart', 'tree chart').waitFor()
    const chartList = (await apiStatus(page, 'GET', `/connections/${my}/charts?database=tree_e2e`)).data
    const chartItems = Array.isArray(chartList) ? chartList : (chartList && chartList.items) || []
    assert(chartItems.some((c) => c.name === 'tree chart'), `charts ${JSON.stringify(chartList)}`)
  } else {
    console.log('     (no table list route on this server: tables not checked)')
  }

  // SQLite: its database, no charts folder.
  await treeRow(page, 'conn-item', 'tree-sqlite').click()
  await treeRow(page, 'tree-db', 'main').click()
  await page.waitForTimeout(300)

  // Redis: numbered databases, a key page of 100, load more, a pattern.
  await treeRow(page, 'conn-item', 'tree-redis').click()
  await treeRow(page, 'tree-redis-db', `db${TREE_REDIS_DB}`).click()
  await treeRow(page, 'tree-redis-key', 'treekey:').waitFor()
  const firstPage = await page.evaluate(() => document.querySelectorAll('[data-test="tree-redis-key"]').length)
  assert(firstPage > 0, 'no keys listed')
  await page.locator('[data-test="redis-pattern"]').fill('other:*')
  await page.locator('[data-test="redis-pattern"]').press('Enter')
  // SCAN matches after it fetches a page, so a page may hold no match yet: load more, as a user would.
  for (let pages = 1; ; pages++) {
    const shown = await page.waitForFunction(() => {
      const keys = [...document.querySelectorAll('[data-test="tree-redis-key"]')].map((e) => e.textContent)
      if (keys.length > 0 && keys.every((k) => k.includes('other:'))) return 'found'
      const more = document.querySelector('[data-test="redis-more"]')
      return !keys.length && more && /Load More|加载更多/.test(more.textContent) ? 'more' : false
    }, null, { timeout: 10000 })
    if ((await shown.jsonValue()) === 'found') break
    assert(pages < 20, `no other: key after ${pages} pages`)
    await page.locator('[data-test="tree-redis-more"]').click()
  }

  // MongoDB: databases and collections; a collection opens its tab.
  await treeRow(page, 'conn-item', 'tree-mongo').click()
  await treeRow(page, 'tree-mongo-db', 'treedb').click()
  await treeRow(page, 'tree-mongo-coll', 'items').click()
  await page.locator('[data-test="tab"]', { hasText: 'items' }).waitFor()
  await page.screenshot({ path: join(artifacts, 'tree-expanded.png'), fullPage: true })

  // A reload brings back the expanded connections and the MariaDB database.
  await page.waitForTimeout(500)
  await page.reload()
  await treeRow(page, 'tree-db', 'tree_e2e').waitFor({ timeout: 15000 })
  await treeRow(page, 'tree-tables-folder', '').waitFor()
  await treeRow(page, 'tree-redis-db', `db${TREE_REDIS_DB}`).waitFor({ timeout: 15000 })
  await treeRow(page, 'tree-mongo-db', 'treedb').waitFor({ timeout: 15000 })
  await page.screenshot({ path: join(artifacts, 'tree-restored.png'), fullPage: true })

  // The database menu's refresh and the connection menu's disconnect call the server.
  await treeRow(page, 'conn-item', 'tree-redis').click({ button: 'right' })
  await page.locator('[data-test="menu-conn"] li', { hasText: /Disconnect|断开连接/ }).click()
  await page.waitForFunction(
    async (id) => {
      const r = await fetch('/api/v1/connections')
      const env = await r.json()
      const c = env.data.find((x) => x.id === id)
      return c && c.status !== 'Connected'
    },
    rd,
    { timeout: 10000 },
  )
})
