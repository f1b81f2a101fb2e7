// End-to-end tests of the browser client against a running server:
//   node tests/web/e2e.mjs <base url> <artifacts dir>
// Drives Chromium (never downloaded: /usr/bin/chromium, the first chromium on
// PATH, or $KORVANE_CHROMIUM). The cases run in order on one fresh server: the
// first ones see it before set-up. A failing case leaves a screenshot.
import { createRequire } from 'node:module'
import { existsSync, mkdirSync } from 'node:fs'
import { createServer } from 'node:http'
import { delimiter, dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..')
const require = createRequire(join(root, 'web', 'package.json'))
const { chromium } = require('playwright-core')

const base = process.argv[2]
const artifacts = process.argv[3] || join(root, 'build', 'web-e2e')
mkdirSync(artifacts, { recursive: true })

function findChromium() {
  if (process.env.KORVANE_CHROMIUM) return process.env.KORVANE_CHROMIUM
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(dir, name)
      if (dir && existsSync(p)) return p
    }
  }
  return '/usr/bin/chromium'
}

const ADMIN = { username: 'admin', password: 'secret-pass' }
const cases = []
const test = (name, fn) => cases.push({ name, fn })

function assert(cond, message) {
  if (!cond) throw new Error(message)
}

async function waitPath(page, path) {
  await page.waitForURL((u) => new URL(u).pathname === path, { timeout: 10000 })
}

// The page's message toast (Element Plus renders one per message).
async function toastText(page, kind) {
  const el = page.locator(`.el-message--${kind} .el-message__content`).last()
  await el.waitFor({ timeout: 10000 })
  return (await el.textContent()).trim()
}

async function fill(page, testId, value) {
  // The component library puts the attribute on the input itself.
  await page.locator(`input[data-test="${testId}"], [data-test="${testId}"] input`).first().fill(value)
}

async function login(page, user = ADMIN.username, pass = ADMIN.password) {
  await fill(page, 'login-username', user)
  await fill(page, 'login-password', pass)
  await page.locator('[data-test="login-submit"]').click()
}

async function openUserMenuItem(page, testId) {
  await page.locator('[data-test="user-menu"]').click()
  await page.locator(`[data-test="${testId}"]:visible`).click()
}

async function switchLanguage(page, lang) {
  await page.locator('[data-test="lang-switch"]').first().click()
  await page.locator(`[data-test="lang-${lang}"]:visible`).click()
}

// ---- before set-up ----

test('first visit shows the set-up page in Chinese', async ({ page }) => {
  await page.goto(base + '/')
  await waitPath(page, '/init')
  await page.locator('[data-test="init-page"]').waitFor()
  assert((await page.textContent('.auth-subtitle')).includes('创建管理员'), 'Chinese subtitle')
  assert((await page.getAttribute('html', 'lang')) === 'zh-CN', 'document language zh-CN')
  const title = await page.title()
  assert(title === 'Korvane', `title ${title}`)
})

test('before set-up every route leads to set-up', async ({ page }) => {
  for (const path of ['/login', '/workspace', '/some/where']) {
    await page.goto(base + path)
    await waitPath(page, '/init')
  }
})

test('set-up refuses bad input before sending anything', async ({ page }) => {
  const posts = []
  page.on('request', (r) => r.method() === 'POST' && posts.push(r.url()))
  await page.goto(base + '/init')
  await fill(page, 'init-username', 'a')
  await page.locator('[data-test="init-submit"]').click()
  assert((await toastText(page, 'warning')) === '用户名至少需要 2 个字符', 'user name warning')
  await fill(page, 'init-username', 'admin')
  await fill(page, 'init-password', '12345')
  await page.locator('[data-test="init-submit"]').click()
  assert((await toastText(page, 'warning')) === '密码至少需要 6 个字符', 'password warning')
  await fill(page, 'init-password', '123456')
  await fill(page, 'init-confirm', '1234567')
  await page.locator('[data-test="init-submit"]').click()
  assert((await toastText(page, 'warning')) === '两次输入的密码不一致', 'mismatch warning')
  assert(posts.length === 0, `sent ${posts.join(', ')}`)
})

test('set-up creates the administrator and leads to login', async ({ page }) => {
  const langs = []
  page.on('request', (r) => r.url().includes('/api/v1/auth/init') && langs.push(r.headers()['x-korvane-lang']))
  await page.goto(base + '/init')
  await fill(page, 'init-username', ADMIN.username)
  await fill(page, 'init-password', ADMIN.password)
  await fill(page, 'init-confirm', ADMIN.password)
  await page.locator('input[data-test="init-confirm"]').press('Enter')
  await waitPath(page, '/login')
  assert((await toastText(page, 'success')) === '管理员已创建，请登录', 'created toast')
  assert(langs[0] === 'zh-CN', `language header ${langs[0]}`)
})

