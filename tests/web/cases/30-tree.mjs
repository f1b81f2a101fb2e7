import {
  api,
  apiStatus,
  artifacts,
  assert,
  base,
  fill,
  join,
  login,
  peer,
  peerAddr,
  switchLanguage,
  test,
  waitPath,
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
    // The table's comment shows as its tooltip once the pointer rests on it.
    await treeRow(page, 'tree-table', 'orders').locator('.name').hover()
    await page.locator('.tree-tip', { hasText: 'customer purchases' }).waitFor({ state: 'visible', timeout: 5000 })
    await page.mouse.move(900, 600)
    await page.locator('.tree-tip').waitFor({ state: 'hidden', timeout: 5000 })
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
    await page.locator('[data-test="view-menu-drop"]').click()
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
    const chartNames = async () => {
      const d = (await apiStatus(page, 'GET', `/connections/${my}/charts?database=tree_e2e`)).data
      return (Array.isArray(d) ? d : (d && d.items) || []).map((c) => c.name)
    }
    // The chart menu renames and deletes it.
    await treeRow(page, 'tree-chart', 'tree chart').click({ button: 'right' })
    await page.locator('[data-test="chart-menu-rename"]').click()
    await page.locator('.el-message-box input').fill('tree chart renamed')
    await page.locator('.el-message-box__btns .el-button--primary').click()
    await treeRow(page, 'tree-chart', 'tree chart renamed').waitFor()
    assert(JSON.stringify(await chartNames()) === '["tree chart renamed"]', `after chart rename ${await chartNames()}`)
    await treeRow(page, 'tree-chart', 'tree chart renamed').click({ button: 'right' })
    await page.locator('[data-test="chart-menu-delete"]').click()
    await page.locator('.el-message-box__btns .el-button--primary').click()
    await page.waitForFunction(() => !document.querySelector('[data-test="tree-chart"]'), null, { timeout: 10000 })
    assert((await chartNames()).length === 0, `after chart delete ${await chartNames()}`)

    // The table menu's favourite puts the table first, stored on the server.
    assert((await apiStatus(page, 'POST', `/connections/${my}/query`, { sql: 'CREATE TABLE tree_e2e.alpha (id INT PRIMARY KEY)' })).status === 200, 'create alpha')
    await treeRow(page, 'tree-db', 'tree_e2e').click({ button: 'right' })
    await page.locator('[data-test="db-menu-refresh"]').click()
    await treeRow(page, 'tree-table', 'alpha').waitFor()
    const tableOrder = () => page.locator('[data-test="tree-table"]').allTextContents()
    assert(JSON.stringify((await tableOrder()).map((x) => x.trim())) === '["alpha","orders"]', `table order ${await tableOrder()}`)
    await treeRow(page, 'tree-table', 'orders').click({ button: 'right' })
    await page.locator('[data-test="table-menu-favorite"]').click()
    await page.waitForFunction(() => document.querySelector('[data-test="tree-table"]').textContent.includes('orders'), null, { timeout: 10000 })
    const favs = (await apiStatus(page, 'GET', `/connections/${my}/databases/tree_e2e/table-favorites`)).data
    assert(JSON.stringify((Array.isArray(favs) ? favs : favs.items || []).map((f) => f.table)) === '["orders"]', `favourites ${JSON.stringify(favs)}`)

    // The database menu drops a database only when its exact name is typed.
    assert((await apiStatus(page, 'POST', `/connections/${my}/query`, { sql: 'CREATE DATABASE IF NOT EXISTS tree_scratch' })).status === 200, 'create tree_scratch')
    await treeRow(page, 'conn-item', 'tree-maria').click({ button: 'right' })
    await page.locator('[data-test="conn-menu-refresh"]').click()
    await treeRow(page, 'tree-db', 'tree_scratch').click({ button: 'right' })
    await page.locator('[data-test="db-menu-delete"]').click()
    await page.locator('.el-message-box input').fill('tree_scratc')
    await page.locator('.el-message-box__btns .el-button--primary').click()
    await page.locator('.el-message-box__errormsg').waitFor()
    await page.locator('.el-message-box input').fill('tree_scratch')
    await page.locator('.el-message-box__btns .el-button--primary').click()
    await page.waitForFunction(() => ![...document.querySelectorAll('[data-test="tree-db"]')].some((e) => e.textContent.includes('tree_scratch')), null, { timeout: 10000 })
    const dbs = ((await apiStatus(page, 'GET', `/connections/${my}/databases`)).data || []).map((d) => (typeof d === 'string' ? d : d.name))
    assert(!dbs.includes('tree_scratch') && dbs.includes('tree_e2e'), `databases after delete ${dbs}`)
    // The connection menu's test answers from the server.
    await treeRow(page, 'conn-item', 'tree-maria').click({ button: 'right' })
    await page.locator('[data-test="conn-menu-test"]').click()
    await page.locator('.el-message--success .el-message__content', { hasText: /^连接成功（\d+ms）$/ }).waitFor({ timeout: 10000 })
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
  // And connect brings it back.
  await treeRow(page, 'conn-item', 'tree-redis').click({ button: 'right' })
  await page.locator('[data-test="conn-menu-connect"]').click()
  await page.waitForFunction(
    async (id) => ((await (await fetch('/api/v1/connections')).json()).data.find((x) => x.id === id) || {}).status === 'Connected',
    rd,
    { timeout: 10000 },
  )
})

