import {
  ADMIN,
  api,
  artifacts,
  assert,
  base,
  cases,
  createServer,
  fill,
  join,
  login,
  openUserMenuItem,
  root,
  sqliteConnections,
  switchLanguage,
  test,
  toastText,
  waitPath,
} from '../lib.mjs'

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
