// What the browser cases share: the browser, the server's address, helpers.
// Drives Chromium (never downloaded: /usr/bin/chromium, the first chromium on
// PATH, or $KORVANE_CHROMIUM). The cases run in order on one fresh server: the
// first ones see it before set-up. A failing case leaves a screenshot.
import { createRequire } from 'node:module'
import { existsSync, mkdirSync } from 'node:fs'
import { createServer } from 'node:http'
import { delimiter, dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

export const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..')
export const require = createRequire(join(root, 'web', 'package.json'))
const { chromium } = require('playwright-core')

export const base = process.argv[2]
export const artifacts = process.argv[3] || join(root, 'build', 'web-e2e')
mkdirSync(artifacts, { recursive: true })

export function findChromium() {
  if (process.env.KORVANE_CHROMIUM) return process.env.KORVANE_CHROMIUM
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(dir, name)
      if (dir && existsSync(p)) return p
    }
  }
  return '/usr/bin/chromium'
}

export const ADMIN = { username: 'admin', password: 'secret-pass' }
export const cases = []
export const test = (name, fn) => cases.push({ name, fn })

export function assert(cond, message) {
  if (!cond) throw new Error(message)
}

export async function waitPath(page, path) {
  await page.waitForURL((u) => new URL(u).pathname === path, { timeout: 10000 })
}

// The page's message toast (Element Plus renders one per message).
export async function toastText(page, kind) {
  const el = page.locator(`.el-message--${kind} .el-message__content`).last()
  await el.waitFor({ timeout: 10000 })
  return (await el.textContent()).trim()
}

export async function fill(page, testId, value) {
  // The component library puts the attribute on the input itself.
  await page.locator(`input[data-test="${testId}"], [data-test="${testId}"] input`).first().fill(value)
}

export async function login(page, user = ADMIN.username, pass = ADMIN.password) {
  await fill(page, 'login-username', user)
  await fill(page, 'login-password', pass)
  await page.locator('[data-test="login-submit"]').click()
}

export async function openUserMenuItem(page, testId) {
  await page.locator('[data-test="user-menu"]').click()
  await page.locator(`[data-test="${testId}"]:visible`).click()
}

export async function switchLanguage(page, lang) {
  await page.locator('[data-test="lang-switch"]').first().click()
  await page.locator(`[data-test="lang-${lang}"]:visible`).click()
}


// ---- console and workspace details ----

export async function sqliteConnections(page) {
  return page.evaluate(async () => {
    const r = await fetch('/api/v1/connections')
    const env = await r.json().catch(() => ({}))
    return r.status === 200 && Array.isArray(env.data) ? env.data.filter((c) => c.type === 'sqlite').map((c) => c.name) : []
  })
}

// ---- panels over the real peers ----

// A route of the server through the page's own session: the reply's data.
export async function api(page, method, path, body) {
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

export function peer(name) {
  const v = process.env[name]
  if (!v) {
    if (process.env.CI || process.env.KORVANE_TEST_REQUIRE_PEERS) throw new Error(`${name} is not set`)
    return null
  }
  const i = v.lastIndexOf(':')
  return { host: v.slice(0, i), port: Number(v.slice(i + 1)) }
}

export async function mysqlConnection(page, name) {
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
export async function openStoredTab(page, tab) {
  await page.evaluate((tab) => {
    localStorage.setItem('korvane-workspace-state-online', JSON.stringify({ tabs: [tab], activeTabId: tab.id, selectedDatabase: '', queryContext: {}, tabCounter: 1 }))
  }, tab)
  await page.goto(base + '/workspace')
  await page.locator('[data-test="workspace-page"]').waitFor()
}

export async function peerConnection(page, name, body) {
  const list = await api(page, 'GET', '/connections')
  const old = (list || []).find((c) => c.name === name)
  if (old) return old.id
  const c = await api(page, 'POST', '/connections', { name, network: 'online', ...body })
  await api(page, 'POST', `/connections/${c.id}/connect`)
  return c.id
}

// ---- runner ----

// ---- connection tree ----

export const peerAddr = (name) => {
  const v = process.env[name]
  if (!v) return null
  const i = v.lastIndexOf(':')
  return { host: v.slice(0, i), port: Number(v.slice(i + 1)) }
}

// Unlike api, answers the status instead of throwing.
export async function apiStatus(page, method, path, body) {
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

export { chromium, createServer, existsSync, mkdirSync, join }