// ---- after set-up ----

test('set-up page after set-up leads to login', async ({ page }) => {
  await page.goto(base + '/init')
  await waitPath(page, '/login')
})

test('guarded route while logged out leads to login', async ({ page }) => {
  await page.goto(base + '/workspace')
  await waitPath(page, '/login')
  await page.locator('[data-test="login-page"]').waitFor()
})

test('wrong password shows the server message', async ({ page }) => {
  await page.goto(base + '/login')
  await login(page, ADMIN.username, 'wrong-password')
  const text = await toastText(page, 'error')
  assert(text.length > 0 && !text.includes('.'), `error toast "${text}"`)
  assert(new URL(page.url()).pathname === '/login', 'stays on login')
})

test('login leads to the workspace and a reload keeps the session', async ({ page }) => {
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  await page.locator('[data-test="workspace-page"]').waitFor()
  assert((await page.textContent('[data-test="workspace-user"]')).includes(ADMIN.username), 'user name shown')
  await page.reload()
  await waitPath(page, '/workspace')
  await page.locator('[data-test="workspace-page"]').waitFor()
  // With a session the login and set-up pages lead on to the workspace.
  await page.goto(base + '/login')
  await waitPath(page, '/workspace')
  await page.goto(base + '/init')
  await waitPath(page, '/workspace')
})

test('Back keeps the page, and login still works after it', async ({ page }) => {
  await page.goto(base + '/login')
  await page.locator('[data-test="login-page"]').waitFor()
  await page.goBack()
  await page.goBack()
  await page.waitForTimeout(200)
  assert(new URL(page.url()).pathname === '/login', `after Back: ${page.url()}`)
  await login(page)
  await waitPath(page, '/workspace')
  await page.locator('[data-test="workspace-page"]').waitFor()
  const state = await page.evaluate(() => window.history.state)
  assert(state && state.current === '/workspace', `router state ${JSON.stringify(state)}`)
  // Back from the workspace never leaves the client.
  await page.goBack()
  await page.waitForTimeout(300)
  assert(new URL(page.url()).origin === new URL(base).origin, `left the page: ${page.url()}`)
  await page.reload()
  await page.locator('[data-test="workspace-page"]').waitFor()
})

test('Ctrl+S never reaches the browser', async ({ page }) => {
  await page.goto(base + '/login')
  await page.locator('[data-test="login-page"]').waitFor()
  const prevented = await page.evaluate(() => {
    const ev = new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true, cancelable: true })
    document.body.dispatchEvent(ev)
    const alt = new KeyboardEvent('keydown', { key: 's', ctrlKey: true, altKey: true, bubbles: true, cancelable: true })
    document.body.dispatchEvent(alt)
    return [ev.defaultPrevented, alt.defaultPrevented]
  })
  assert(prevented[0] === true && prevented[1] === false, `prevented ${prevented}`)
})

test('English: texts, document language, request header and server messages', async ({ page }) => {
  const langs = []
  page.on('request', (r) => r.url().includes('/api/v1/') && langs.push(r.headers()['x-korvane-lang']))
  await page.goto(base + '/login')
  await page.locator('[data-test="login-page"]').waitFor()
  await switchLanguage(page, 'en')
  await page.waitForFunction(() => document.documentElement.lang === 'en-US')
  assert((await page.textContent('.auth-subtitle')) === 'Sign in to manage your databases', 'English subtitle')
  assert((await page.textContent('[data-test="login-submit"]')).trim() === 'Sign In', 'English button')
  await page.reload()
  await page.locator('[data-test="login-page"]').waitFor()
  assert((await page.getAttribute('html', 'lang')) === 'en-US', 'language kept over a reload')
  langs.length = 0
  await login(page, ADMIN.username, 'wrong-password')
  const text = await toastText(page, 'error')
  assert(/^[\x20-\x7e]+$/.test(text), `English server message, got "${text}"`)
  assert(langs.length > 0 && langs.every((l) => l === 'en-US'), `headers ${langs}`)
  await login(page)
  await waitPath(page, '/workspace')
  assert((await page.textContent('[data-test="quick-open-btn"]')).includes('Quick Open'), 'English header')
  assert((await page.textContent('[data-test="status-connection"]')).trim() === 'Ready', 'English status bar')
  await switchLanguage(page, 'zh')
  await page.waitForFunction(() => document.documentElement.lang === 'zh-CN')
  assert((await page.textContent('[data-test="quick-open-btn"]')).includes('快速打开'), 'Chinese header')
})

