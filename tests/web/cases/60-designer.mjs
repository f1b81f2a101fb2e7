import { artifacts, assert, base, join, login, test, waitPath } from '../lib.mjs'

// ---- the table designer against MariaDB and SQLite ----

async function call(page, method, path, body) {
  return page.evaluate(
    async ([method, path, body]) => {
      const r = await fetch('/api/v1' + path, {
        method,
        headers: body === undefined ? {} : { 'Content-Type': 'application/json', 'X-Korvane-Lang': 'en-US' },
        body: body === undefined ? undefined : JSON.stringify(body),
      })
      const env = await r.json().catch(() => ({}))
      return { status: r.status, env }
    },
    [method, path, body],
  )
}

async function sql(page, id, database, text) {
  const { status, env } = await call(page, 'POST', `/connections/${id}/query`, { database, sql: text, queryId: `dz_${Date.now()}` })
  assert(status === 200 && env.code === 0, `query "${text.slice(0, 60)}" answered ${status} ${JSON.stringify(env).slice(0, 300)}`)
  const results = (env.data && env.data.results) || []
  const last = results[results.length - 1] || {}
  if (last.error) throw new Error(`query "${text.slice(0, 60)}": ${JSON.stringify(last.error)}`)
  const res = last.result || last
  return res.rows || []
}

async function connection(page, body) {
  const { status, env } = await call(page, 'POST', '/connections', { network: 'online', ...body })
  assert(status === 200 && env.data && env.data.id, `creating ${body.name}: ${status} ${JSON.stringify(env).slice(0, 200)}`)
  const c = await call(page, 'POST', `/connections/${env.data.id}/connect`)
  assert(c.status === 200, `connecting ${body.name}: ${JSON.stringify(c.env).slice(0, 200)}`)
  return env.data.id
}

// Dialogs and boxes fade in: let them settle before the picture.
const shot = async (page, name) => {
  await page.waitForTimeout(400)
  await page.screenshot({ path: join(artifacts, `designer-${name}.png`) })
}
const designer = (page) => page.locator('[data-test="table-designer"]:visible')
const fieldRow = (page, name) => designer(page).locator(`[data-test="fields-row"][data-field="${name}"]`)
const visibleDialog = (page, testId) => page.locator(`.el-dialog:visible:has([data-test="${testId}"])`)

// Picks the option of exactly this text in the select's open drop-down.
async function pick(page, select, text) {
  await select.click()
  const option = page.locator('.el-select-dropdown:visible .el-select-dropdown__item').filter({ hasText: new RegExp(`^\\s*${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\s*$`) })
  await option.first().click()
}

async function closeDropdowns(page) {
  await page.keyboard.press('Escape')
}

async function successToast(page) {
  await page.locator('.el-message--success').last().waitFor({ timeout: 15000 })
  await page.locator('.el-message--success').last().waitFor({ state: 'hidden', timeout: 15000 }).catch(() => {})
}

async function errorToast(page) {
  const el = page.locator('.el-message--error .el-message__content').last()
  await el.waitFor({ timeout: 15000 })
  return (await el.textContent()).trim()
}

async function previewText(page) {
  const pre = page.locator('[data-test="designer-preview-sql"]:visible').last()
  await pre.waitFor({ timeout: 10000 })
  const text = (await pre.textContent()).trim()
  return text
}

async function closePreview(page) {
  await page.locator('[data-test="designer-preview-close"]:visible').last().click()
  await page.locator('[data-test="designer-preview-sql"]:visible').waitFor({ state: 'hidden', timeout: 10000 })
}

async function columnNames(page, id, db, table) {
  const rows = await sql(page, id, db, `SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '${db}' AND TABLE_NAME = '${table}' ORDER BY ORDINAL_POSITION`)
  return rows.map((r) => r[0])
}

async function englishWorkspace(page) {
  await page.evaluate(() => localStorage.setItem('korvane-locale', 'en-US'))
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
}

