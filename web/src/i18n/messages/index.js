import shell from './shell.js'
import connections from './connections.js'
import consoleTexts from './console.js'
import workbench from './workbench.js'
import browsers from './browsers.js'

// Each part-table is a list of [key, Chinese, English] rows, so both languages
// always have the same keys in the same order.
export const partTables = { shell, connections, console: consoleTexts, workbench, browsers }

function build() {
  const zh = {}
  const en = {}
  for (const rows of Object.values(partTables)) {
    for (const [key, zhText, enText] of rows) {
      zh[key] = zhText
      en[key] = enText
    }
  }
  return { 'zh-CN': zh, 'en-US': en }
}

export const messages = build()