test('panel mode and theme switch, and survive a reload', async ({ page }) => {
  const modes = []
  page.on('request', (r) => r.url().includes('/api/v1/') && modes.push(r.headers()['x-korvane-network']))
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  assert((await page.textContent('[data-test="panel-mode"]')).trim() === '在线', 'online by default')
  assert(modes.length > 0 && modes.every((m) => m === 'online'), `online headers ${modes}`)
  await page.locator('[data-test="panel-mode"]').click()
  await page.locator('[data-test="mode-offline"]:visible').click()
  await page.waitForFunction(() => localStorage.getItem('korvane-panel-mode') === 'offline')
  await page.waitForFunction(() => document.querySelector('[data-test="panel-mode"]').textContent.trim() === '离线')
  await page.locator('[data-test="theme-switch"]').click()
  await page.locator('[data-test="theme-dark"]:visible').click()
  await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark')
  // The component library's dark mode switches with ours.
  // (the fill behind tags and number-input arrows is the library's own)
  const fill = () => getComputedStyle(document.documentElement).getPropertyValue('--el-fill-color-light').trim()
  assert(await page.evaluate(() => document.documentElement.classList.contains('dark')), 'html.dark class')
  assert((await page.evaluate(fill)) === '#262727', `library fill ${await page.evaluate(fill)}`)
  modes.length = 0
  await page.reload()
  await page.locator('[data-test="workspace-page"]').waitFor()
  assert((await page.getAttribute('html', 'data-theme')) === 'dark', 'dark theme kept')
  assert((await page.getAttribute('html', 'class')).includes('dark'), 'library dark mode kept')
  assert((await page.textContent('[data-test="panel-mode"]')).trim() === '离线', 'offline kept')
  assert(modes.length > 0 && modes.every((m) => m === 'offline'), `offline headers ${modes}`)
})

test('a saved connection made in the connection dialog shows in the sidebar', async ({ page }) => {
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  const open = page.locator('[data-test="new-connection-empty"], [data-test="new-connection"]').first()
  await open.click()
  const dialog = page.locator('.el-dialog[data-test="connection-dialog"], [data-test="connection-dialog"]').first()
  await dialog.waitFor()
  await page.locator('[data-test="conn-save"]').click()
  assert((await toastText(page, 'warning')) === '请输入连接名称', 'name required')
  await page.locator('[data-test="conn-type"]').getByText('SQLite', { exact: true }).click()
  await fill(page, 'conn-name', 'dialog-sqlite')
  await fill(page, 'conn-sqlite-path', join(artifacts, 'dialog.db'))
  await page.locator('[data-test="conn-save"]').click()
  const saved = await toastText(page, 'success').catch(() => '')
  if (saved === '') {
    // Without the connections API the save fails with the server's message.
    const err = await toastText(page, 'error')
    console.log(`     (saving answered "${err}": sidebar not checked)`)
    return
  }
  assert(saved === '保存成功', `saved toast ${saved}`)
  const item = page.locator('[data-test="conn-item"]', { hasText: 'dialog-sqlite' })
  await item.waitFor()
  // The connection menu: a query tab on it, a duplicate, and deleting the duplicate.
  await item.click({ button: 'right' })
  await page.locator('[data-test="conn-menu-query"]').click()
  await page.locator('[data-test="query-panel"]').waitFor()
  await item.click({ button: 'right' })
  await page.locator('[data-test="conn-menu-duplicate"]').click()
  const copies = page.locator('[data-test="conn-item"]', { hasText: 'dialog-sqlite' })
  await page.waitForFunction(() => document.querySelectorAll('[data-test="conn-item"]').length >= 2)
  const count = await copies.count()
  assert(count === 2, `copies ${count}`)
  await copies.nth(1).click({ button: 'right' })
  await page.locator('[data-test="conn-menu-delete"]').click()
  await page.locator('.el-message-box__btns .el-button--primary').click()
  await page.waitForFunction(() => document.querySelectorAll('[data-test="conn-item"]').length === 1)
})

test('the query console runs SQL on a SQLite connection', async ({ page }) => {
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  const names = await page.evaluate(async () => {
    const r = await fetch('/api/v1/connections')
    const env = await r.json().catch(() => ({}))
    return r.status === 200 && Array.isArray(env.data) ? env.data.filter((c) => c.type === 'sqlite').map((c) => c.name) : []
  })
  if (!names.length) {
    console.log('     (no SQLite connection to run on: console not checked)')
    return
  }
  await page.locator('[data-test="open-sql-editor"]').click()
  await page.locator('[data-test="query-panel"]').waitFor()
  await page.locator('[data-test="conn-picker"]').click()
  await page.locator('.el-select-dropdown__item:visible', { hasText: names[0] }).first().click()
  const editor = page.locator('.monaco-editor').first()
  await editor.waitFor({ timeout: 20000 })
  await editor.click()
  await page.keyboard.type('select 1 as a; select 2 as b')
  await page.keyboard.press('Control+Enter')
  const tabs = page.locator('.query-result .el-tabs__item')
  await tabs.nth(1).waitFor({ timeout: 20000 }).catch(() => {})
  const err = await page.locator('[data-test="query-error"]').textContent().catch(() => '')
  assert(!err, `query error: ${err}`)
  const labels = (await tabs.allTextContents()).map((x) => x.trim())
  assert(JSON.stringify(labels) === JSON.stringify(['1. select 1 as a', '2. select 2 as b']), `result tabs ${labels}`)
  const cell = await page.locator('[data-test="result-cell"]:visible').first().textContent()
  assert(cell.trim() === '2', `last result cell ${cell}`)
  const footer = (await page.textContent('[data-test="footer-sql"]')).trim()
  assert(footer.includes('select 2 as b'), `last command ${footer}`)
})

