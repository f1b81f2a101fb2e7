// The database and table dialogs and the table list, driven through the
// tree's menus against MariaDB and SQLite; every change is checked on the server.
import { readFileSync, writeFileSync } from 'node:fs'
import { ADMIN, apiStatus, artifacts, assert, base, join, login, peerAddr, switchLanguage, test, toastText, waitPath } from '../lib.mjs'

const SRC = 'dlg_src'
const COPY = 'dlg_copy'
const NEW = 'dlg_new'
const shot = (page, name) => page.screenshot({ path: join(artifacts, `dialogs-${name}.png`) })
const treeRow = (page, kind, text) => page.locator(`[data-test="${kind}"]`, { hasText: text }).first()
const dialog = (page, name) => page.locator(`.el-dialog[data-test="${name}"]`)
// No message key shows instead of its text in the open dialog.
async function noKeys(page) {
  const text = await page.locator('.el-dialog:visible').last().innerText()
  const key = /\b(common|dbDialog|createTable|exportSql|importSql|viewDialog|tableList|ddl|confirm)\.[a-z][A-Za-z.]*/.exec(text)
  assert(!key, `a message key on screen: ${key && key[0]}`)
}

// A toast of the kind whose text matches (earlier toasts may still show).
async function toastMatching(page, kind, re) {
  const loc = page.locator(`.el-message--${kind} .el-message__content`)
  for (let i = 0; i < 100; i++) {
    const texts = await loc.allTextContents()
    const hit = texts.find((x) => re.test(x))
    if (hit) return hit
    await page.waitForTimeout(100)
  }
  throw new Error(`no ${kind} toast matching ${re}: ${JSON.stringify(await loc.allTextContents())}`)
}
const input = (page, testId) => page.locator(`input[data-test="${testId}"], [data-test="${testId}"] input, textarea[data-test="${testId}"], [data-test="${testId}"] textarea`).first()

async function sql(page, id, text, database) {
  const r = await apiStatus(page, 'POST', `/connections/${id}/query`, { sql: text, database })
  assert(r.status === 200, `${text.slice(0, 80)}: ${r.status} ${r.message}`)
  const results = (r.data && r.data.results) || []
  const last = results[results.length - 1] || {}
  assert(!last.error, `${text.slice(0, 80)}: ${JSON.stringify(last.error)}`)
  const res = last.result || last
  return res.rows || []
}

async function databases(page, id) {
  const r = await apiStatus(page, 'GET', `/connections/${id}/databases`)
  return (r.data || []).map((d) => (typeof d === 'string' ? d : d.name))
}

async function makeConnection(page, body) {
  const r = await apiStatus(page, 'POST', '/connections', { network: 'online', ...body })
  assert(r.status === 200 && r.data && r.data.id, `create ${body.name}: ${r.status} ${r.message}`)
  assert((await apiStatus(page, 'POST', `/connections/${r.data.id}/connect`)).status === 200, `connect ${body.name}`)
  return r.data.id
}

// Opens a menu entry on a tree row: `${kind}-menu-${id}`.
async function treeMenu(page, rowKind, text, menuKind, id) {
  await treeRow(page, rowKind, text).click({ button: 'right' })
  await page.locator(`[data-test="${menuKind}-menu-${id}"]`).click()
}

async function pick(page, selectTest, popper, option) {
  await page.locator(`[data-test="${selectTest}"]`).first().click()
  await page.locator(`.${popper} .el-select-dropdown__item`, { hasText: option }).first().click()
}

// Every base table's rows and checksum, by name.
async function tableSums(page, id, db) {
  const names = (await sql(page, id, `SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = '${db}' AND TABLE_TYPE = 'BASE TABLE' ORDER BY TABLE_NAME`)).map((r) => r[0])
  const out = {}
  for (const n of names) {
    const count = (await sql(page, id, `SELECT COUNT(*) FROM \`${db}\`.\`${n}\``))[0][0]
    const sum = (await sql(page, id, `CHECKSUM TABLE \`${db}\`.\`${n}\``))[0][1]
    out[n] = `${count}/${sum}`
  }
  return out
}

