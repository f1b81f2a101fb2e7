import { api, artifacts, assert, base, join, login, peer, root, test, toastText, waitPath } from '../lib.mjs'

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

// ---- rows, copies, export, paging, preview and production guards (MariaDB, some on SQLite too) ----

const mariadbConn = (name, extra = {}) => {
  const p = peer('KORVANE_TEST_MYSQL')
  if (!p) return null
  return {
    name,
    type: 'mysql',
    host: p.host,
    port: p.port,
    username: process.env.KORVANE_TEST_MYSQL_USER || 'root',
    password: process.env.KORVANE_TEST_MYSQL_PASSWORD || '',
    network: 'online',
    ...extra,
  }
}
const mariadbDb = () => process.env.KORVANE_TEST_MYSQL_DB || 'korvane_test'

// A saved, connected connection (made once per name).
async function gridConnection(page, conn) {
  const list = (await api(page, 'GET', '/connections')) || []
  const old = list.find((c) => c.name === conn.name)
  const id = old ? old.id : (await api(page, 'POST', '/connections', conn)).id
  await api(page, 'POST', `/connections/${id}/connect`)
  return id
}

async function loggedIn(page) {
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
}

// Opens the table's tab the way a restored workspace does and waits for its first page.
async function openGrid(page, id, database, table) {
  await page.evaluate(
    ([id, database, table]) => {
      const tab = { id: `table-${id}-${database}-${table}`, type: 'table', title: table, connectionId: id, database, table, initialSubTab: 'data' }
      localStorage.setItem('korvane-workspace-state-online', JSON.stringify({ tabs: [tab], activeTabId: tab.id, selectedDatabase: database, queryContext: {}, tabCounter: 0 }))
    },
    [id, database, table],
  )
  await page.goto(base + '/workspace')
  const grid = page.locator('[data-test="table-grid"]:visible')
  await grid.waitFor({ timeout: 20000 })
  await grid.locator('[data-row="0"][data-col]').first().waitFor({ timeout: 20000 })
  await page.waitForFunction(() => !document.querySelector('[data-test="table-grid"] .el-loading-mask'), null, { timeout: 20000 })
  return grid
}

const gridCell = (grid, r, c) => grid.locator(`[data-row="${r}"][data-col="${c}"]`)
const cellText = async (grid, r, c) => (await gridCell(grid, r, c).textContent()).trim()
const footerSql = async (page) => (await page.locator('[data-test="footer-sql"]').first().textContent().catch(() => '')).trim()
const rowsOf = async (page, id, db, sql) => (await gridSql(page, id, db, sql)).rows.map((r) => r.map((v) => (v === null ? null : String(v))))

async function menuOn(page, grid, r, c, item) {
  await gridCell(grid, r, c).click({ button: 'right' })
  await page.locator(`[data-test="grid-menu-${item}"]`).click()
}

async function clipboardText(page) {
  return page.evaluate(() => navigator.clipboard.readText())
}

