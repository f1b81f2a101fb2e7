import { beforeEach, describe, expect, it } from 'vitest'
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { getText, locale, reloadLocale, setLocale, t } from '../src/i18n'
import { messages, partTables } from '../src/i18n/messages'

const zh = messages['zh-CN']
const en = messages['en-US']
const placeholders = (text) => [...new Set([...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]))].sort()

describe('message tables', () => {
  it('hold the same keys in the same order in both languages', () => {
    expect(Object.keys(en)).toEqual(Object.keys(zh))
  })

  it('have no duplicate key across the part-tables', () => {
    const seen = new Map()
    for (const [part, rows] of Object.entries(partTables)) {
      for (const [key] of rows) {
        expect(seen.has(key), `${key} in ${part} and ${seen.get(key)}`).toBe(false)
        seen.set(key, part)
      }
    }
  })

  it('use the same placeholders in both languages and never an empty text', () => {
    for (const key of Object.keys(zh)) {
      expect(placeholders(en[key]), key).toEqual(placeholders(zh[key]))
      expect(zh[key].length, key).toBeGreaterThan(0)
      expect(en[key].length, key).toBeGreaterThan(0)
    }
  })

  it('name keys as family.camelCase', () => {
    for (const key of Object.keys(zh)) {
      expect(key, key).toMatch(/^[a-z][A-Za-z]*\.([A-Za-z0-9_]+\.)?[A-Za-z0-9_]+$/)
    }
  })

  it('write every English text in English and every Chinese text in Chinese', () => {
    const han = /[\u4e00-\u9fff]/
    // Names of languages are written in themselves in both tables.
    const sameInBoth = new Set(['lang.zh', 'lang.en', 'lang.shortZh', 'lang.shortEn'])
    for (const key of Object.keys(zh)) {
      if (sameInBoth.has(key)) continue
      expect(han.test(en[key]), `${key}: ${en[key]}`).toBe(false)
    }
  })
})

// Every t('…') in the client's sources must name a key of the tables.
function sourceFiles(dir) {
  const out = []
  for (const name of readdirSync(dir)) {
    const full = join(dir, name)
    if (statSync(full).isDirectory()) {
      if (name !== 'messages') out.push(...sourceFiles(full))
    } else if (/\.(js|vue)$/.test(name)) out.push(full)
  }
  return out
}