test('workspace frame: tabs, quick open, status bar and activity history', async ({ page }) => {
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  await page.locator('[data-test="tabs-empty"]').waitFor()
  const version = (await page.textContent('[data-test="status-version"]')).trim()
  await page.waitForFunction(() => !document.querySelector('[data-test="status-version"]').textContent.includes('...'))
  assert(/^Korvane (v\d|dev)/.test((await page.textContent('[data-test="status-version"]')).trim()), `version ${version}`)
  // A query tab from the empty workspace, then a second from "+", then close one.
  await page.locator('[data-test="open-sql-editor"]').click()
  await page.locator('[data-test="tab-add"]').click()
  const titles = await page.locator('[data-test="tab"] .tab-title').allTextContents()
  assert(JSON.stringify(titles) === JSON.stringify(['查询 1', '查询 2']), `tabs ${titles}`)
  // Tabs survive a reload. Restoring waits for a non-empty connection list,
  // so a saved SQLite connection is made first (it is never connected).
  const created = await page.evaluate(async (path) => {
    const r = await fetch('/api/v1/connections', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: 'e2e-sqlite', type: 'sqlite', host: path, port: 0, username: '-', network: 'online' }),
    })
    return r.status
  }, join(artifacts, 'e2e.db'))
  if (created === 200) {
    await page.waitForTimeout(500)
    await page.reload()
    await page.locator('[data-test="conn-item"]', { hasText: 'e2e-sqlite' }).waitFor()
    await page.locator('[data-test="tab"]').first().waitFor()
    const again = await page.locator('[data-test="tab"] .tab-title').allTextContents()
    assert(JSON.stringify(again) === JSON.stringify(titles), `restored ${again}`)
  } else {
    console.log(`     (creating a connection answered ${created}: tab restore not checked)`)
  }
  // Ctrl+K toggles quick open; Ctrl+Shift+K does nothing.
  await page.keyboard.press('Control+k')
  const input = page.locator('[data-test="quick-open-input"]')
  await input.waitFor()
  await input.fill('查询 2')
  const rows = await page.locator('[data-test="quick-open-row"]').count()
  assert(rows === 1, `quick open rows ${rows}`)
  await input.press('Enter')
  await input.waitFor({ state: 'hidden' })
  const active = await page.textContent('[data-test="tab"].active .tab-title')
  assert(active === '查询 2', `active ${active}`)
  await page.keyboard.press('Control+Shift+k')
  await page.waitForTimeout(300)
  assert(!(await input.isVisible()), 'Ctrl+Shift+K opened quick open')
  await page.keyboard.press('Control+k')
  await input.waitFor()
  await page.keyboard.press('Control+k')
  await input.waitFor({ state: 'hidden' })
  // Context menu: close all.
  await page.locator('[data-test="tab"]').first().click({ button: 'right' })
  await page.locator('[data-test="tab-menu"] li', { hasText: '全部关闭' }).click()
  await page.locator('[data-test="tabs-empty"]').waitFor()
  // The activity drawer opens and lists this mode's entries (or none).
  await openUserMenuItem(page, 'menu-activity')
  await page.locator('[data-test="activity-search"]').waitFor()
})

test('change password refuses bad input and changes it', async ({ page }) => {
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  const posts = []
  page.on('request', (r) => r.url().includes('change-password') && posts.push(r.url()))
  await openUserMenuItem(page, 'menu-password')
  await fill(page, 'pw-current', ADMIN.password)
  await fill(page, 'pw-new', '12345')
  await fill(page, 'pw-confirm', '12345')
  await page.locator('[data-test="pw-save"]').click()
  assert((await toastText(page, 'warning')) === '新密码至少需要 6 个字符', 'short new password')
  assert(posts.length === 0, 'a request was sent for a short password')
  await fill(page, 'pw-current', 'not-the-password')
  await fill(page, 'pw-new', 'another-pass')
  await fill(page, 'pw-confirm', 'another-pass')
  await page.locator('[data-test="pw-save"]').click()
  assert((await toastText(page, 'error')).length > 0, 'wrong current password')
  await fill(page, 'pw-current', ADMIN.password)
  await page.locator('[data-test="pw-save"]').click()
  assert((await toastText(page, 'success')) === '密码已更新', 'password updated')
  ADMIN.password = 'another-pass'
})