// Grid rows on both engines: the add dialog and a duplicated row.
test('table grid: add and duplicate rows, checked in the database', async ({ page }) => {
  await loggedIn(page)
  const engines = [['sqlite', { name: 'grid-rows-sqlite', type: 'sqlite', host: join(artifacts, 'grid-rows.db'), port: 0, username: '-', network: 'online' }, 'main']]
  const m = mariadbConn('grid-rows-mariadb')
  if (m) engines.push(['mariadb', m, mariadbDb()])
  for (const [label, conn, db] of engines) {
    const id = await gridConnection(page, conn)
    const auto = label === 'sqlite' ? 'INTEGER PRIMARY KEY AUTOINCREMENT' : 'INT AUTO_INCREMENT PRIMARY KEY'
    await gridSql(page, id, db, 'DROP TABLE IF EXISTS grid_rows')
    await gridSql(page, id, db, `CREATE TABLE grid_rows (id ${auto}, name VARCHAR(40), qty INT NOT NULL DEFAULT 0, note TEXT)`)
    await gridSql(page, id, db, "INSERT INTO grid_rows (name, qty, note) VALUES ('a', 1, 'first'), ('b', 2, NULL), ('c', 3, 'third')")
    const grid = await openGrid(page, id, db, 'grid_rows')

    // A new row: a typed name and quantity, the note ticked NULL, the key left to the database.
    await grid.locator('[data-test="grid-add"]').click()
    const dialog = page.locator('.el-dialog:visible')
    await dialog.waitFor()
    await dialog.locator('input[data-test="grid-add-name"]').fill('added')
    await dialog.locator('input[data-test="grid-add-qty"]').fill('5')
    await dialog.locator('[data-test="grid-add-null-note"]').click()
    assert(await dialog.locator('textarea[data-test="grid-add-note"], input[data-test="grid-add-note"]').isDisabled(), `${label}: NULL disables the field`)
    await page.screenshot({ path: join(artifacts, `grid-${label}-add.png`) })
    await dialog.locator('[data-test="grid-add-save"]').click()
    await toastText(page, 'success')
    await page.waitForFunction(() => /\b4\b/.test(document.querySelector('[data-test="grid-count"]')?.textContent || ''), null, { timeout: 10000 })
    let rows = await rowsOf(page, id, db, "SELECT id, name, qty, note FROM grid_rows WHERE name = 'added'")
    assert(rows.length === 1 && rows[0][1] === 'added' && rows[0][2] === '5' && rows[0][3] === null, `${label}: added row ${JSON.stringify(rows)}`)
    const addedId = rows[0][0]
    assert(/INSERT/i.test(await footerSql(page)), `${label}: footer after add "${await footerSql(page)}"`)

    // Duplicate "b" (key 2): the form holds its values, the auto-increment key stays empty.
    const order = await rowsOf(page, id, db, 'SELECT id FROM grid_rows ORDER BY id DESC')
    const bIndex = order.findIndex((r) => r[0] === '2')
    await menuOn(page, grid, bIndex, 'name', 'duplicate')
    await dialog.waitFor()
    // SQLite's metadata marks no column auto-increment: there the key is copied and cleared by hand.
    const keyField = dialog.locator('input[data-test="grid-add-id"]')
    assert((await keyField.inputValue()) === (label === 'sqlite' ? '2' : ''), `${label}: key field "${await keyField.inputValue()}"`)
    await keyField.fill('')
    assert((await dialog.locator('input[data-test="grid-add-name"]').inputValue()) === 'b', `${label}: name copied`)
    assert((await dialog.locator('input[data-test="grid-add-qty"]').inputValue()) === '2', `${label}: qty copied`)
    assert(await dialog.locator('[data-test="grid-add-null-note"] input').isChecked(), `${label}: the NULL note stays NULL`)
    await dialog.locator('input[data-test="grid-add-name"]').fill('b copy')
    await dialog.locator('[data-test="grid-add-save"]').click()
    await page.waitForFunction(() => /\b5\b/.test(document.querySelector('[data-test="grid-count"]')?.textContent || ''), null, { timeout: 10000 })
    rows = await rowsOf(page, id, db, "SELECT id, name, qty, note FROM grid_rows WHERE name LIKE 'b%' ORDER BY id")
    assert(rows.length === 2 && rows[1][1] === 'b copy' && rows[1][2] === '2' && rows[1][3] === null && Number(rows[1][0]) > Number(addedId), `${label}: duplicate ${JSON.stringify(rows)}`)

    // A refused insert (qty is NOT NULL) keeps the dialog and the table as they were.
    await grid.locator('[data-test="grid-add"]').click()
    await dialog.locator('input[data-test="grid-add-qty"]').fill('not a number')
    if (label === 'mariadb') {
      await dialog.locator('[data-test="grid-add-save"]').click()
      await toastText(page, 'error')
      assert(await dialog.isVisible(), `${label}: the dialog stays after a failed insert`)
      rows = await rowsOf(page, id, db, 'SELECT COUNT(*) FROM grid_rows')
      assert(rows[0][0] === '5', `${label}: rows after the refused insert ${JSON.stringify(rows)}`)
    }
    await dialog.locator('.el-dialog__headerbtn').click()
  }
})