test('table designer on MariaDB: columns, an index, a foreign key, a trigger and options, checked in the catalogue', async ({ page }) => {
  const mysql = process.env.KORVANE_TEST_MYSQL
  if (!mysql) {
    assert(!process.env.CI && !process.env.KORVANE_TEST_REQUIRE_PEERS, 'KORVANE_TEST_MYSQL is not set: the MariaDB peer is missing')
    console.log('     (no MariaDB peer: the designer was not checked on MariaDB)')
    return
  }
  await page.setViewportSize({ width: 1440, height: 900 })
  await page.goto(base + '/login')
  await englishWorkspace(page)
  const [host, port] = mysql.split(':')
  const id = await connection(page, {
    name: 'designer-maria',
    type: 'mysql',
    host,
    port: Number(port),
    username: process.env.KORVANE_TEST_MYSQL_USER || 'root',
    password: process.env.KORVANE_TEST_MYSQL_PASSWORD || '',
  })
  const db = 'designer_e2e'
  for (const text of [
    `DROP DATABASE IF EXISTS ${db}`,
    `CREATE DATABASE ${db}`,
    `CREATE TABLE ${db}.dz_customers (id INT PRIMARY KEY, name VARCHAR(40))`,
    `CREATE TABLE ${db}.dz_orders (id INT AUTO_INCREMENT PRIMARY KEY)`,
  ])
    await sql(page, id, '', text)

  // The tree's "design table" entry opens the designer.
  await page.reload()
  await page.locator('[data-test="conn-item"]', { hasText: 'designer-maria' }).first().click()
  await page.locator('[data-test="tree-db"]', { hasText: db }).first().click()
  await page.locator('[data-test="tree-table"]', { hasText: 'dz_orders' }).first().click({ button: 'right' })
  await page.locator('[data-test="table-menu-design"]').click()
  await designer(page).waitFor({ timeout: 20000 })
  await fieldRow(page, 'id').waitFor({ timeout: 20000 })

  // Add a column at the end, after a look at its statement.
  await designer(page).locator('[data-test="fields-add"]').click()
  let dialog = visibleDialog(page, 'column-add-dialog')
  await dialog.locator('input[data-test="column-add-name"]').fill('customer_id')
  await pick(page, dialog.locator('[data-test="column-add-type"]'), 'int')
  await dialog.locator('input[data-test="column-add-length"]').fill('')
  await dialog.locator('[data-test="column-add-preview"]').click()
  const addPreview = await previewText(page)
  assert(addPreview === `ALTER TABLE \`${db}\`.\`dz_orders\` ADD COLUMN \`customer_id\` int NULL` || /ADD COLUMN `customer_id` int/.test(addPreview), `add preview ${addPreview}`)
  await shot(page, 'maria-add-preview')
  await closePreview(page)
  await dialog.locator('[data-test="column-add-ok"]').click()
  await successToast(page)
  await fieldRow(page, 'customer_id').waitFor()

  // Insert a column after id, with a literal default.
  await fieldRow(page, 'id').click()
  await designer(page).locator('[data-test="fields-insert-after"]').click()
  dialog = visibleDialog(page, 'column-add-dialog')
  await dialog.locator('input[data-test="column-add-name"]').fill('note')
  await dialog.locator('input[data-test="column-add-length"]').fill('100')
  await pick(page, dialog.locator('[data-test="column-add-default-kind"]'), 'Value')
  await dialog.locator('input[data-test="column-add-default"]').fill("it's new")
  await shot(page, 'maria-insert-dialog')
  await dialog.locator('[data-test="column-add-ok"]').click()
  await successToast(page)
  await fieldRow(page, 'note').waitFor()
  let cols = await columnNames(page, id, db, 'dz_orders')
  assert(JSON.stringify(cols) === '["id","note","customer_id"]', `columns after the adds ${cols}`)
  let def = await sql(page, id, db, `SELECT COLUMN_DEFAULT, COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '${db}' AND TABLE_NAME = 'dz_orders' AND COLUMN_NAME = 'note'`)
  assert(def[0][0] === "'it''s new'" && def[0][1] === 'varchar(100)', `note column ${JSON.stringify(def)}`)

  // Alter the column: the preview is exactly the statement the save runs.
  await fieldRow(page, 'note').click()
  await designer(page).locator('input[data-test="fields-edit-comment"]').fill('order note')
  await designer(page).locator('[data-test="fields-preview"]').click()
  const alterPreview = await previewText(page)
  assert(/CHANGE COLUMN|MODIFY COLUMN/.test(alterPreview) && alterPreview.includes("COMMENT 'order note'") && alterPreview.includes("DEFAULT 'it''s new'"), `alter preview ${alterPreview}`)
  await shot(page, 'maria-alter-preview')
  await closePreview(page)
  await designer(page).locator('[data-test="fields-save"]').click()
  await successToast(page)
  await page.waitForFunction((text) => document.querySelector('[data-test="footer-sql"]')?.textContent.trim() === text, alterPreview, { timeout: 10000 }).catch(() => {})
  const ran = (await page.locator('[data-test="footer-sql"]').textContent()).trim()
  assert(ran === alterPreview, `the save ran\n${ran}\nbut the preview showed\n${alterPreview}`)
  // The activity log records what the server ran, apart from what the page was told.
  const acts = await call(page, 'GET', `/activity?search=${encodeURIComponent("COMMENT 'order note'")}`)
  const entry = ((acts.env.data && acts.env.data.items) || []).find((e) => e.action === 'modify_column' && e.success)
  assert(entry && entry.detail === alterPreview, `the activity log ran\n${entry && entry.detail}\nbut the preview showed\n${alterPreview}`)
  def = await sql(page, id, db, `SELECT COLUMN_COMMENT, COLUMN_DEFAULT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '${db}' AND TABLE_NAME = 'dz_orders' AND COLUMN_NAME = 'note'`)
  assert(def[0][0] === 'order note' && def[0][1] === "'it''s new'", `note after the alter ${JSON.stringify(def)}`)

  // A change the server refuses shows its message and changes nothing.
  await fieldRow(page, 'customer_id').click()
  await pick(page, designer(page).locator('[data-test="fields-edit-default-kind"]'), 'Value')
  await designer(page).locator('input[data-test="fields-edit-default"]').fill('abc')
  await designer(page).locator('[data-test="fields-save"]').click()
  const refused = await errorToast(page)
  assert(/modify column failed/.test(refused) && /Invalid default value/i.test(refused), `refusal ${refused}`)
  await shot(page, 'maria-refused')
  assert(await designer(page).locator('[data-test="fields-dirty"]').isVisible(), 'the refused edit stays in the editor')
  def = await sql(page, id, db, `SELECT COLUMN_DEFAULT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '${db}' AND TABLE_NAME = 'dz_orders' AND COLUMN_NAME = 'customer_id'`)
  assert(def[0][0] === 'NULL' || def[0][0] === null, `customer_id default after the refusal ${JSON.stringify(def)}`)
  await designer(page).locator('[data-test="fields-refresh"]').click()

  // Move customer_id up: it lands after id.
  await fieldRow(page, 'customer_id').click()
  await designer(page).locator('[data-test="fields-move-up"]').click()
  await page.waitForFunction(() => [...document.querySelectorAll('[data-test="fields-row"]')].map((r) => r.dataset.field).join() === 'id,customer_id,note', null, { timeout: 10000 })
  cols = await columnNames(page, id, db, 'dz_orders')
  assert(JSON.stringify(cols) === '["id","customer_id","note"]', `columns after the move ${cols}`)
  await shot(page, 'maria-fields')

  // An index on customer_id, named by the dialog.
  await page.locator('#tab-indexes').click()
  await designer(page).locator('[data-test="index-new"]').click()
  dialog = visibleDialog(page, 'index-dialog')
  await dialog.locator('[data-test="index-columns"] [data-col="customer_id"]').click()
  await shot(page, 'maria-index-dialog')
  const indexName = await dialog.locator('input[data-test="index-name"]').inputValue()
  assert(indexName === 'idx_customer_id', `generated index name ${indexName}`)
  await dialog.locator('[data-test="index-preview"]').click()
  const indexPreview = await previewText(page)
  assert(indexPreview.includes('`idx_customer_id`') && indexPreview.includes('(`customer_id`)'), `index preview ${indexPreview}`)
  await closePreview(page)
  await dialog.locator('[data-test="index-create"]').click()
  await successToast(page)
  await designer(page).locator('.el-table__row', { hasText: 'idx_customer_id' }).waitFor()
  const stats = await sql(page, id, db, `SELECT INDEX_NAME, COLUMN_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = '${db}' AND TABLE_NAME = 'dz_orders' AND INDEX_NAME = 'idx_customer_id'`)
  assert(stats.length === 1 && stats[0][1] === 'customer_id', `index in the catalogue ${JSON.stringify(stats)}`)

  // A foreign key to dz_customers; two local columns against one referenced column are refused first.
  await page.locator('#tab-fk').click()
  await designer(page).locator('[data-test="fk-new"]').click()
  dialog = visibleDialog(page, 'fk-dialog')
  await pick(page, dialog.locator('[data-test="fk-columns"]'), 'customer_id')
  await closeDropdowns(page)
  await pick(page, dialog.locator('[data-test="fk-ref-table"]'), 'dz_customers')
  await pick(page, dialog.locator('[data-test="fk-ref-columns"]'), 'id')
  await closeDropdowns(page)
  await pick(page, dialog.locator('[data-test="fk-on-delete"]'), 'CASCADE')
  await dialog.locator('input[data-test="fk-name"]').fill('fk_orders_customer')
  await shot(page, 'maria-fk-dialog')
  await dialog.locator('[data-test="fk-create"]').click()
  await successToast(page)
  await designer(page).locator('.el-table__row', { hasText: 'fk_orders_customer' }).waitFor()
  const fks = await sql(
    page,
    id,
    db,
    `SELECT k.CONSTRAINT_NAME, k.COLUMN_NAME, k.REFERENCED_TABLE_NAME, k.REFERENCED_COLUMN_NAME, r.DELETE_RULE FROM information_schema.KEY_COLUMN_USAGE k JOIN information_schema.REFERENTIAL_CONSTRAINTS r ON r.CONSTRAINT_SCHEMA = k.CONSTRAINT_SCHEMA AND r.CONSTRAINT_NAME = k.CONSTRAINT_NAME WHERE k.TABLE_SCHEMA = '${db}' AND k.TABLE_NAME = 'dz_orders' AND k.REFERENCED_TABLE_NAME IS NOT NULL`,
  )
  assert(JSON.stringify(fks) === '[["fk_orders_customer","customer_id","dz_customers","id","CASCADE"]]', `foreign key in the catalogue ${JSON.stringify(fks)}`)

  // A trigger with its body typed into the editor.
  await page.locator('#tab-triggers').click()
  await designer(page).locator('[data-test="trigger-new"]').click()
  dialog = visibleDialog(page, 'trigger-dialog')
  await dialog.locator('input[data-test="trigger-name"]').fill('dz_orders_bi')
  const editor = dialog.locator('[data-test="trigger-body"] .monaco-editor')
  await editor.waitFor({ timeout: 20000 })
  await editor.click()
  await page.keyboard.press('Control+A')
  await page.keyboard.press('Delete')
  await page.keyboard.type('SET NEW.note = UPPER(NEW.note)')
  await dialog.locator('[data-test="trigger-save"]').click()
  await successToast(page)
  await designer(page).locator('.el-table__row', { hasText: 'dz_orders_bi' }).waitFor()
  const triggers = await sql(page, id, db, `SELECT TRIGGER_NAME, ACTION_TIMING, EVENT_MANIPULATION, ACTION_STATEMENT FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '${db}' AND EVENT_OBJECT_TABLE = 'dz_orders'`)
  assert(
    triggers.length === 1 && triggers[0][0] === 'dz_orders_bi' && triggers[0][1] === 'BEFORE' && triggers[0][2] === 'INSERT' && /UPPER\(NEW\.note\)/.test(triggers[0][3]),
    `trigger in the catalogue ${JSON.stringify(triggers)}`,
  )
  await sql(page, id, db, `INSERT INTO ${db}.dz_customers VALUES (1, 'c')`)
  await sql(page, id, db, `INSERT INTO ${db}.dz_orders (customer_id, note) VALUES (1, 'quiet')`)
  const fired = await sql(page, id, db, `SELECT note FROM ${db}.dz_orders`)
  assert(fired[0][0] === 'QUIET', `the trigger ran: ${JSON.stringify(fired)}`)
  await shot(page, 'maria-triggers')

  // Options: only the comment is sent, and the preview shows it.
  await page.locator('#tab-options').click()
  // The form fills when the details arrive: edits wait for that.
  await designer(page).locator('[data-test="table-info"]', { hasText: 'InnoDB' }).waitFor({ timeout: 10000 })
  await designer(page).locator('input[data-test="options-comment"]').fill('designed in the browser')
  await designer(page).locator('[data-test="options-preview"]').click()
  const optionsPreview = await previewText(page)
  assert(optionsPreview.includes("COMMENT='designed in the browser'") || optionsPreview.includes("COMMENT 'designed in the browser'") || optionsPreview.includes("'designed in the browser'"), `options preview ${optionsPreview}`)
  assert(!/ENGINE|CHARSET|COLLATE|AUTO_INCREMENT/i.test(optionsPreview), `options preview sends only the comment: ${optionsPreview}`)
  await closePreview(page)
  await designer(page).locator('[data-test="options-save"]').click()
  await successToast(page)
  const comment = await sql(page, id, db, `SELECT TABLE_COMMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA = '${db}' AND TABLE_NAME = 'dz_orders'`)
  assert(comment[0][0] === 'designed in the browser', `table comment ${JSON.stringify(comment)}`)

  // The SQL tab shows the server's DDL with everything designed above.
  await page.locator('#tab-sql').click()
  const ddl = designer(page).locator('[data-test="designer-ddl"]')
  await page.waitForFunction(() => /CREATE TABLE/.test(document.querySelector('[data-test="designer-ddl"]')?.textContent || ''), null, { timeout: 10000 })
  const ddlText = await ddl.textContent()
  const show = (await sql(page, id, db, `SHOW CREATE TABLE ${db}.dz_orders`))[0][1]
  for (const part of ['`customer_id` int', 'KEY `idx_customer_id`', 'CONSTRAINT `fk_orders_customer`', "COMMENT 'order note'", "COMMENT='designed in the browser'"]) {
    assert(ddlText.includes(part), `DDL tab lacks ${part}:\n${ddlText}`)
    assert(show.includes(part), `SHOW CREATE TABLE lacks ${part}:\n${show}`)
  }
  await shot(page, 'maria-ddl')

  // The index the foreign key needs cannot go first: the server says why. Then the key, then the index.
  const confirmDrop = async () => {
    const box = page.locator('.el-message-box:visible')
    await box.waitFor({ timeout: 10000 })
    await box.locator('.el-button--primary').click()
  }
  await page.locator('#tab-indexes').click()
  await designer(page).locator('[data-test="index-drop-idx_customer_id"]').click()
  await confirmDrop()
  const needed = await errorToast(page)
  assert(/drop index failed/.test(needed) && /foreign key/i.test(needed), `index drop refusal ${needed}`)
  await page.locator('#tab-fk').click()
  await designer(page).locator('[data-test="fk-drop-fk_orders_customer"]').click()
  await confirmDrop()
  await successToast(page)
  await designer(page).locator('.el-table__empty-text', { hasText: 'No foreign keys' }).waitFor({ timeout: 10000 })
  await page.locator('#tab-indexes').click()
  await designer(page).locator('[data-test="index-drop-idx_customer_id"]').click()
  await confirmDrop()
  await successToast(page)
  await designer(page).locator('.el-table__row', { hasText: 'idx_customer_id' }).waitFor({ state: 'detached', timeout: 10000 })
  const leftKeys = await sql(
    page,
    id,
    db,
    `SELECT (SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = '${db}' AND TABLE_NAME = 'dz_orders' AND INDEX_NAME = 'idx_customer_id'), (SELECT COUNT(*) FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = '${db}')`,
  )
  assert(String(leftKeys[0][0]) === '0' && String(leftKeys[0][1]) === '0', `index and foreign key after the drops ${JSON.stringify(leftKeys)}`)
  await sql(page, id, '', `DROP DATABASE ${db}`)
})