test('logout leads to login and ends the session', async ({ page }) => {
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  await openUserMenuItem(page, 'logout')
  await waitPath(page, '/login')
  await page.goto(base + '/workspace')
  await waitPath(page, '/login')
  const me = await page.evaluate(async () => (await fetch('/api/v1/auth/me')).status)
  assert(me === 401, `me after logout: ${me}`)
})

test('no key shows on screen', async ({ page }) => {
  for (const lang of ['zh-CN', 'en-US']) {
    await page.goto(base + '/login')
    await page.evaluate((l) => localStorage.setItem('korvane-locale', l), lang)
    for (const path of ['/login', '/workspace']) {
      await page.goto(base + path)
      await page.locator('.auth-card, [data-test="workspace-page"]').first().waitFor()
      const text = await page.evaluate(() => document.body.innerText)
      const keys = text.match(/\b(common|auth|lang|header|sidebar|tabs|status)\.[a-z][A-Za-z]+\b/g)
      assert(!keys, `${lang} ${path} shows ${keys}`)
    }
  }
})

// ---- console and workspace details ----

async function sqliteConnections(page) {
  return page.evaluate(async () => {
    const r = await fetch('/api/v1/connections')
    const env = await r.json().catch(() => ({}))
    return r.status === 200 && Array.isArray(env.data) ? env.data.filter((c) => c.type === 'sqlite').map((c) => c.name) : []
  })
}

test('console toolbar keeps each label with its picker at 1280, 1440 and 1920', async ({ page }) => {
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  await page.locator('[data-test="open-sql-editor"]').click()
  await page.locator('[data-test="query-panel"]').waitFor()
  for (const lang of ['zh', 'en']) {
    if (lang === 'en') await switchLanguage(page, 'en')
    for (const width of [1280, 1440, 1920]) {
      await page.setViewportSize({ width, height: 900 })
      await page.waitForTimeout(200)
      const toolbar = page.locator('[data-test="query-toolbar"]')
      await toolbar.screenshot({ path: join(artifacts, `toolbar-${lang}-${width}.png`) })
      const layout = await toolbar.evaluate((bar) => {
        const box = (el) => el.getBoundingClientRect()
        const fields = [...bar.querySelectorAll('.field')].map((f) => {
          const label = box(f.querySelector('.label'))
          const picker = box(f.querySelector('.el-select, .el-input-number'))
          return { label, picker }
        })
        const buttons = [...bar.querySelectorAll('.el-button')].map(box)
        return {
          overflow: bar.scrollWidth - bar.clientWidth,
          right: box(bar).right,
          fields: fields.map(({ label, picker }) => ({
            sameRow: Math.abs(label.top + label.height / 2 - (picker.top + picker.height / 2)) < 4,
            before: label.right <= picker.left + 1,
          })),
          clipped: buttons.filter((b) => b.right > box(bar).right + 1).length,
        }
      })
      const where = `${lang} ${width}px`
      assert(layout.fields.length === 2, `${where}: fields ${layout.fields.length}`)
      assert(layout.fields.every((f) => f.sameRow && f.before), `${where}: labels apart from their pickers ${JSON.stringify(layout.fields)}`)
      assert(layout.overflow <= 1 && layout.clipped === 0, `${where}: toolbar overflows ${JSON.stringify(layout)}`)
    }
  }
})

test('a running statement shows its time until it is cancelled', async ({ page }) => {
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  const names = await sqliteConnections(page)
  assert(names.length > 0, 'a SQLite connection from the earlier cases')
  await page.locator('[data-test="open-sql-editor"]').click()
  await page.locator('[data-test="query-panel"]').waitFor()
  await page.locator('[data-test="conn-picker"]').click()
  await page.locator('.el-select-dropdown__item:visible', { hasText: names[0] }).first().click()
  const editor = page.locator('.monaco-editor').first()
  await editor.waitFor({ timeout: 20000 })
  await editor.click()
  // Never ends by itself: only the cancel stops it.
  await page.keyboard.type('with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c')
  await page.keyboard.press('Escape')
  await page.keyboard.press('Control+Enter')
  const running = page.locator('[data-test="query-running"]')
  await running.waitFor({ timeout: 10000 })
  const first = (await running.textContent()).trim()
  assert(/^正在执行… \d+\.\d s$/.test(first), `running text "${first}"`)
  await page.waitForTimeout(1500)
  const later = (await running.textContent()).trim()
  const secs = (t) => Number(/([\d.]+) s$/.exec(t)[1])
  assert(secs(later) >= secs(first) + 1, `time went from "${first}" to "${later}"`)
  await page.screenshot({ path: join(artifacts, 'console-running.png') })
  await page.locator('[data-test="cancel"]').click()
  await running.waitFor({ state: 'hidden', timeout: 10000 })
  const err = (await page.locator('[data-test="query-error"]').textContent()).trim()
  assert(err.includes('查询已取消'), `after cancel: "${err}"`)
})