test('table grid: copies cells, rows and a column range to the clipboard', async ({ page, context }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: base })
  await loggedIn(page)
  const conn = mariadbConn('grid-copy-mariadb')
  assert(conn, 'KORVANE_TEST_MYSQL is not set: the MariaDB peer is missing')
  const db = mariadbDb()
  const id = await gridConnection(page, conn)
  await gridSql(page, id, db, 'DROP TABLE IF EXISTS grid_copy')
  await gridSql(page, id, db, 'CREATE TABLE grid_copy (id INT PRIMARY KEY, name VARCHAR(40), qty INT NULL, doc JSON NULL, bin VARBINARY(8) NULL)')
  await gridSql(
    page,
    id,
    db,
    `INSERT INTO grid_copy VALUES (1, 'it''s "one"', NULL, '{"k": [1, 2]}', 0x00ff10), (2, 'tab\there', 7, NULL, NULL), (3, 'back\\\\slash', 3, '[]', 0x41)`,
  )
  const grid = await openGrid(page, id, db, 'grid_copy')
  // Rows come by key, descending: row 0 is id 3, row 2 is id 1.
  await menuOn(page, grid, 2, 'qty', 'copy')
  assert((await clipboardText(page)) === 'NULL', `null cell copy "${await clipboardText(page)}"`)
  await menuOn(page, grid, 2, 'name', 'copy')
  assert((await clipboardText(page)) === `it's "one"`, `cell copy "${await clipboardText(page)}"`)

  // A row as INSERT: run it after deleting the row and the row is back as it was.
  const before = await rowsOf(page, id, db, 'SELECT id, name, qty, doc, HEX(bin) FROM grid_copy ORDER BY id')
  await menuOn(page, grid, 2, 'name', 'insert')
  const insert = await clipboardText(page)
  assert(/^INSERT INTO `grid_copy` \(`id`, `name`, `qty`, `doc`, `bin`\) VALUES \(/.test(insert), `insert text ${insert}`)
  await menuOn(page, grid, 0, 'name', 'insert')
  const insert3 = await clipboardText(page)
  await gridSql(page, id, db, 'DELETE FROM grid_copy WHERE id IN (1, 3)')
  await gridSql(page, id, db, insert)
  await gridSql(page, id, db, insert3)
  const after = await rowsOf(page, id, db, 'SELECT id, name, qty, doc, HEX(bin) FROM grid_copy ORDER BY id')
  assert(JSON.stringify(after) === JSON.stringify(before), `rows rebuilt from the copies ${JSON.stringify(after)} vs ${JSON.stringify(before)}`)

  // Ticked rows as JSON and TSV.
  await grid.locator('[data-test="grid-tick"]').nth(0).check()
  await grid.locator('[data-test="grid-tick"]').nth(1).check()
  await menuOn(page, grid, 0, 'id', 'json')
  const objects = JSON.parse(await clipboardText(page))
  assert(Array.isArray(objects) && objects.length === 2, `json copy ${JSON.stringify(objects)}`)
  assert(objects[0].id === 3 && objects[0].name === 'back\\slash' && (JSON.stringify(objects[0].doc) === '[]' || objects[0].doc === '[]') && objects[0].bin.size === 1, `json row 3 ${JSON.stringify(objects[0])}`)
  assert(objects[1].id === 2 && objects[1].name === 'tab\there' && objects[1].qty === 7 && objects[1].doc === null, `json row 2 ${JSON.stringify(objects[1])}`)
  await menuOn(page, grid, 0, 'id', 'tsv')
  const tsv = (await clipboardText(page)).split('\n')
  assert(tsv.length === 3 && tsv[0] === 'id\tname\tqty\tdoc\tbin', `tsv header ${JSON.stringify(tsv)}`)
  assert(tsv[2].split('\t').length === 5 && tsv[2].startsWith('2\ttab here\t7\t'), `tsv row with a tab ${JSON.stringify(tsv[2])}`)
  assert((await toastText(page, 'success')).includes('TSV'), 'copied toast names the format')

  // A dragged column range and Ctrl+C: one line per row, blobs as their hex.
  await grid.locator('[data-test="grid-tick-all"]').uncheck().catch(() => {})
  const from = await gridCell(grid, 0, 'bin').boundingBox()
  const to = await gridCell(grid, 2, 'bin').boundingBox()
  await page.mouse.move(from.x + 10, from.y + 8)
  await page.mouse.down()
  await page.mouse.move(to.x + 10, to.y + 4, { steps: 4 })
  await page.mouse.up()
  assert(await gridCell(grid, 1, 'bin').evaluate((e) => e.classList.contains('col-selected')), 'range marked')
  await page.keyboard.press('Control+c')
  await page.waitForFunction(() => navigator.clipboard.readText().then((t) => t.split('\n').length === 3), null, { timeout: 5000 })
  const range = await clipboardText(page)
  assert(range === '41\n\n00ff10', `range copy ${JSON.stringify(range)}`)
  await page.screenshot({ path: join(artifacts, 'grid-copy-range.png') })

  // The whole page as INSERT statements.
  await grid.locator('[data-test="grid-export"]').click()
  await page.locator('.el-dropdown-menu__item:visible', { hasText: /INSERT/ }).click()
  await page.waitForFunction(() => navigator.clipboard.readText().then((t) => t.split('\n').filter((l) => l.startsWith('INSERT')).length === 3), null, { timeout: 5000 })
})

