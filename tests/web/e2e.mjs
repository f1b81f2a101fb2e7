// End-to-end tests of the browser client against a running server:
//   node tests/web/e2e.mjs <base url> <artifacts dir>
// The cases live in cases/*.mjs, one file per area, loaded in name order: they
// run in that order on one fresh server, so the first ones see it before
// set-up. A failing case leaves a screenshot in the artifacts directory.
import { readdirSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { artifacts, assert, base, cases, chromium, findChromium } from './lib.mjs'

const casesDir = join(dirname(fileURLToPath(import.meta.url)), 'cases')
for (const f of readdirSync(casesDir).filter((n) => n.endsWith('.mjs')).sort()) {
  await import(pathToFileURL(join(casesDir, f)).href)
}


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
        // Nobody answers a save picker here: cases take the browser's own
        // download unless they put a picker of their own in its place.
        Object.defineProperty(window, 'showSaveFilePicker', { value: undefined, configurable: true, writable: true })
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