test('default tab titles follow the language; the connection dialog and list show only what belongs', async ({ page }) => {
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  await page.evaluate(async () => {
    await fetch('/api/v1/connections', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: 'e2e-mysql', type: 'mysql', host: '127.0.0.1', port: 1, username: 'root', network: 'online' }),
    })
  })
  await page.reload()
  const row = page.locator('[data-test="conn-item"]', { hasText: 'e2e-mysql' })
  await row.waitFor()
  assert((await row.locator('[data-test="conn-type-tag"]').textContent()).trim() === 'My', 'MySQL type letter')
  await page.locator('[data-test="open-sql-editor"]').click()
  await page.locator('[data-test="tab-add"]').click()
  const titles = () => page.locator('[data-test="tab"] .tab-title').allTextContents()
  const zh = await titles()
  assert(zh.length >= 2 && zh.every((x) => /^查询 \d+$/.test(x)), `tabs ${zh}`)
  await switchLanguage(page, 'en')
  await page.waitForFunction(() => document.documentElement.lang === 'en-US')
  const en = await titles()
  assert(JSON.stringify(en) === JSON.stringify(zh.map((x) => x.replace('查询', 'Query'))), `tabs after the switch ${en}`)
  // Firestore's UID field starts empty, not with the host of the form before.
  await page.locator('[data-test="new-connection-empty"], [data-test="new-connection"]').first().click()
  await page.locator('[data-test="connection-dialog"]').first().waitFor()
  await page.locator('[data-test="conn-type"]').getByText('MongoDB', { exact: true }).click()
  await page.locator('.el-radio-button', { hasText: 'Firestore (MongoDB compatible)' }).click()
  const uid = page.locator('input[placeholder="9b2c4e1a-7d3f-4a58-b6e0-2f1d8c7a5e34"]')
  await uid.waitFor()
  assert((await uid.inputValue()) === '', `Firestore UID "${await uid.inputValue()}"`)
  await page.screenshot({ path: join(artifacts, 'dialog-firestore.png') })
})

// ---- other sites, content policy ----

// A page served from another loopback port (the same site, another origin)
// that posts to the API in the logged-in browser: refused before any handler.
test('a page on another port cannot write through the logged-in browser', async ({ page }) => {
  await page.goto(base + '/login')
  await login(page)
  await waitPath(page, '/workspace')
  const api = async () =>
    page.evaluate(async () => {
      const r = await fetch('/api/v1/connections')
      return (await r.json()).data.map((c) => c.name)
    })
  const before = await api()
  const target = base + '/api/v1/connections'
  const evil = createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html')
    res.end(`<!doctype html><body>
      <form id="f" method="POST" action="${base}/api/v1/auth/logout" enctype="text/plain"><input name="x" value="1"></form>
      <script>
        fetch(${JSON.stringify(target)}, { method: 'POST', mode: 'no-cors', credentials: 'include',
          headers: { 'Content-Type': 'text/plain' },
          body: JSON.stringify({ name: 'planted', type: 'sqlite', host: '/tmp/planted.db', username: '-' }) })
          .finally(() => { document.title = 'sent' })
      </script></body>`)
  })
  await new Promise((resolve) => evil.listen(0, '127.0.0.1', resolve))
  const other = `http://127.0.0.1:${evil.address().port}/`
  const refused = []
  page.on('response', (r) => r.url().startsWith(base + '/api/') && r.request().method() === 'POST' && refused.push(r.status()))
  try {
    await page.goto(other)
    await page.waitForFunction(() => document.title === 'sent')
    // The form navigates the page to the API: it shows the forbidden envelope.
    await page.locator('#f').evaluate((f) => f.submit())
    await page.waitForURL((u) => u.pathname === '/api/v1/auth/logout')
    const env = JSON.parse(await page.textContent('body'))
    assert(env.code === 10003, `form post answered ${JSON.stringify(env)}`)
  } finally {
    evil.close()
  }
  assert(refused.length === 2 && refused.every((s) => s === 403), `cross-site statuses ${refused}`)
  // Nothing was planted, the session still stands and the client still writes.
  await page.goto(base + '/workspace')
  await page.locator('[data-test="workspace-page"]').waitFor()
  const after = await api()
  assert(JSON.stringify(after) === JSON.stringify(before), `connections ${after}`)
  const status = await page.evaluate(async () => {
    const r = await fetch('/api/v1/query/favorites', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: 'e2e-same-origin', sql: 'select 1' }),
    })
    return r.status
  })
  assert(status === 200, `same-origin write ${status}`)
})

