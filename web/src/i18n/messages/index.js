import shell from './shell'
import connections from './connections'
import consoleTexts from './console'
import workbench from './workbench'
import browsers from './browsers'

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
