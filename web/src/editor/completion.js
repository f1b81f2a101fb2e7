// Completion without the editor: what to offer at a cursor, given the text
// and the catalogue look-ups. The editor maps these items onto its own kinds.
import { t } from '../i18n'
import { editorKeywords, mongoSnippets, mysqlFunctions, mysqlStatements, redisCommands, redisSnippets } from './snippets'

export const RANK_LIMIT = 30
const collator = () => new Intl.Collator()

export function rankNames(names, partial) {
  const sorted = [...names].sort(collator().compare)
  const p = String(partial || '').toLowerCase()
  if (!p) return sorted.slice(0, RANK_LIMIT)
  const scored = []
  for (const name of sorted) {
    const n = name.toLowerCase()
    let score = 0
    if (n.startsWith(p)) score = 1000 - n.length
    else if (n.includes(p)) score = 500 - n.indexOf(p)
    else {
      let i = 0
      for (const ch of n) if (ch === p[i]) i++
      if (i === p.length) score = 100
    }
    if (score > 0) scored.push({ name, score })
  }
  const cmp = collator().compare
  scored.sort((a, b) => b.score - a.score || cmp(a.name, b.name))
  return scored.slice(0, RANK_LIMIT).map((x) => x.name)
}

const ID = '[A-Za-z0-9_$-]'
const TABLE_POS = new RegExp(`(?:^|[^A-Za-z0-9_])(?:from|join|update|into|table|describe|desc)\\s+(?:[\`"]?(${ID}+)[\`"]?\\.)?[\`"]?(${ID}*)$`, 'i')
const COLUMN_POS = new RegExp(`[\`"]?(${ID}+)[\`"]?\\.(${ID}*)$`)

export function matchTablePosition(textBefore) {
  const m = TABLE_POS.exec(textBefore)
  return m ? { qualifier: m[1] || '', partial: m[2] || '' } : null
}

export function matchColumnPosition(lineBefore) {
  const m = COLUMN_POS.exec(lineBefore)
  return m ? { qualifier: m[1], partial: m[2] || '' } : null
}

const NOT_ALIAS = new Set(
  'WHERE ON SET VALUES GROUP ORDER LIMIT HAVING UNION LEFT RIGHT INNER OUTER CROSS FULL JOIN SELECT AS USING'.split(' '),
)
const REF = /\b(?:FROM|JOIN|UPDATE|INTO)\s+(?:[`"]?([A-Za-z0-9_$-]+)[`"]?\.)?[`"]?([A-Za-z0-9_$-]+)[`"]?(?:\s+(?:AS\s+)?([A-Za-z_][A-Za-z0-9_]*))?/gi

// Tables the statement names, and every alias, lower-cased, mapped to its table.
export function statementTables(statement, database) {
  const aliases = new Map()
  const tables = []
  for (const m of String(statement || '').matchAll(REF)) {
    const ref = { database: m[1] || database, table: m[2] }
    if (NOT_ALIAS.has(ref.table.toUpperCase())) continue
    if (!tables.some((x) => x.table === ref.table && x.database === ref.database)) tables.push(ref)
    aliases.set(ref.table.toLowerCase(), ref)
    if (m[3] && !NOT_ALIAS.has(m[3].toUpperCase())) aliases.set(m[3].toLowerCase(), ref)
  }
  return { tables, aliases }
}

const four = (n) => String(n).padStart(4, '0')
const columnDetail = (c, table) =>
  [table, c.columnType || c.type, c.primaryKey || c.key === 'PRI' || c.isPrimaryKey ? 'PK' : '', c.comment].filter(Boolean).join(' · ')

// ctx: { mode, textBefore (up to 8 lines), lineBefore, word, statement, database, connectionId,
//        fetchTableNames(db), fetchColumns(db, table) }
export async function completionItems(ctx) {
  if (ctx.mode === 'redis') {
    const word = String(ctx.word || '').toUpperCase()
    return redisCommands
      .filter((c) => c.name.startsWith(word))
      .map((c) => {
        const snip = redisSnippets.find((s) => s.label.toUpperCase() === c.name)
        return snip
          ? { label: c.name, kind: 'snippet', insertText: snip.snippet, snippet: true, detail: c.usage }
          : { label: c.name, kind: 'function', insertText: c.usage, detail: c.usage }
      })
  }
  if (ctx.mode === 'mongo') {
    const word = String(ctx.word || '').toLowerCase()
    return mongoSnippets
      .filter((s) => s.label.toLowerCase().startsWith(word))
      .map((s) => ({ label: s.label, kind: 'snippet', insertText: s.snippet, snippet: true, detail: 'MongoDB' }))
  }
  const hasConn = ctx.connectionId != null
  if (hasConn) {
    const tablePos = matchTablePosition(ctx.textBefore || '')
    if (tablePos) {
      const db = tablePos.qualifier || ctx.database
      if (db) {
        try {
          const names = rankNames(await ctx.fetchTableNames(db), tablePos.partial)
          return names.map((name, i) => ({
            label: name,
            kind: 'class',
            insertText: name,
            detail: t('editor.tableInDb', { db }),
            sortText: `0_${four(i)}`,
            replace: tablePos.partial.length,
          }))
        } catch {
          return []
        }
      }
    }
    const colPos = ctx.database ? matchColumnPosition(ctx.lineBefore || '') : null
    if (colPos) {
      const { aliases } = statementTables(ctx.statement, ctx.database)
      const ref = aliases.get(colPos.qualifier.toLowerCase()) || { database: ctx.database, table: colPos.qualifier }
      try {
        const cols = await ctx.fetchColumns(ref.database, ref.table)
        if (cols.length) {
          return cols.map((c, i) => ({
            label: c.name,
            kind: 'field',
            insertText: c.name,
            detail: columnDetail(c, ''),
            sortText: `0_${four(i)}`,
            replace: colPos.partial.length,
          }))
        }
      } catch {
        try {
          const names = rankNames(await ctx.fetchTableNames(colPos.qualifier), colPos.partial)
          return names.map((name, i) => ({
            label: name,
            kind: 'class',
            insertText: name,
            detail: t('editor.tableInDb', { db: colPos.qualifier }),
            sortText: `0_${four(i)}`,
            replace: colPos.partial.length,
          }))
        } catch {
          return []
        }
      }
    }
  }
  const items = []
  if (hasConn && ctx.database) {
    const { tables } = statementTables(ctx.statement, ctx.database)
    const lists = await Promise.all(tables.slice(0, 5).map((r) => ctx.fetchColumns(r.database, r.table).catch(() => [])))
    lists.forEach((cols, i) => {
      const seen = new Set()
      for (const c of cols) {
        if (seen.has(c.name)) continue
        seen.add(c.name)
        items.push({ label: c.name, kind: 'field', insertText: c.name, detail: columnDetail(c, tables[i].table), sortText: `1_${c.name}` })
      }
    })
  }
  for (const k of editorKeywords) {
    const snip = mysqlStatements.find((s) => s.label === k)
    items.push(
      snip
        ? { label: k, kind: 'snippet', insertText: snip.snippet, snippet: true, detail: t('editor.snippet'), sortText: `2_${k}` }
        : { label: k, kind: 'keyword', insertText: k, detail: t('editor.keyword'), sortText: `2_${k}` },
    )
  }
  for (const f of mysqlFunctions) {
    if (['time-zone', 'union', 'union-all'].includes(f.id)) continue
    items.push({ label: f.label, kind: 'function', insertText: f.snippet, snippet: true, detail: t('editor.function'), sortText: `3_${f.label}` })
  }
  return items
}