test('dialogs: database dialogs create, alter and drop a MariaDB database; SQL export and import copy one', async ({ page }) => {
  const mysql = peerAddr('KORVANE_TEST_MYSQL')
  if (!mysql) {
    assert(!process.env.KORVANE_TEST_REQUIRE_PEERS, 'the MariaDB peer is not set')
    console.log('     (MariaDB peer not set: dialogs not checked)')
    return
  }
  await page.setViewportSize({ width: 1440, height: 900 })
  await page.goto(base + '/login')
  await login(page, ADMIN.username, ADMIN.password)
  await waitPath(page, '/workspace')
  const my = await makeConnection(page, { name: 'dlg-maria', type: 'mysql', host: mysql.host, port: mysql.port, username: process.env.KORVANE_TEST_MYSQL_USER, password: process.env.KORVANE_TEST_MYSQL_PASSWORD })
  for (const d of [SRC, COPY, NEW]) await sql(page, my, `DROP DATABASE IF EXISTS ${d}`)
  await sql(page, my, `CREATE DATABASE ${SRC} CHARACTER SET utf8mb4`)
  for (const text of [
    `CREATE TABLE ${SRC}.items (id INT PRIMARY KEY AUTO_INCREMENT, name VARCHAR(40) NOT NULL, price DECIMAL(10,2), note TEXT, made DATETIME) COMMENT 'things on sale'`,
    `INSERT INTO ${SRC}.items (name, price, note, made) SELECT CONCAT('item ', seq), seq * 1.25, IF(seq % 7 = 0, NULL, CONCAT('it''s "', seq, '"\\n;')), '2026-01-02 03:04:05' FROM seq_1_to_2500`,
    `CREATE TABLE ${SRC}.audit (id INT PRIMARY KEY AUTO_INCREMENT, item_id INT, at TIMESTAMP DEFAULT CURRENT_TIMESTAMP)`,
    `CREATE TRIGGER ${SRC}.items_ai AFTER INSERT ON ${SRC}.items FOR EACH ROW INSERT INTO ${SRC}.audit (item_id) VALUES (NEW.id)`,
    `CREATE VIEW ${SRC}.cheap AS SELECT id, name FROM ${SRC}.items WHERE price < 10`,
  ]) await sql(page, my, text, SRC)

  await page.reload()
  await treeRow(page, 'conn-item', 'dlg-maria').click()
  await treeRow(page, 'tree-db', SRC).waitFor()

  // ---- create ----
  await treeMenu(page, 'conn-item', 'dlg-maria', 'conn', 'new-database')
  const db = dialog(page, 'database-dialog')
  await db.waitFor()
  await page.waitForFunction(() => !document.querySelector('.el-dialog[data-test="database-dialog"] .el-loading-mask'))
  const preview = () => db.locator('[data-test="db-preview"]').textContent()
  assert((await preview()) === 'CREATE DATABASE <database_name>\n  CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;', `empty preview ${await preview()}`)
  // A name the server would choke on is refused before any request.
  await input(page, 'db-name').fill('bad;name')
  await db.locator('[data-test="db-save"]').click()
  assert((await toastText(page, 'warning')).length > 0, 'invalid name warns')
  await input(page, 'db-name').fill(NEW)
  await pick(page, 'db-charset', 'db-charset-popper', 'latin1')
  assert((await preview()) === `CREATE DATABASE \`${NEW}\`\n  CHARACTER SET latin1 COLLATE latin1_swedish_ci;`, `latin1 preview ${await preview()}`)
  await shot(page, 'database-create')
  await db.locator('[data-test="db-save"]').click()
  await treeRow(page, 'tree-db', NEW).waitFor()
  let info = (await apiStatus(page, 'GET', `/connections/${my}/databases/${NEW}/info`)).data
  assert(info.charset === 'latin1' && info.collation === 'latin1_swedish_ci', `created ${JSON.stringify(info)}`)

  // ---- alter ----
  await treeMenu(page, 'tree-db', NEW, 'db', 'edit')
  const edit = dialog(page, 'database-dialog')
  await edit.waitFor()
  await page.waitForFunction(() => {
    const el = document.querySelector('.el-dialog[data-test="database-dialog"] [data-test="db-preview"]')
    return el && el.textContent.includes('latin1_swedish_ci') && !document.querySelector('.el-dialog[data-test="database-dialog"] .el-loading-mask')
  })
  assert(await input(page, 'db-name').isDisabled(), 'the name is fixed when editing')
  await pick(page, 'db-collation', 'db-collation-popper', 'latin1_bin')
  assert((await edit.locator('[data-test="db-preview"]').textContent()) === `ALTER DATABASE \`${NEW}\`\n  CHARACTER SET latin1 COLLATE latin1_bin;`, 'alter preview')
  await shot(page, 'database-edit')
  await edit.locator('[data-test="db-save"]').click()
  for (let i = 0; ; i++) {
    info = (await apiStatus(page, 'GET', `/connections/${my}/databases/${NEW}/info`)).data
    if (info.collation === 'latin1_bin') break
    assert(i < 50, `altered ${JSON.stringify(info)}`)
    await page.waitForTimeout(200)
  }

  // ---- drop (the tree's typed-name prompt) ----
  await treeMenu(page, 'tree-db', NEW, 'db', 'delete')
  await page.locator('.el-message-box input').fill(NEW)
  await page.locator('.el-message-box__btns .el-button--primary').click()
  await page.waitForFunction((name) => ![...document.querySelectorAll('[data-test="tree-db"]')].some((e) => e.textContent.trim() === name), NEW, { timeout: 10000 })
  assert(!(await databases(page, my)).includes(NEW), 'dropped on the server')

  // ---- export: a dump in flight shows its progress and can be cancelled ----
  await treeMenu(page, 'tree-db', SRC, 'db', 'export-sql')
  const exp = dialog(page, 'export-sql-dialog')
  await exp.waitFor()
  let release
  const held = new Promise((r) => (release = r))
  await page.route('**/export-sql', async (route) => {
    await held
    await route.continue().catch(() => {})
  })
  await exp.locator('[data-test="exp-run"]').click()
  await exp.locator('[data-test="exp-progress"]').waitFor()
  await page.waitForTimeout(1100)
  await shot(page, 'export-progress')
  assert(/0 B/.test(await exp.locator('[data-test="exp-progress"]').textContent()), 'progress names the bytes')
  await exp.locator('[data-test="exp-cancel"]').click()
  await exp.locator('[data-test="exp-progress"]').waitFor({ state: 'hidden' })
  release()
  await page.unroute('**/export-sql')
  assert(await exp.isVisible(), 'a cancelled export keeps the dialog')

  // ---- export for real ----
  const download = page.waitForEvent('download')
  await exp.locator('[data-test="exp-run"]').click()
  const file = await download
  const dumpPath = join(artifacts, 'dialogs-dump.sql')
  await file.saveAs(dumpPath)
  const dump = readFileSync(dumpPath, 'utf8')
  assert(/CREATE TABLE `items`/.test(dump) && /CREATE TABLE `audit`/.test(dump) && /INSERT INTO `items`/.test(dump), 'the dump holds both tables')
  assert(/TRIGGER/.test(dump) && /VIEW/.test(dump), 'the dump holds the trigger and the view')
  await exp.waitFor({ state: 'hidden' })

  // ---- a copy database through the dialog, the dump imported into it ----
  await treeMenu(page, 'conn-item', 'dlg-maria', 'conn', 'new-database')
  await dialog(page, 'database-dialog').waitFor()
  await page.waitForFunction(() => !document.querySelector('.el-dialog[data-test="database-dialog"] .el-loading-mask'))
  await input(page, 'db-name').fill(COPY)
  await page.locator('.el-dialog[data-test="database-dialog"] [data-test="db-save"]').click()
  await treeRow(page, 'tree-db', COPY).waitFor()
  await treeMenu(page, 'tree-db', COPY, 'db', 'import-sql')
  const imp = dialog(page, 'import-sql-dialog')
  await imp.waitFor()
  await imp.locator('input[data-test="imp-file"]').setInputFiles(dumpPath)
  await imp.locator('[data-test="imp-ready"]').waitFor()
  assert((await imp.locator('[data-test="imp-ready"]').textContent()).includes('dialogs-dump.sql'), 'the chosen file is named')
  await shot(page, 'import-file')
  // An import in flight shows its progress and can be cancelled; nothing reaches the server.
  let releaseImport
  const heldImport = new Promise((r) => (releaseImport = r))
  await page.route('**/import-sql', async (route) => {
    await heldImport
    await route.continue().catch(() => {})
  })
  await imp.locator('[data-test="imp-run"]').click()
  await imp.locator('[data-test="imp-progress"]').waitFor()
  await page.waitForTimeout(1100)
  await shot(page, 'import-progress')
  assert(/0:0[1-9]/.test(await imp.locator('[data-test="imp-progress"]').textContent()), 'the import shows its time')
  await imp.locator('[data-test="imp-cancel"]').click()
  await imp.locator('[data-test="imp-progress"]').waitFor({ state: 'hidden' })
  releaseImport()
  await page.unroute('**/import-sql')
  assert(!(await sql(page, my, `SHOW TABLES FROM ${COPY}`)).length, 'a cancelled import ran nothing')
  await imp.locator('[data-test="imp-run"]').click()
  const done = await toastMatching(page, 'success', /\d+\/\d+/)
  assert(done, 'import toast')
  await imp.waitFor({ state: 'hidden' })
  const want = await tableSums(page, my, SRC)
  const got = await tableSums(page, my, COPY)
  assert(JSON.stringify(got) === JSON.stringify(want) && Object.keys(want).length === 2, `copy ${JSON.stringify(got)} vs ${JSON.stringify(want)}`)
  const objects = await sql(page, my, `SELECT (SELECT COUNT(*) FROM information_schema.VIEWS WHERE TABLE_SCHEMA = '${COPY}'), (SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '${COPY}')`)
  assert(Number(objects[0][0]) === 1 && Number(objects[0][1]) === 1, `view and trigger copied: ${JSON.stringify(objects)}`)

  // ---- an import with failing statements: the report, the dialog stays ----
  await treeMenu(page, 'tree-db', COPY, 'db', 'import-sql')
  const bad = dialog(page, 'import-sql-dialog')
  await bad.waitFor()
  await input(page, 'imp-text').fill('INSERT INTO audit (item_id) VALUES (-1);\nINSERT INTO nowhere VALUES (1);\nSELEC broken;\nINSERT INTO audit (item_id) VALUES (-2);')
  await bad.locator('[data-test="imp-continue"]').click()
  await bad.locator('[data-test="imp-run"]').click()
  await bad.locator('[data-test="imp-report"]').waitFor()
  const lines = await bad.locator('[data-test="imp-report"] .report-line').allTextContents()
  assert(lines.length === 2 && lines[0].startsWith('#2:') && lines[1].startsWith('#3:'), `report ${JSON.stringify(lines)}`)
  await toastMatching(page, 'warning', /共 4 条，成功 2 条，失败 2 条/)
  await shot(page, 'import-report')
  assert(await bad.isVisible(), 'the dialog stays open')
  const negatives = await sql(page, my, `SELECT COUNT(*) FROM ${COPY}.audit WHERE item_id < 0`)
  assert(Number(negatives[0][0]) === 2, `the good statements ran: ${JSON.stringify(negatives)}`)
  // Without continue-on-error the first failure stops it and is named.
  await bad.locator('[data-test="imp-continue"]').click()
  await bad.locator('[data-test="imp-run"]').click()
  // The failing statement and how many ran before it.
  await toastMatching(page, 'error', /在第 2 条语句失败，已成功执行 1 条/)
  // A cancelled import stops on the server too: the statement after a slow one never runs.
  await input(page, 'imp-text').fill('DO SLEEP(3);\nINSERT INTO audit (item_id) VALUES (-9);')
  await bad.locator('[data-test="imp-run"]').click()
  await bad.locator('[data-test="imp-progress"]').waitFor()
  await page.waitForTimeout(800)
  await bad.locator('[data-test="imp-cancel"]').click()
  await bad.locator('[data-test="imp-progress"]').waitFor({ state: 'hidden' })
  await page.waitForTimeout(3500)
  const after = await sql(page, my, `SELECT COUNT(*) FROM ${COPY}.audit WHERE item_id = -9`)
  assert(Number(after[0][0]) === 0, 'the statement after the cancel did not run')
  await page.keyboard.press('Escape')

  for (const d of [COPY]) await sql(page, my, `DROP DATABASE IF EXISTS ${d}`)
})