test('table designer on SQLite: the fields list reads, a change shows the server refusal', async ({ page }) => {
  await page.setViewportSize({ width: 1440, height: 900 })
  await page.goto(base + '/login')
  await englishWorkspace(page)
  const id = await connection(page, { name: 'designer-sqlite', type: 'sqlite', host: join(artifacts, 'designer-e2e.db'), port: 0, username: '-' })
  await sql(page, id, 'main', 'DROP TABLE IF EXISTS dz_items')
  await sql(page, id, 'main', "CREATE TABLE dz_items (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT '', qty INT)")
  // The table tab's design sub-tab.
  await page.evaluate((id) => {
    const tab = { id: `table-${id}-main-dz_items`, type: 'table', title: 'dz_items', connectionId: id, database: 'main', table: 'dz_items', initialSubTab: 'data' }
    localStorage.setItem('korvane-workspace-state-online', JSON.stringify({ tabs: [tab], activeTabId: tab.id, selectedDatabase: 'main', queryContext: {}, tabCounter: 0 }))
  }, id)
  await page.reload()
  await page.locator('[data-test="table-grid"]:visible').waitFor({ timeout: 20000 })
  await page.locator('#tab-design').click()
  await fieldRow(page, 'qty').waitFor({ timeout: 20000 })
  const names = await designer(page).locator('[data-test="fields-row"]').evaluateAll((rows) => rows.map((r) => r.dataset.field))
  assert(JSON.stringify(names) === '["id","name","qty"]', `fields ${names}`)
  assert((await fieldRow(page, 'id').locator('[data-test="fields-pk-icon"]').count()) === 1, 'id carries the key icon')
  await fieldRow(page, 'name').click()
  const kind = await designer(page).locator('[data-test="fields-edit-default-kind"]').textContent()
  assert(/Empty string/.test(kind), `default kind of name: ${kind}`)
  await designer(page).locator('input[data-test="fields-edit-comment"]').fill('label')
  await designer(page).locator('[data-test="fields-save"]').click()
  const refused = await errorToast(page)
  assert(/not supported for SQLite/i.test(refused), `refusal ${refused}`)
  await shot(page, 'sqlite-refused')
  const cols = await sql(page, id, 'main', 'SELECT name FROM pragma_table_info(\'dz_items\')')
  assert(JSON.stringify(cols.map((r) => r[0])) === '["id","name","qty"]', `SQLite columns unchanged ${JSON.stringify(cols)}`)
})