test('every screen works under the content policy: editor, its worker and font, dialogs, drawers', async ({ page }) => {
  const workers = []
  page.on('worker', (w) => workers.push(w.url()))
  await page.goto(base + '/login')
  const csp = await page.evaluate(async () => (await fetch('/')).headers.get('content-security-policy'))
  assert(/script-src 'self'/.test(csp) && /frame-ancestors 'none'/.test(csp), `policy ${csp}`)
  await login(page)
  await waitPath(page, '/workspace')
  await page.locator('[data-test="open-sql-editor"]').click()
  await page.locator('[data-test="query-panel"]').waitFor()
  const editor = page.locator('.monaco-editor').first()
  await editor.waitFor({ timeout: 20000 })
  await editor.click()
  await page.keyboard.type('select 1')
  await page.waitForFunction(() =>
    document.querySelector('.monaco-editor .view-lines').textContent.replace(/\u00a0/g, ' ').includes('select 1'),
  )
  await page.waitForTimeout(500)
  assert(workers.some((u) => u.startsWith(base + '/assets/')), `editor worker ${workers}`)
  const font = await page.evaluate(async () => {
    await document.fonts.ready
    return [...document.fonts].filter((f) => f.family.includes('codicon')).map((f) => f.status)
  })
  assert(font.length > 0 && font.every((s) => s === 'loaded'), `codicon font ${font}`)
  // Dialogs and drawers of the workspace.
  await page.locator('[data-test="new-connection-empty"], [data-test="new-connection"]').first().click()
  await page.locator('[data-test="connection-dialog"]').first().waitFor()
  await page.keyboard.press('Escape')
  await page.keyboard.press('Control+k')
  await page.locator('[data-test="quick-open-input"]').waitFor()
  await page.keyboard.press('Escape')
  await openUserMenuItem(page, 'menu-activity')
  await page.locator('[data-test="activity-search"]').waitFor()
  await page.keyboard.press('Escape')
  await openUserMenuItem(page, 'menu-password')
  await page.locator('input[data-test="pw-current"], [data-test="pw-current"] input').first().waitFor()
  await page.keyboard.press('Escape')
  await page.locator('[data-test="theme-switch"]').click()
  await page.locator('[data-test="theme-dark"]:visible').click()
  await page.waitForFunction(() => document.documentElement.classList.contains('dark'))
})

// ---- serving ----

test('the server answers client files, the start page and API misses', async () => {
  const get = (path, init) => fetch(base + path, { redirect: 'manual', ...init })
  const miss = await get('/api/v1/nothing', { headers: { 'X-Korvane-Lang': 'en-US' } })
  assert(miss.status === 404, `api miss ${miss.status}`)
  const env = await miss.json()
  assert(env.code === 10004 && env.message === 'not found' && !('data' in env), JSON.stringify(env))
  const patch = await get('/api/v1/connections', { method: 'PATCH' })
  assert(patch.status === 404 && (await patch.json()).code === 10004, 'PATCH on an API path')
  for (const path of ['/', '/workspace', '/api', '/API/v1/x', '/assets/missing.js', '/favicon.svg/']) {
    const r = await get(path)
    assert(r.status === 200, `${path}: ${r.status}`)
    assert((await r.text()).includes('<div id="app"></div>'), `${path} is the start page`)
  }
  const post = await get('/login', { method: 'POST' })
  assert(post.status === 200 && (await post.text()).includes('id="app"'), 'POST /login gets the start page')
  const icon = await get('/favicon.svg')
  assert(icon.headers.get('content-type').startsWith('image/svg+xml'), `favicon type ${icon.headers.get('content-type')}`)
  const idx = await get('/index.html')
  assert(idx.status === 301 && idx.headers.get('location') === './', `index.html: ${idx.status} ${idx.headers.get('location')}`)
  const dir = await get('/assets')
  assert(dir.status === 301 && dir.headers.get('location') === 'assets/', `assets: ${dir.status}`)
  const html = await (await get('/')).text()
  const script = /src="(\/assets\/index-[^"]+\.js)"/.exec(html)
  assert(script, 'entry script in the start page')
  const js = await get(script[1], { headers: { 'Accept-Encoding': 'gzip' } })
  assert(js.status === 200, `entry ${js.status}`)
  assert(js.headers.get('content-encoding') === 'gzip', `entry encoding ${js.headers.get('content-encoding')}`)
  assert(/immutable/.test(js.headers.get('cache-control') || ''), 'hashed asset cached')
  assert(js.headers.get('x-content-type-options') === 'nosniff', 'security headers on client files')
  assert(!js.headers.get('last-modified'), 'no Last-Modified')
})

// ---- panels over the real peers ----

// A route of the server through the page's own session: the reply's data.
async function api(page, method, path, body) {
  return page.evaluate(
    async ([method, path, body]) => {
      const r = await fetch('/api/v1' + path, {
        method,
        headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      })
      const env = await r.json().catch(() => ({}))
      if (r.status !== 200) throw new Error(`${method} ${path}: ${r.status} ${JSON.stringify(env)}`)
      return env.data
    },
    [method, path, body],
  )
}