test('dialogs: create-table, view and DDL dialogs and the table list on MariaDB; the table list on SQLite', async ({ page }) => {
  const mysql = peerAddr('KORVANE_TEST_MYSQL')
  if (!mysql) {
    assert(!process.env.KORVANE_TEST_REQUIRE_PEERS, 'the MariaDB peer is not set')
    console.log('     (MariaDB peer not set: dialogs not checked)')
    return
  }
  await page.setViewportSize({ width: 1440, height: 900 })
  await page.goto(base + '/login')
  await login(page, ADMIN.username, ADMIN.password)
  await waitPath(page, '/workspace')
  const list = (await apiStatus(page, 'GET', '/connections')).data || []
  const found = list.find((c) => c.name === 'dlg-maria')
  const my = found
    ? found.id
    : await makeConnection(page, { name: 'dlg-maria', type: 'mysql', host: mysql.host, port: mysql.port, username: process.env.KORVANE_TEST_MYSQL_USER, password: process.env.KORVANE_TEST_MYSQL_PASSWORD })
  await apiStatus(page, 'POST', `/connections/${my}/connect`)
  const tl = 'dlg_tables'
  await sql(page, my, `DROP DATABASE IF EXISTS ${tl}`)
  await sql(page, my, `CREATE DATABASE ${tl}`)
  for (let i = 0; i < 60; i++) await sql(page, my, `CREATE TABLE ${tl}.t${String(i).padStart(2, '0')} (id INT PRIMARY KEY) COMMENT '${i % 10 === 3 ? 'special' : ''}'`)
  await page.reload()
  await treeRow(page, 'conn-item', 'dlg-maria').click()
  await treeRow(page, 'tree-db', tl).waitFor()

  // ---- create table ----
  await treeMenu(page, 'tree-db', tl, 'db', 'new-table')
  const ct = dialog(page, 'create-table-dialog')
  await ct.waitFor()
  await ct.locator('[data-test="ct-create"]').click()
  assert((await toastText(page, 'warning')).length > 0, 'a nameless table warns')
  await input(page, 'ct-name').fill('people')
  await ct.locator('[data-test="ct-add-col"]').click()
  await ct.locator('[data-test="ct-add-col"]').click()
  const rows = ct.locator('[data-test="ct-col"]')
  await rows.nth(1).locator('input[placeholder="col_name"]').fill('nick')
  await rows.nth(1).locator('input[data-test="ct-col-default"]').fill('null')
  await rows.nth(2).locator('input[placeholder="col_name"]').fill('born')
  await rows.nth(2).locator('[data-test="ct-col-type"]').click()
  await page.keyboard.type('timestamp')
  await page.keyboard.press('Enter')
  await rows.nth(2).locator('input[data-test="ct-col-length"]').fill('3')
  await rows.nth(2).locator('input[data-test="ct-col-default"]').fill('current_timestamp(3)')
  await ct.locator('[data-test="ct-preview-btn"]').click()
  await ct.locator('[data-test="ct-preview"]').waitFor()
  const ddlPreview = await ct.locator('[data-test="ct-preview"]').textContent()
  assert(/CREATE TABLE/.test(ddlPreview) && /`nick` varchar\(255\)/i.test(ddlPreview) && /current_timestamp\(3\)/i.test(ddlPreview), `preview ${ddlPreview}`)
  await shot(page, 'create-table')
  assert(!(await sql(page, my, `SHOW TABLES FROM ${tl} LIKE 'people'`)).length, 'the preview runs nothing')
  await ct.locator('[data-test="ct-create"]').click()
  await ct.waitFor({ state: 'hidden' })
  const cols = await sql(page, my, `SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_KEY, EXTRA, COLUMN_DEFAULT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '${tl}' AND TABLE_NAME = 'people' ORDER BY ORDINAL_POSITION`)
  const seen = cols.map((c) => c.slice(0, 5).join(' '))
  assert(JSON.stringify(seen) === JSON.stringify(['id bigint(20) unsigned NO PRI auto_increment', 'nick varchar(255) YES  ', 'born timestamp(3) YES  ']), `columns ${JSON.stringify(cols)}`)
  assert(/current_timestamp/i.test(String(cols[2][5])), `born default ${cols[2][5]}`)

  // ---- view: new, then edit, then its DDL ----
  await treeMenu(page, 'tree-db', tl, 'db', 'new-view')
  const vd = dialog(page, 'view-dialog')
  await vd.waitFor()
  await input(page, 'view-name').fill('v_people')
  await vd.locator('.monaco-editor').first().waitFor()
  await vd.locator('.monaco-editor').first().click()
  await page.keyboard.press('Control+End')
  await page.keyboard.type('people')
  // Escape would close the dialog: a click on the name field closes the editor's suggestions.
  await input(page, 'view-name').click()
  assert((await vd.locator('[data-test="view-saved-as"]').textContent()).includes('CREATE VIEW v_people AS SELECT'), 'saved-as hint')
  await shot(page, 'view-new')
  await vd.locator('[data-test="view-save"]').click()
  await vd.waitFor({ state: 'hidden' })
  const views = (await apiStatus(page, 'GET', `/connections/${my}/databases/${tl}/tables`)).data.views || []
  assert(views.some((v) => v.name === 'v_people'), `views ${JSON.stringify(views)}`)
  // Expanding the database opens its table list too.
  await treeRow(page, 'tree-db', tl).click()
  // 61 tables push the views folder out of sight: fold them.
  await treeRow(page, 'tree-tables-folder', '').click()
  await treeRow(page, 'tree-views-folder', '').click()
  await treeMenu(page, 'tree-view', 'v_people', 'view', 'edit')
  const ve = dialog(page, 'view-dialog')
  await ve.waitFor()
  await page.waitForFunction(() => /people/.test((document.querySelector('.el-dialog[data-test="view-dialog"] [data-test="view-saved-as"]') || {}).textContent || ''))
  assert(await input(page, 'view-name').isDisabled(), 'a view name is fixed when editing')
  await page.keyboard.press('Escape')
  await ve.waitFor({ state: 'hidden' })
  await treeMenu(page, 'tree-view', 'v_people', 'view', 'ddl')
  await page.locator('[data-test="ddl-text"]').first().waitFor()
  assert(/VIEW/.test(await input(page, 'ddl-text').inputValue()), 'view DDL')
  await shot(page, 'ddl-view')
  await page.keyboard.press('Escape')

  // ---- table list: modes, search, favourites, open ----
  const panel = page.locator('[data-test="table-list"]:visible')
  await panel.waitFor()
  await panel.locator('[data-test="tl-row"]').first().waitFor()
  assert((await panel.locator('[data-test="tl-mode"]').count()) === 1, 'a database with views has the mode switch')
  const rendered = await panel.locator('[data-test="tl-row"]').count()
  assert(rendered > 5 && rendered < 61, `a virtual list renders a window of the 61 tables, not all: ${rendered}`)
  await panel.locator('input[data-test="tl-search"]').fill('SPECIAL')
  await panel.locator('[data-test="tl-row"][data-name="t00"]').waitFor({ state: 'detached' })
  const special = await panel.locator('[data-test="tl-row"]').evaluateAll((els) => els.map((e) => e.dataset.name))
  assert(JSON.stringify(special) === JSON.stringify(['t03', 't13', 't23', 't33', 't43', 't53']), `search by comment ${special}`)
  await panel.locator('input[data-test="tl-search"]').fill('nothing-like-it')
  await panel.locator('[data-test="tl-empty"]').waitFor()
  await panel.locator('input[data-test="tl-search"]').fill('')
  await panel.locator('[data-test="tl-row"][data-name="t00"]').waitFor()
  // A favourite goes first.
  await panel.locator('[data-test="tl-row"][data-name="t07"] [data-test="tl-star"]').click()
  for (let i = 0; (await panel.locator('[data-test="tl-row"]').first().getAttribute('data-name')) !== 't07'; i++) {
    assert(i < 50, 'a starred table goes first')
    await page.waitForTimeout(100)
  }
  await panel.locator('[data-test="tl-mode-views"]').click()
  await panel.locator('[data-test="tl-row"][data-name="v_people"]').waitFor()
  assert(/el-button--primary/.test(await panel.locator('[data-test="tl-mode-views"]').getAttribute('class')), 'the views mode shows as chosen')
  assert((await panel.locator('[data-test="tl-design"]').count()) === 0, 'views have no design button')
  await shot(page, 'table-list-views')
  await panel.locator('[data-test="tl-mode-tables"]').click()
  await panel.locator('[data-test="tl-row"][data-name="people"]').waitFor()
  await shot(page, 'table-list-tables')
  // The table menu in the list: its DDL.
  await panel.locator('[data-test="tl-row"][data-name="people"]').click({ button: 'right' })
  await page.locator('[data-test="table-menu-ddl"]').click()
  await page.locator('[data-test="ddl-text"]').first().waitFor()
  assert(/CREATE TABLE `people`/.test(await input(page, 'ddl-text').inputValue()), 'table DDL')
  await page.keyboard.press('Escape')
  // The list's table menu renames through the server and the list follows.
  await panel.locator('input[data-test="tl-search"]').fill('t59')
  await panel.locator('[data-test="tl-row"][data-name="t00"]').waitFor({ state: 'detached' })
  await panel.locator('[data-test="tl-row"][data-name="t59"]').click({ button: 'right' })
  await page.locator('[data-test="table-menu-rename"]').click()
  await page.locator('.el-message-box input').fill('t59_renamed')
  await page.locator('.el-message-box__btns .el-button--primary').click()
  await panel.locator('[data-test="tl-row"][data-name="t59_renamed"]').waitFor()
  assert((await sql(page, my, `SHOW TABLES FROM ${tl} LIKE 't59%'`)).map((r) => r[0]).join() === 't59_renamed', 'renamed on the server')
  assert(await panel.locator('[data-test="tl-open"]').isDisabled(), 'the renamed row is no longer the selection')
  await panel.locator('input[data-test="tl-search"]').fill('')
  await panel.locator('[data-test="tl-row"][data-name="people"]').waitFor()
  await panel.locator('[data-test="tl-row"][data-name="people"]').dblclick()
  await page.locator('[data-test="tab"].active', { hasText: 'people' }).waitFor()

  // ---- SQLite: no views, no mode switch ----
  const file = join(artifacts, 'dialogs.db')
  writeFileSync(file, '')
  const lite = await makeConnection(page, { name: 'dlg-sqlite', type: 'sqlite', host: file, port: 0, username: '-' })
  await sql(page, lite, 'CREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, body TEXT)')
  await sql(page, lite, 'CREATE TABLE IF NOT EXISTS tags (id INTEGER PRIMARY KEY)')
  await page.reload()
  await treeRow(page, 'conn-item', 'dlg-sqlite').click()
  await treeRow(page, 'tree-db', 'main').click()
  const litePanel = page.locator('[data-test="table-list"]:visible')
  await litePanel.locator('[data-test="tl-row"][data-name="tags"]').waitFor()
  assert((await litePanel.locator('[data-test="tl-mode"]').count()) === 0, 'no mode switch without views')
  await litePanel.locator('input[data-test="tl-search"]').fill('not')
  await litePanel.locator('[data-test="tl-row"][data-name="tags"]').waitFor({ state: 'detached' })
  assert((await litePanel.locator('[data-test="tl-row"]').count()) === 1, 'the search keeps notes only')
  await shot(page, 'table-list-sqlite')

  await sql(page, my, `DROP DATABASE IF EXISTS ${tl}`)
})