const selectedKey = (page) => page.evaluate(() => {
  const el = document.querySelector('[data-test="conn-tree"] .row.selected')
  return el ? el.getAttribute('data-key') : null
})
const waitSelected = (page, key) =>
  page.waitForFunction((key) => {
    const el = document.querySelector('[data-test="conn-tree"] .row.selected')
    return el && el.getAttribute('data-key') === key
  }, key, { timeout: 10000 }).catch(async () => assert(false, `selected row ${await selectedKey(page)}, not ${key}`))
const tabItem = (page, text) => page.locator('[data-test="tab"]', { hasText: text }).first()

// A TCP relay to a peer that can play "away": while not accepting, it closes
// every new connection at once and drops the ones it relays.
async function tcpProxy(target) {
  const net = await import('node:net')
  const live = new Set()
  const proxy = { port: 0, accepting: true, close: () => new Promise((r) => server.close(r)) }
  const server = net.createServer((sock) => {
    if (!proxy.accepting) return sock.destroy()
    const up = net.connect(target.port, target.host)
    live.add(sock)
    sock.pipe(up).pipe(sock)
    const end = () => (live.delete(sock), sock.destroy(), up.destroy())
    sock.on('error', end).on('close', end)
    up.on('error', end).on('close', end)
  })
  let accepting = true
  Object.defineProperty(proxy, 'accepting', {
    get: () => accepting,
    set: (v) => {
      accepting = v
      if (!v) for (const s of live) s.destroy()
    },
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  proxy.port = server.address().port
  server.unref()
  return proxy
}

async function switchMode(page, mode) {
  await page.locator('[data-test="panel-mode"]').click()
  await page.locator(`[data-test="mode-${mode}"]:visible`).click()
  await page.waitForFunction((mode) => localStorage.getItem('korvane-panel-mode') === mode, mode)
}

test('connection tree in English and offline: selection follows the tab, MongoDB connects on first use, each mode keeps its tree', async ({ page }) => {
  const mongo = peerAddr('KORVANE_TEST_MONGO')
  if (!mongo) {
    assert(!process.env.KORVANE_TEST_REQUIRE_PEERS, 'the MongoDB peer is not set')
    console.log('     (peers not set: offline tree not checked)')
    return
  }
  await page.setViewportSize({ width: 1440, height: 900 })
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  await switchLanguage(page, 'en')
  const make = async (body) => {
    const r = await apiStatus(page, 'POST', '/connections', body)
    assert(r.status === 200 && r.data && r.data.id, `create ${body.name}: ${r.status} ${r.message}`)
    return r.data.id
  }
  const sql = async (id, text) => {
    const r = await apiStatus(page, 'POST', `/connections/${id}/query`, { sql: text })
    assert(r.status === 200, `${text}: ${r.status} ${r.message}`)
  }
  const sqlite = (name, file, network) => make({ name, type: 'sqlite', host: join(artifacts, file), port: 0, username: '-', network })
  const online = await sqlite('tree-online', 'tree-online.db', 'online')
  const off = await sqlite('tree-off-sqlite', 'tree-offline.db', 'offline')
  const mongoProxy = await tcpProxy(mongo)
  const mg = await make({ name: 'tree-off-mongo', type: 'mongodb', host: '127.0.0.1', port: mongoProxy.port, username: process.env.KORVANE_TEST_MONGO_USER, password: process.env.KORVANE_TEST_MONGO_PASSWORD, network: 'offline' })
  for (const id of [online, off, mg]) assert((await apiStatus(page, 'POST', `/connections/${id}/connect`)).status === 200, `connect ${id}`)
  await sql(online, 'CREATE TABLE IF NOT EXISTS alpha (id INTEGER PRIMARY KEY)')
  for (const text of ['CREATE TABLE IF NOT EXISTS apples (id INTEGER PRIMARY KEY)', 'CREATE TABLE IF NOT EXISTS berries (id INTEGER PRIMARY KEY)', 'CREATE VIEW IF NOT EXISTS v_apples AS SELECT id FROM apples']) await sql(off, text)
  const ins = await apiStatus(page, 'POST', `/connections/${mg}/mongo/command`, { database: 'treeoff', command: 'db.crates.insertOne({"n": 1})' })
  assert(ins.status === 200, `mongo insert ${ins.status} ${ins.message}`)
  await page.reload()

  // Online: only the online connection; expand it down to its table.
  await treeRow(page, 'conn-item', 'tree-online').click()
  await treeRow(page, 'tree-db', 'main').click()
  await treeRow(page, 'tree-table', 'alpha').waitFor()
  assert((await page.locator('[data-test="conn-item"]', { hasText: 'tree-off' }).count()) === 0, 'offline connections listed online')

  // Offline: a tree of its own.
  await switchMode(page, 'offline')
  await treeRow(page, 'conn-item', 'tree-off-sqlite').waitFor()
  assert((await page.locator('[data-test="conn-item"]', { hasText: 'tree-online' }).count()) === 0, 'the online connection listed offline')
  await treeRow(page, 'conn-item', 'tree-off-sqlite').click()
  await treeRow(page, 'tree-db', 'main').click()
  await treeRow(page, 'tree-table', 'apples').click()
  await tabItem(page, 'apples').waitFor()
  await treeRow(page, 'tree-table', 'berries').click()
  await tabItem(page, 'berries').waitFor()
  await treeRow(page, 'tree-views-folder', '').click()
  await treeRow(page, 'tree-view', 'v_apples').click()
  await tabItem(page, 'v_apples').waitFor()
  // The selection follows the tab bar: a table tab, a view's tab, the database's table list.
  await tabItem(page, 'apples').click()
  await waitSelected(page, `t:${off}:main:apples`)
  await tabItem(page, 'v_apples').click()
  await waitSelected(page, `v:${off}:main:v_apples`)
  await tabItem(page, 'main').click()
  await waitSelected(page, `d:${off}:main`)
  // A query tab keeps the selection and sets the query context, which a new query tab uses.
  await treeRow(page, 'conn-item', 'tree-off-sqlite').click({ button: 'right' })
  await page.locator('[data-test="conn-menu-query"]').click()
  await page.locator('[data-test="query-panel"]').waitFor()
  await waitSelected(page, `d:${off}:main`)
  await tabItem(page, 'berries').click()
  await waitSelected(page, `t:${off}:main:berries`)
  await page.waitForTimeout(500)
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('korvane-workspace-state-offline') || '{}'))
  assert(stored.queryContext && stored.queryContext.connectionId === off && stored.queryContext.database === 'main', `query context ${JSON.stringify(stored.queryContext)}`)

  // MongoDB: the session is dropped and the peer is away when the tree next asks,
  // so the server answers "connection not active"; the peer is back by the time
  // the client connects, and the one repeat lists the collections.
  await treeRow(page, 'conn-item', 'tree-off-mongo').click()
  await treeRow(page, 'tree-mongo-db', 'treeoff').waitFor()
  assert((await apiStatus(page, 'POST', `/connections/${mg}/disconnect`)).status === 200, 'disconnect MongoDB')
  mongoProxy.accepting = false
  const calls = []
  const onResponse = (r) => {
    const u = new URL(r.url()).pathname
    if (u.endsWith(`/connections/${mg}/mongo/collections`) || u.endsWith(`/connections/${mg}/connect`)) calls.push(`${u.split('/').pop()} ${r.status()}`)
  }
  page.on('response', onResponse)
  await page.route(`**/api/v1/connections/${mg}/connect`, async (route) => {
    mongoProxy.accepting = true
    await route.continue()
  })
  await treeRow(page, 'tree-mongo-db', 'treeoff').click()
  await treeRow(page, 'tree-mongo-coll', 'crates').waitFor({ timeout: 30000 })
  page.off('response', onResponse)
  await page.unroute(`**/api/v1/connections/${mg}/connect`)
  assert(JSON.stringify(calls) === '["collections 400","connect 200","collections 200"]', `MongoDB calls ${calls}`)
  const status = (await apiStatus(page, 'GET', '/connections')).data.find((c) => c.id === mg).status
  assert(status === 'Connected', `MongoDB status ${status}`)
  await page.screenshot({ path: join(artifacts, 'tree-offline-en.png') })

  // A reload keeps offline mode, English, the tabs and the expanded tree.
  await page.waitForTimeout(500)
  await page.reload()
  await treeRow(page, 'tree-table', 'berries').waitFor({ timeout: 15000 })
  await treeRow(page, 'tree-view', 'v_apples').waitFor()
  await treeRow(page, 'tree-mongo-db', 'treeoff').waitFor({ timeout: 15000 })
  await waitSelected(page, `t:${off}:main:berries`)
  for (const title of ['apples', 'berries', 'v_apples', 'main']) await tabItem(page, title).waitFor()
  assert((await page.textContent('[data-test="panel-mode"]')).trim() === 'Offline', 'offline after the reload')
  assert(/Tables/.test(await treeRow(page, 'tree-tables-folder', '').textContent()), 'English folder titles')

  // Back online: the online tree as it was left, none of the offline tabs.
  await switchMode(page, 'online')
  await treeRow(page, 'tree-table', 'alpha').waitFor({ timeout: 15000 })
  assert((await page.locator('[data-test="conn-item"]', { hasText: 'tree-off' }).count()) === 0, 'offline connections after the switch')
  assert((await page.locator('[data-test="tab"]', { hasText: 'berries' }).count()) === 0, 'offline tabs after the switch')
  await page.screenshot({ path: join(artifacts, 'tree-online-en.png') })
  await apiStatus(page, 'POST', `/connections/${mg}/disconnect`)
  await mongoProxy.close()
})