// A minimal CSV reader: quoted fields, doubled quotes, CRLF or LF.
function parseCsv(text) {
  const rows = []
  let row = []
  let field = ''
  let quoted = false
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') {
        field += '"'
        i++
      } else if (ch === '"') quoted = false
      else field += ch
    } else if (ch === '"') quoted = true
    else if (ch === ',') {
      row.push(field)
      field = ''
    } else if (ch === '\n' || ch === '\r') {
      if (ch === '\r' && text[i + 1] === '\n') i++
      row.push(field)
      rows.push(row)
      row = []
      field = ''
    } else field += ch
  }
  if (field !== '' || row.length) {
    row.push(field)
    rows.push(row)
  }
  return rows
}

test('table grid: CSV and JSON exports hold the filtered, sorted rows of the database', async ({ page }) => {
  await loggedIn(page)
  const conn = mariadbConn('grid-export-mariadb')
  assert(conn, 'KORVANE_TEST_MYSQL is not set: the MariaDB peer is missing')
  const db = mariadbDb()
  const id = await gridConnection(page, conn)
  await gridSql(page, id, db, 'DROP TABLE IF EXISTS grid_export')
  await gridSql(page, id, db, 'CREATE TABLE grid_export (id INT PRIMARY KEY, name VARCHAR(40), qty INT NULL, note TEXT NULL)')
  const values = Array.from({ length: 120 }, (_, i) => `(${i + 1}, 'n,${i % 7} "q"', ${i % 3 ? i : 'NULL'}, 'line\\nbreak ${i}')`).join(', ')
  await gridSql(page, id, db, `INSERT INTO grid_export VALUES ${values}`)
  const grid = await openGrid(page, id, db, 'grid_export')
  // Filter qty >= 10 and sort by name ascending.
  await grid.locator('[data-test="grid-filter-btn"]').click()
  const bar = grid.locator('[data-test="filter-bar"]')
  await bar.locator('[data-test="filter-field"]').click()
  await page.locator('.el-select-dropdown__item:visible', { hasText: /^qty$/ }).click()
  await bar.locator('[data-test="filter-op"]').click()
  await page.locator('.el-select-dropdown__item:visible', { hasText: /^>=$/ }).click()
  await bar.locator('input[data-test="filter-value"]').fill('10')
  await bar.locator('input[data-test="filter-value"]').press('Enter')
  const want = await rowsOf(page, id, db, 'SELECT id, name, qty, note FROM grid_export WHERE qty >= 10 ORDER BY name ASC, id ASC')
  await page.waitForFunction((n) => new RegExp(`\\b${n}\\b`).test(document.querySelector('[data-test="grid-count"]')?.textContent || ''), want.length, { timeout: 10000 })
  await grid.locator('[data-test="grid-header"]', { hasText: 'name' }).click()
  await page.waitForFunction(() => /▲/.test([...document.querySelectorAll('[data-test="grid-header"]')].map((e) => e.textContent).join('')), null, { timeout: 10000 })

  for (const format of ['csv', 'json']) {
    const [download] = await Promise.all([
      page.waitForEvent('download', { timeout: 20000 }),
      (async () => {
        await grid.locator('[data-test="grid-export"]').click()
        await page.locator('.el-dropdown-menu__item:visible', { hasText: format.toUpperCase() }).click()
      })(),
    ])
    assert(download.suggestedFilename() === `grid_export.${format}`, `download name ${download.suggestedFilename()}`)
    const { readFileSync } = await import('node:fs')
    const text = readFileSync(await download.path(), 'utf8')
    let got
    if (format === 'csv') {
      const rows = parseCsv(text.replace(/^\uFEFF/, ''))
      assert(rows[0].join(',') === 'id,name,qty,note', `csv header ${rows[0]}`)
      got = rows.slice(1).map((r) => r.map((v) => v))
      // The database's order among equal names is the key's; compare as sets of rows in name order.
      const norm = (list) => list.map((r) => r.map((v) => (v === null ? '' : v)).join('\u0001'))
      const a = norm(got)
      const b = norm(want)
      assert(a.length === b.length, `csv rows ${a.length}, database ${b.length}`)
      assert(JSON.stringify([...a].sort()) === JSON.stringify([...b].sort()), 'csv rows differ from the database')
      const names = got.map((r) => r[1])
      assert(JSON.stringify(names) === JSON.stringify(want.map((r) => r[1])), 'csv not in name order')
    } else {
      const list = JSON.parse(text)
      assert(Array.isArray(list) && list.length === want.length, `json rows ${list.length}, database ${want.length}`)
      const a = list.map((o) => [String(o.id), o.name, o.qty === null ? null : String(o.qty), o.note].join('\u0001')).sort()
      const b = want.map((r) => r.join('\u0001')).sort()
      assert(JSON.stringify(a) === JSON.stringify(b), 'json rows differ from the database')
    }
  }
})