describe('keys used by the client', () => {
  it('all exist in the tables', () => {
    const src = join(__dirname, '..', 'src')
    const used = new Set()
    for (const file of sourceFiles(src)) {
      const text = readFileSync(file, 'utf8')
      for (const m of text.matchAll(/\bt\(\s*'([A-Za-z0-9_.]+)'/g)) used.add(m[1])
    }
    expect(used.size).toBeGreaterThan(20)
    const missing = [...used].filter((k) => !(k in zh))
    expect(missing).toEqual([])
  })

  it('include keys held in tables and maps', () => {
    // Any single-quoted 'family.name' literal of a known family is a key looked up later.
    const families = new Set(Object.keys(zh).map((k) => k.split('.')[0]))
    const src = join(__dirname, '..', 'src')
    const missing = []
    for (const file of sourceFiles(src)) {
      const text = readFileSync(file, 'utf8')
      for (const m of text.matchAll(/'([a-z][A-Za-z]*)\.([A-Za-z0-9_.]+)'/g)) {
        if (families.has(m[1]) && !(`${m[1]}.${m[2]}` in zh)) missing.push(`${m[1]}.${m[2]} in ${file}`)
      }
    }
    expect(missing).toEqual([])
  })
})

describe('getText', () => {
  beforeEach(() => {
    localStorage.clear()
    reloadLocale()
  })

  it('shows an unknown key as itself in both languages', () => {
    expect(getText('nope.missing', 'zh-CN')).toBe('nope.missing')
    expect(getText('nope.missing', 'en-US')).toBe('nope.missing')
  })

  it('fills placeholders and leaves absent ones as written', () => {
    expect(getText('tabs.queryNum', 'en-US', { n: 3 })).toBe('Query 3')
    expect(getText('tabs.queryNum', 'zh-CN', { n: 3 })).toBe('查询 3')
    expect(getText('tabs.queryNum', 'en-US', {})).toBe('Query {n}')
    expect(getText('tabs.queryNum', 'en-US', { n: undefined })).toBe('Query {n}')
    expect(getText('tabs.queryNum', 'en-US', { n: 0 })).toBe('Query 0')
    expect(getText('tabs.queryNum', 'en-US', { n: false })).toBe('Query false')
    expect(getText('tabs.queryNum', 'en-US', { n: null })).toBe('Query null')
    // Inherited names do not count as parameters.
    expect(getText('tabs.queryNum', 'en-US', Object.create({ n: 9 }))).toBe('Query {n}')
  })

  it('returns the text untouched without parameters', () => {
    expect(getText('transfer.sameNameChip', 'en-US')).toBe('${table} (same name)')
  })

  it('repeats and escapes nothing', () => {
    expect(getText('confirm.prodBody', 'en-US', { action: '<b>x</b>', connName: 'c', database: 'd' })).toBe(
      '⚠ PRODUCTION DATABASE\n\nYou are about to perform [<b>x</b>] on a production database.\n\nConnection: c\nDatabase: d',
    )
  })

  it('falls back to Chinese for an unknown language', () => {
    expect(getText('common.save', 'fr')).toBe(zh['common.save'])
  })
})

describe('language', () => {
  beforeEach(() => {
    localStorage.clear()
    reloadLocale()
  })

  it('defaults to Chinese and ignores stored junk', () => {
    expect(locale.value).toBe('zh-CN')
    expect(document.documentElement.lang).toBe('zh-CN')
    localStorage.setItem('korvane-locale', 'en')
    reloadLocale()
    expect(locale.value).toBe('zh-CN')
    localStorage.setItem('korvane-locale', 'en-US')
    reloadLocale()
    expect(locale.value).toBe('en-US')
  })

  it('switches text, document language and storage; refuses other values', () => {
    setLocale('fr')
    expect(locale.value).toBe('zh-CN')
    expect(localStorage.getItem('korvane-locale')).toBe(null)
    setLocale('en-US')
    expect(t('common.save')).toBe('Save')
    expect(document.documentElement.lang).toBe('en-US')
    expect(localStorage.getItem('korvane-locale')).toBe('en-US')
  })
})

describe('part-tables', () => {
  it('carry every family of the client in full', () => {
    const sizes = Object.fromEntries(Object.entries(partTables).map(([k, rows]) => [k, rows.length]))
    expect(sizes).toEqual({ shell: 185, connections: 380, console: 219, workbench: 233, browsers: 43 })
    const families = {}
    for (const key of Object.keys(zh)) {
      const fam = key.split('.')[0]
      families[fam] = (families[fam] || 0) + 1
    }
    expect(families).toMatchObject({ common: 59, confirm: 44, conn: 129, transfer: 110, activity: 70, grid: 58, fields: 60, redis: 29, mongo: 14 })
    expect(Object.keys(families)).toHaveLength(42)
  })

  it('word the texts the client relies on exactly', () => {
    expect(en['common.connectionNum']).toBe('Connection #{id}')
    expect(zh['common.connectionNum']).toBe('连接 #{id}')
    expect(en['tabs.copyTitle']).toBe('{title} (copy)')
    expect(en['importSql.failedAtStmt'].startsWith(' ')).toBe(true)
    expect(zh['confirm.prodBody']).toBe('⚠ 生产环境数据库\n\n您正在对生产数据库执行【{action}】操作。\n\n连接：{connName}\n数据库：{database}')
    expect(en['confirm.enterObjectPrompt']).toBe('{message}\n\nEnter the object name to confirm:')
    expect(en['conn.testSuccess']).toBe('Connected successfully ({duration}ms){extra}')
    expect(en['confirm.prodAction.applyStagedChanges']).toBe('Apply {count} Staged Change(s)')
  })
})