function peer(name) {
  const v = process.env[name]
  if (!v) {
    if (process.env.CI || process.env.KORVANE_TEST_REQUIRE_PEERS) throw new Error(`${name} is not set`)
    return null
  }
  const i = v.lastIndexOf(':')
  return { host: v.slice(0, i), port: Number(v.slice(i + 1)) }
}

async function mysqlConnection(page, name) {
  const p = peer('KORVANE_TEST_MYSQL')
  if (!p) return null
  const list = await api(page, 'GET', '/connections')
  const old = (list || []).find((c) => c.name === name)
  if (old) return old.id
  const c = await api(page, 'POST', '/connections', {
    name,
    type: 'mysql',
    host: p.host,
    port: p.port,
    username: process.env.KORVANE_TEST_MYSQL_USER || 'root',
    password: process.env.KORVANE_TEST_MYSQL_PASSWORD || '',
    network: 'online',
  })
  await api(page, 'POST', `/connections/${c.id}/connect`)
  return c.id
}

// Opens a tab the way a restored workspace does: the stored tab list.
async function openStoredTab(page, tab) {
  await page.evaluate((tab) => {
    localStorage.setItem('korvane-workspace-state-online', JSON.stringify({ tabs: [tab], activeTabId: tab.id, selectedDatabase: '', queryContext: {}, tabCounter: 1 }))
  }, tab)
  await page.goto(base + '/workspace')
  await page.locator('[data-test="workspace-page"]').waitFor()
}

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

async function peerConnection(page, name, body) {
  const list = await api(page, 'GET', '/connections')
  const old = (list || []).find((c) => c.name === name)
  if (old) return old.id
  const c = await api(page, 'POST', '/connections', { name, network: 'online', ...body })
  await api(page, 'POST', `/connections/${c.id}/connect`)
  return c.id
}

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

// ---- runner ----

// ---- connection tree ----

const peerAddr = (name) => {
  const v = process.env[name]
  if (!v) return null
  const i = v.lastIndexOf(':')
  return { host: v.slice(0, i), port: Number(v.slice(i + 1)) }
}

// Unlike api, answers the status instead of throwing.
async function apiStatus(page, method, path, body) {
  return page.evaluate(
    async ([method, path, body]) => {
      const r = await fetch('/api/v1' + path, {
        method,
        headers: body ? { 'Content-Type': 'application/json' } : {},
        body: body ? JSON.stringify(body) : undefined,
      })
      const env = await r.json().catch(() => ({}))
      return { status: r.status, data: env.data, message: env.message }
    },
    [method, path, body],
  )
}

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
    // The table menu renames and drops through the server.
    const tableNames = async () => ((await apiStatus(page, 'GET', `/connections/${my}/databases/tree_e2e/tables`)).data.tables || []).map((x) => x.name)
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

async function main() {
  const browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  })
  let passed = 0
  let failed = 0
  try {
    // KORVANE_E2E_ONLY runs the cases whose name holds that text (by hand only).
    const only = process.env.KORVANE_E2E_ONLY
    for (const [i, c] of cases.entries()) {
      if (only && !c.name.includes(only) && !c.name.startsWith("set-up creates")) continue
      const context = await browser.newContext({ baseURL: base })
      // Every case doubles as a check of the content policy: a violation fails it.
      await context.addInitScript(() => {
        document.addEventListener('securitypolicyviolation', (e) =>
          console.error(`csp-violation ${e.violatedDirective} ${e.blockedURI}`),
        )
      })
      const violations = []
      context.on('console', (m) => {
        const text = m.text()
        if (text.startsWith('csp-violation') || text.includes('Content Security Policy')) violations.push(text)
      })
      const page = await context.newPage()
      const started = Date.now()
      try {
        await c.fn({ page, context })
        assert(violations.length === 0, `content policy violations: ${violations.join('; ')}`)
        passed++
        console.log(`ok   ${c.name} (${Date.now() - started} ms)`)
      } catch (err) {
        failed++
        const shot = join(artifacts, `${String(i + 1).padStart(2, '0')}-${c.name.replace(/\W+/g, '-')}.png`)
        await page.screenshot({ path: shot, fullPage: true }).catch(() => {})
        const why = String((err && err.message) || err).split('\n').slice(0, 4).join('\n     ')
        console.log(`FAIL ${c.name}: ${why}\n     screenshot: ${shot}`)
      } finally {
        await context.close()
      }
    }
  } finally {
    await browser.close()
  }
  console.log(`${passed} passed, ${failed} failed`)
  process.exitCode = failed ? 1 : 0
}

main().catch((err) => {
  console.log(`FAIL runner: ${err && err.stack}`)
  console.log(`0 passed, ${cases.length} failed`)
  process.exitCode = 1
})