test('table grid: the paging menu, page sizes and the last page', async ({ page }) => {
  await loggedIn(page)
  const id = await gridConnection(page, { name: 'grid-paging-sqlite', type: 'sqlite', host: join(artifacts, 'grid-paging.db'), port: 0, username: '-', network: 'online' })
  await gridSql(page, id, 'main', 'DROP TABLE IF EXISTS grid_pages')
  await gridSql(page, id, 'main', 'CREATE TABLE grid_pages (id INTEGER PRIMARY KEY, v TEXT)')
  await gridSql(page, id, 'main', "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 450) INSERT INTO grid_pages SELECT n, 'v' || n FROM s")
  const grid = await openGrid(page, id, 'main', 'grid_pages')
  const count = () => grid.locator('[data-test="grid-count"]').textContent()
  const pages = async () => (await grid.locator('.grid-footer').textContent()).match(/\/\s*(\d+)/)[1]
  const waitCount = (re) => page.waitForFunction((s) => new RegExp(s).test(document.querySelector('[data-test="grid-count"]')?.textContent || ''), re.source, { timeout: 10000 })
  assert(/1\D+50\D+450/.test(await count()), `first count ${await count()}`)
  assert((await pages()) === '9', `pages at 50: ${await pages()}`)

  const sizes = async () => {
    await grid.locator('[data-test="grid-page-size"]').click()
    await page.locator('.el-select-dropdown__item:visible').first().waitFor()
    return page.locator('.el-select-dropdown__item:visible').allTextContents()
  }
  const offered = (await sizes()).map((s) => s.trim())
  assert(JSON.stringify(offered.map((s) => parseInt(s, 10))) === '[20,50,100,200]', `page sizes ${offered}`)
  await page.locator('.el-select-dropdown__item:visible', { hasText: /^200/ }).click()
  await waitCount(/1\D+200\D+450/)
  assert((await pages()) === '3', `pages at 200: ${await pages()}`)

  // The last page: rows 401 to 450, the lowest keys (the default order is the key, descending).
  await grid.locator('[data-test="grid-last"]').click()
  await waitCount(/401\D+450\D+450/)
  assert((await cellText(grid, 0, 'id')) === '50', `first id on the last page ${await cellText(grid, 0, 'id')}`)
  assert((await grid.locator('input[data-test="grid-page-input"]').inputValue()) === '3', 'page input on the last page')
  assert(await grid.locator('[data-test="grid-next"]').isDisabled(), 'next disabled on the last page')
  await page.screenshot({ path: join(artifacts, 'grid-paging-last.png') })

  // Typed pages: 0 restores the input, 9 is clamped to the last, 1.7 is page 1.
  const input = grid.locator('input[data-test="grid-page-input"]')
  await grid.locator('[data-test="grid-prev"]').click()
  await waitCount(/201\D+400/)
  await input.fill('0')
  await input.press('Enter')
  assert((await input.inputValue()) === '2', `input after 0: ${await input.inputValue()}`)
  await input.fill('9')
  await input.press('Enter')
  await waitCount(/401\D+450/)
  await input.fill('1.7')
  await input.press('Enter')
  await waitCount(/^\D*1\D+200\D/)
  await grid.locator('[data-test="grid-page-size"]').click()
  await page.locator('.el-select-dropdown__item:visible', { hasText: /^20\D/ }).click()
  await waitCount(/1\D+20\D+450/)
  assert((await pages()) === '23', `pages at 20: ${await pages()}`)
  await grid.locator('[data-test="grid-last"]').click()
  await waitCount(/441\D+450\D+450/)
  assert((await cellText(grid, 9, 'id')) === '1' && !(await gridCell(grid, 10, 'id').count()), 'ten rows on the last page of 20')
})