test('table designer on MariaDB: primary key, column drops, a refused trigger edit and the production confirmation', async ({ page }) => {
  const mysql = process.env.KORVANE_TEST_MYSQL
  if (!mysql) {
    assert(!process.env.CI && !process.env.KORVANE_TEST_REQUIRE_PEERS, 'KORVANE_TEST_MYSQL is not set: the MariaDB peer is missing')
    return
  }
  await page.setViewportSize({ width: 1440, height: 900 })
  await page.goto(base + '/login')
  await englishWorkspace(page)
  const [host, port] = mysql.split(':')
  const peerConn = {
    type: 'mysql',
    host,
    port: Number(port),
    username: process.env.KORVANE_TEST_MYSQL_USER || 'root',
    password: process.env.KORVANE_TEST_MYSQL_PASSWORD || '',
  }
  const id = await connection(page, { name: 'designer-maria-2', ...peerConn })
  const db = 'designer_e2e2'
  for (const text of [
    `DROP DATABASE IF EXISTS ${db}`,
    `CREATE DATABASE ${db}`,
    `CREATE TABLE ${db}.dz_keys (a INT NOT NULL, b INT NOT NULL, c INT, d INT, PRIMARY KEY (a))`,
    `CREATE TRIGGER ${db}.dz_keys_bi BEFORE INSERT ON ${db}.dz_keys FOR EACH ROW SET NEW.c = 1`,
  ])
    await sql(page, id, '', text)
  const openDesign = async (connId, lastColumn = 'd') => {
    await page.evaluate(
      ([connId, db]) => {
        const tab = { id: `table-${connId}-${db}-dz_keys`, type: 'table', title: 'dz_keys', connectionId: connId, database: db, table: 'dz_keys', initialSubTab: 'design' }
        localStorage.setItem('korvane-workspace-state-online', JSON.stringify({ tabs: [tab], activeTabId: tab.id, selectedDatabase: db, queryContext: {}, tabCounter: 0 }))
      },
      [connId, db],
    )
    await page.reload()
    await fieldRow(page, lastColumn).waitFor({ timeout: 20000 })
  }
  const primaryKey = async () =>
    (await sql(page, id, db, `SELECT COLUMN_NAME FROM information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA = '${db}' AND TABLE_NAME = 'dz_keys' AND CONSTRAINT_NAME = 'PRIMARY' ORDER BY ORDINAL_POSITION`)).map((r) => r[0]).join()
  const confirmBox = async () => {
    const box = page.locator('.el-message-box:visible')
    await box.waitFor({ timeout: 10000 })
    return box
  }
  await openDesign(id)

  // Two selected columns become the key, in selection order.
  await fieldRow(page, 'b').click()
  await fieldRow(page, 'a').click({ modifiers: ['Control'] })
  await designer(page).locator('[data-test="fields-pk"]').click()
  let box = await confirmBox()
  assert((await box.textContent()).includes('set the primary key to (b, a)'), `key confirmation ${await box.textContent()}`)
  await box.locator('.el-button--primary').click()
  await successToast(page)
  assert((await primaryKey()) === 'b,a', `key after setting it ${await primaryKey()}`)
  // One key column selected comes out of the key; the last one drops it.
  await fieldRow(page, 'b').click()
  await designer(page).locator('[data-test="fields-pk"]').click()
  await (await confirmBox()).locator('.el-button--primary').click()
  await successToast(page)
  assert((await primaryKey()) === 'a', `key after taking b out ${await primaryKey()}`)
  await fieldRow(page, 'a').click()
  await designer(page).locator('[data-test="fields-pk"]').click()
  box = await confirmBox()
  assert((await box.textContent()).includes('drop the primary key'), `drop confirmation ${await box.textContent()}`)
  await box.locator('.el-button--primary').click()
  await successToast(page)
  assert((await primaryKey()) === '', `key after dropping it ${await primaryKey()}`)

  // Dropping one column asks for its exact name; several ask once.
  await fieldRow(page, 'd').click()
  await designer(page).locator('[data-test="fields-delete"]').click()
  box = await confirmBox()
  await box.locator('input').fill('D')
  await box.locator('.el-button--primary').click()
  await box.locator('.el-message-box__errormsg').waitFor({ timeout: 5000 })
  await box.locator('input').fill('d')
  await box.locator('.el-button--primary').click()
  await successToast(page)
  await fieldRow(page, 'b').click()
  await fieldRow(page, 'c').click({ modifiers: ['Control'] })
  await designer(page).locator('[data-test="fields-delete"]').click()
  await (await confirmBox()).locator('.el-button--primary').click()
  await successToast(page)
  let cols = await columnNames(page, id, db, 'dz_keys')
  assert(JSON.stringify(cols) === '["a"]', `columns after the drops ${cols}`)
  await page.waitForFunction(() => document.querySelectorAll('[data-test="fields-row"]').length === 1, null, { timeout: 10000 })
  await sql(page, id, db, `ALTER TABLE ${db}.dz_keys ADD COLUMN c INT`)

  // A trigger edit the server refuses: the old trigger is gone, and the list says so.
  await page.locator('#tab-triggers').click()
  await designer(page).locator('[data-test="trigger-edit-dz_keys_bi"]').click()
  const dialog = visibleDialog(page, 'trigger-dialog')
  const editor = dialog.locator('[data-test="trigger-body"] .monaco-editor')
  await editor.waitFor({ timeout: 20000 })
  await editor.click()
  await page.keyboard.press('Control+A')
  await page.keyboard.press('Delete')
  await page.keyboard.type('SET NEW.no_such_column = 1')
  await dialog.locator('[data-test="trigger-save"]').click()
  await (await confirmBox()).locator('.el-button--primary').click()
  const refused = await errorToast(page)
  assert(/create trigger failed/.test(refused) && /no_such_column/.test(refused), `trigger refusal ${refused}`)
  await dialog.locator('.el-dialog__headerbtn').click()
  await designer(page).locator('.el-table__empty-text', { hasText: 'No triggers' }).waitFor({ timeout: 10000 })
  const left = await sql(page, id, db, `SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '${db}'`)
  assert(String(left[0][0]) === '0', `triggers left ${JSON.stringify(left)}`)
  await shot(page, 'maria-trigger-refused')

  // On a production connection the change waits for its confirmation; a refusal sends nothing.
  const prod = await connection(page, { name: 'designer-maria-prod', environment: 'Production', ...peerConn })
  await openDesign(prod, 'c')
  await fieldRow(page, 'c').click()
  await designer(page).locator('input[data-test="fields-edit-comment"]').fill('checked')
  await designer(page).locator('[data-test="fields-save"]').click()
  box = await confirmBox()
  const text = await box.textContent()
  assert(text.includes('PRODUCTION') && text.includes('designer-maria-prod') && text.includes('Table: dz_keys') && text.includes('Field Name: c'), `production confirmation ${text}`)
  await shot(page, 'maria-production')
  await box.locator('.el-message-box__btns .el-button:not(.el-button--primary)').click()
  const comment = async () => (await sql(page, id, db, `SELECT COLUMN_COMMENT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '${db}' AND TABLE_NAME = 'dz_keys' AND COLUMN_NAME = 'c'`))[0][0]
  assert((await comment()) === '', `comment after the refused confirmation ${await comment()}`)
  await designer(page).locator('[data-test="fields-save"]').click()
  await (await confirmBox()).locator('.el-button--primary').click()
  await successToast(page)
  assert((await comment()) === 'checked', `comment after the confirmation ${await comment()}`)
  await sql(page, id, '', `DROP DATABASE ${db}`)
})