test('dialogs: a Production connection asks before a dialog changes anything', async ({ page }) => {
  const mysql = peerAddr('KORVANE_TEST_MYSQL')
  if (!mysql) {
    assert(!process.env.KORVANE_TEST_REQUIRE_PEERS, 'the MariaDB peer is not set')
    return
  }
  await page.setViewportSize({ width: 1440, height: 900 })
  await page.goto(base + '/login')
  await login(page, ADMIN.username, ADMIN.password)
  await waitPath(page, '/workspace')
  const prod = await makeConnection(page, { name: 'dlg-prod', type: 'mysql', environment: 'Production', host: mysql.host, port: mysql.port, username: process.env.KORVANE_TEST_MYSQL_USER, password: process.env.KORVANE_TEST_MYSQL_PASSWORD })
  await sql(page, prod, 'DROP DATABASE IF EXISTS dlg_prod_new')
  await page.reload()
  await treeRow(page, 'conn-item', 'dlg-prod').click()
  await treeMenu(page, 'conn-item', 'dlg-prod', 'conn', 'new-database')
  await dialog(page, 'database-dialog').waitFor()
  await page.waitForFunction(() => !document.querySelector('.el-dialog[data-test="database-dialog"] .el-loading-mask'))
  await input(page, 'db-name').fill('dlg_prod_new')
  await page.locator('.el-dialog[data-test="database-dialog"] [data-test="db-save"]').click()
  const box = page.locator('.el-message-box')
  await box.waitFor()
  const body = await box.textContent()
  assert(body.includes('dlg-prod') && body.includes('dlg_prod_new') && body.includes('utf8mb4'), `confirmation ${body}`)
  // The box fades in over the dialog: let it settle for the screenshot.
  await page.waitForTimeout(400)
  await shot(page, 'production-confirm')
  await box.locator('.el-message-box__btns .el-button:not(.el-button--primary)').click()
  await page.waitForTimeout(500)
  assert(!(await databases(page, prod)).includes('dlg_prod_new'), 'a refused confirmation creates nothing')
  await page.locator('.el-dialog[data-test="database-dialog"] [data-test="db-save"]').click()
  await box.waitFor()
  await box.locator('.el-message-box__btns .el-button--primary').click()
  await treeRow(page, 'tree-db', 'dlg_prod_new').waitFor()
  assert((await databases(page, prod)).includes('dlg_prod_new'), 'a confirmed change runs')

  // The dialogs in English, for the look of their longer labels.
  await switchLanguage(page, 'en')
  await treeMenu(page, 'tree-db', 'dlg_prod_new', 'db', 'edit')
  await page.waitForFunction(() => {
    const el = document.querySelector('.el-dialog[data-test="database-dialog"] [data-test="db-preview"]')
    return el && el.textContent.startsWith('ALTER') && !document.querySelector('.el-dialog[data-test="database-dialog"] .el-loading-mask')
  })
  await shot(page, 'database-edit-en')
  await noKeys(page)
  await page.keyboard.press('Escape')
  await treeMenu(page, 'tree-db', 'dlg_prod_new', 'db', 'export-sql')
  await dialog(page, 'export-sql-dialog').waitFor()
  await page.waitForTimeout(300)
  await shot(page, 'export-en')
  await noKeys(page)
  await page.keyboard.press('Escape')
  await treeMenu(page, 'tree-db', 'dlg_prod_new', 'db', 'import-sql')
  await dialog(page, 'import-sql-dialog').waitFor()
  await page.waitForTimeout(300)
  await shot(page, 'import-en')
  await noKeys(page)
  await page.keyboard.press('Escape')
  await sql(page, prod, 'DROP DATABASE IF EXISTS dlg_prod_new')
})