test('table grid: the preview shows the statements the server runs', async ({ page }) => {
  await loggedIn(page)
  const conn = mariadbConn('grid-preview-mariadb')
  assert(conn, 'KORVANE_TEST_MYSQL is not set: the MariaDB peer is missing')
  const db = mariadbDb()
  const id = await gridConnection(page, conn)
  await gridSql(page, id, db, 'DROP TABLE IF EXISTS grid_preview')
  await gridSql(page, id, db, "CREATE TABLE grid_preview (id INT PRIMARY KEY, name VARCHAR(40), qty INT, note TEXT, state ENUM('new','paid') NOT NULL DEFAULT 'new')")
  await gridSql(page, id, db, "INSERT INTO grid_preview (id, name, qty, note) VALUES (1, 'a', 1, 'x'), (2, 'b', 2, NULL), (3, 'c', 3, 'z')")
  const grid = await openGrid(page, id, db, 'grid_preview')
  const edit = async (r, c, text) => {
    await gridCell(grid, r, c).dblclick()
    const input = grid.locator('input[data-test="grid-inline"]')
    await input.fill(text)
    await input.press('Enter')
  }
  // Row 0 is id 3: two cells; row 2 is id 1: its name, with a quote; row 1's note through the modal editor.
  await edit(0, 'name', 'c2')
  await edit(0, 'qty', '0042')
  await edit(2, 'name', "o'neil")
  await gridCell(grid, 1, 'note').dblclick()
  const modal = page.locator('.el-dialog:visible')
  await modal.locator('[data-test="grid-modal-null"]').click()
  await modal.locator('textarea[data-test="grid-modal-text"]').fill('multi\nline')
  await modal.locator('[data-test="grid-modal-stage"]').click()
  // Edited back to its loaded value: nothing pending for that cell.
  await edit(2, 'qty', '9')
  await edit(2, 'qty', '1')
  await grid.locator('[data-test="grid-pending"]').waitFor()
  assert(/\b4\b/.test(await grid.locator('[data-test="grid-pending"]').textContent()), `pending ${await grid.locator('[data-test="grid-pending"]').textContent()}`)

  await grid.locator('[data-test="grid-preview"]').click()
  const shown = (await page.locator('[data-test="grid-preview-sql"]').textContent()).trim()
  await page.screenshot({ path: join(artifacts, 'grid-preview.png') })
  const statements = shown.split(/;\n(?=UPDATE )/)
  assert(statements.length === 3 && statements.every((l) => /^UPDATE `[^`]+`\.`grid_preview` SET /.test(l)), `preview ${shown}`)
  assert(/SET `name` = 'c2', `qty` = 42 WHERE `id` = 3\b/.test(shown), `two cells of one row in one statement: ${shown}`)
  assert(/`qty` = 42\b/.test(shown) && /'o''neil'|'o\\'neil'/.test(shown), `preview values ${shown}`)
  let rows = await rowsOf(page, id, db, 'SELECT id, name, qty, note FROM grid_preview ORDER BY id')
  assert(rows[2][1] === 'c', 'the preview changed nothing')

  // Run from the preview: the server's reply, the footer and the activity log hold the same statements.
  await page.locator('.el-dialog:visible .el-button--primary').click()
  await grid.locator('[data-test="grid-pending"]').waitFor({ state: 'hidden', timeout: 10000 })
  rows = await rowsOf(page, id, db, 'SELECT id, name, qty, note FROM grid_preview ORDER BY id')
  assert(JSON.stringify(rows) === JSON.stringify([['1', "o'neil", '1', 'x'], ['2', 'b', '2', 'multi\nline'], ['3', 'c2', '42', 'z']]), `rows after apply ${JSON.stringify(rows)}`)
  const log = await api(page, 'GET', '/activity?search=batch_rows')
  const items = (log && (log.items || log.list || log.entries)) || (Array.isArray(log) ? log : [])
  const ran = items.find((e) => e.action === 'batch_rows' && e.success !== false && String(e.target || '') === 'grid_preview')
  assert(ran, `no batch in the activity log ${JSON.stringify(log).slice(0, 300)}`)
  assert(ran.detail.trim() === shown, `ran\n${ran.detail}\nshown\n${shown}`)
  assert((await footerSql(page)) === shown, `footer ${await footerSql(page)}`)
  // The applied values stay as the loaded ones: no reload, nothing pending.
  assert((await cellText(grid, 0, 'qty')) === '42' && !(await gridCell(grid, 0, 'qty').evaluate((e) => e.classList.contains('dirty'))), 'applied cell')
})

test('table grid: production confirmations; a cancelled one changes nothing', async ({ page }) => {
  await loggedIn(page)
  const conn = mariadbConn('grid-prod-mariadb', { environment: 'Production' })
  assert(conn, 'KORVANE_TEST_MYSQL is not set: the MariaDB peer is missing')
  const db = mariadbDb()
  const id = await gridConnection(page, conn)
  await gridSql(page, id, db, 'DROP TABLE IF EXISTS grid_prod')
  await gridSql(page, id, db, 'CREATE TABLE grid_prod (id INT PRIMARY KEY, name VARCHAR(40))')
  await gridSql(page, id, db, "INSERT INTO grid_prod VALUES (1, 'a'), (2, 'b'), (3, 'c')")
  const writes = []
  page.on('request', (r) => r.method() !== 'GET' && /\/tables\/grid_prod\/data/.test(r.url()) && writes.push(`${r.method()} ${r.url()}`))
  const grid = await openGrid(page, id, db, 'grid_prod')
  // The newest box: one that is closing may still fade out behind it.
  const box = page.locator('.el-message-box:visible').last()
  const answer = async (button) => {
    await box.waitFor()
    const h = await box.elementHandle()
    await box.locator(button).click()
    await h.waitForElementState('hidden')
  }
  const cancel = () => answer('.el-message-box__btns .el-button:not(.el-button--primary)')
  const confirm = () => answer('.el-message-box__btns .el-button--primary')
  const all = () => rowsOf(page, id, db, 'SELECT id, name FROM grid_prod ORDER BY id')
  const start = JSON.stringify(await all())

  // Apply: the confirmation names the connection; cancelled, nothing is sent and the edit stays staged.
  await gridCell(grid, 0, 'name').dblclick()
  await grid.locator('input[data-test="grid-inline"]').fill('changed')
  await grid.locator('input[data-test="grid-inline"]').press('Enter')
  await grid.locator('[data-test="grid-apply"]').click()
  await box.waitFor()
  assert((await box.textContent()).includes('grid-prod-mariadb'), `confirmation text ${await box.textContent()}`)
  await page.screenshot({ path: join(artifacts, 'grid-prod-confirm.png') })
  await cancel()
  await gridCell(grid, 2, 'name').click()
  await page.keyboard.press('Control+s')
  await cancel()
  assert(await grid.locator('[data-test="grid-pending"]').isVisible(), 'edit still staged')

  // Delete: the warning passes, the production confirmation is cancelled.
  await gridCell(grid, 1, 'name').click()
  await grid.locator('[data-test="grid-delete"]').click()
  await confirm()
  await cancel()
  // Add: cancelled at the production confirmation, the dialog stays open.
  await grid.locator('[data-test="grid-discard"]').click()
  await grid.locator('[data-test="grid-add"]').click()
  const dialog = page.locator('.el-dialog:visible')
  await dialog.locator('input[data-test="grid-add-id"]').fill('9')
  await dialog.locator('input[data-test="grid-add-name"]').fill('new')
  await dialog.locator('[data-test="grid-add-save"]').click()
  await cancel()
  assert(await dialog.isVisible(), 'add dialog stays after a cancelled confirmation')
  assert(writes.length === 0, `writes sent: ${writes.join(', ')}`)
  assert(JSON.stringify(await all()) === start, `rows after cancelled confirmations ${JSON.stringify(await all())}`)

  // Confirmed, each write goes through.
  await dialog.locator('[data-test="grid-add-save"]').click()
  await confirm()
  await page.waitForFunction(() => /\b4\b/.test(document.querySelector('[data-test="grid-count"]')?.textContent || ''), null, { timeout: 10000 })
  await gridCell(grid, 0, 'name').dblclick()
  await grid.locator('input[data-test="grid-inline"]').fill('nine')
  await grid.locator('input[data-test="grid-inline"]').press('Enter')
  await grid.locator('[data-test="grid-apply"]').click()
  await confirm()
  await grid.locator('[data-test="grid-pending"]').waitFor({ state: 'hidden', timeout: 10000 })
  await gridCell(grid, 3, 'name').click()
  await grid.locator('[data-test="grid-delete"]').click()
  await confirm()
  await confirm()
  await page.waitForFunction(() => /\b3\b/.test(document.querySelector('[data-test="grid-count"]')?.textContent || ''), null, { timeout: 10000 })
  const end = await all()
  assert(JSON.stringify(end) === JSON.stringify([['2', 'b'], ['3', 'c'], ['9', 'nine']]), `rows after confirmed writes ${JSON.stringify(end)}`)
})

test('console result grid: a wide result is windowed, a clicked cell copies, a dragged range copies', async ({ page, context }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: base })
  await loggedIn(page)
  await gridConnection(page, { name: 'grid-result-sqlite', type: 'sqlite', host: join(artifacts, 'grid-result.db'), port: 0, username: '-', network: 'online' })
  await page.evaluate(() => localStorage.removeItem('korvane-workspace-state-online'))
  await page.goto(base + '/workspace')
  await page.locator('[data-test="open-sql-editor"]').click()
  await page.locator('[data-test="query-panel"]').waitFor()
  await page.locator('[data-test="conn-picker"]').click()
  await page.keyboard.type('grid-result')
  await page.locator('.el-select-dropdown__item:visible', { hasText: 'grid-result-sqlite' }).first().click()
  const editor = page.locator('.monaco-editor').first()
  await editor.waitFor({ timeout: 20000 })
  await editor.click()
  const cols = Array.from({ length: 40 }, (_, i) => `n * ${i + 1} AS c${i}`).join(', ')
  await page.keyboard.insertText(`WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 300) SELECT ${cols} FROM s`)
  await page.keyboard.press('Control+Enter')
  const table = page.locator('[data-test="result-table"]:visible')
  await table.waitFor({ timeout: 20000 })
  const at = (r, c) => table.locator(`[data-row="${r}"][data-col="${c}"]`)
  await at(0, 0).waitFor()
  const drawn = await table.locator('[data-test="result-cell"]').count()
  assert(drawn > 0 && drawn < 200 * 40 / 4, `cells in the document: ${drawn}`)
  assert((await at(0, 39).count()) === 0, 'far columns are not drawn before scrolling')

  // Scrolled to the end of the page: row 200, the last column.
  await table.evaluate((el) => {
    el.scrollTop = el.scrollHeight
    el.scrollLeft = el.scrollWidth
  })
  await at(199, 39).waitFor()
  assert((await at(199, 39).textContent()).trim() === String(200 * 40), `last cell ${await at(199, 39).textContent()}`)
  assert((await table.locator('.gt-num', { hasText: /^200$/ }).count()) === 1, 'row number 200 shown')
  await table.evaluate((el) => {
    el.scrollTop = 0
    el.scrollLeft = 0
  })
  await at(0, 1).waitFor()

  // A click shows the read-only copy input; a drag over a column copies its texts.
  await at(2, 1).click()
  const input = table.locator('input[data-test="result-cell-input"]')
  assert((await input.inputValue()) === '6' && (await input.getAttribute('readonly')) !== null, 'copy input')
  await input.press('Escape')
  const from = await at(0, 1).boundingBox()
  const to = await at(3, 1).boundingBox()
  await page.mouse.move(from.x + 10, from.y + 8)
  await page.mouse.down()
  await page.mouse.move(to.x + 10, to.y + 6, { steps: 5 })
  await page.mouse.up()
  await page.keyboard.press('Control+c')
  await page.waitForFunction(() => navigator.clipboard.readText().then((t) => t === '2\n4\n6\n8'), null, { timeout: 5000 })
  await page.screenshot({ path: join(artifacts, 'grid-console-result.png') })
  // The second page of the result starts at row 201.
  await page.locator('.pager .el-button', { hasText: '›' }).click()
  await page.waitForFunction(() => [...document.querySelectorAll('[data-test="result-table"] .gt-num')].some((e) => e.textContent.trim() === '201'))
})
