// The query console's plain rules: run ids, the EXPLAIN statement, Redis
// replies as tables, export names, result tab labels, plan rows.
import { statementTexts, stripSqlComments } from '../sql/text'

export const RESULT_PAGE_SIZE = 200
export const EDITOR_HEIGHT_KEY = 'korvane-query-editor-height'
export const DEFAULT_EDITOR_HEIGHT = 200

export function newQueryId(now = Date.now()) {
  return `q_${now}_${Math.random().toString(36).slice(2, 8).padEnd(6, '0')}`
}

export function consoleMode(conn) {
  const type = conn && conn.type
  return type === 'redis' ? 'redis' : type === 'mongodb' ? 'mongo' : 'sql'
}

export function parseEditorHeight(raw) {
  const n = Number(raw)
  return raw != null && raw !== '' && Number.isFinite(n) && n >= 80 ? n : DEFAULT_EDITOR_HEIGHT
}

export function explainStatement(text) {
  const first = statementTexts(text)[0]
  if (!first) return null
  const stmt = first.trim().replace(/;$/, '')
  const upper = stripSqlComments(stmt).trim().toUpperCase()
  if (upper.startsWith('EXPLAIN')) return stmt
  if (/^(SELECT|WITH|INSERT|UPDATE|DELETE|REPLACE)\b/.test(upper)) return `EXPLAIN ${stmt}`
  return null
}

const NIL = '(nil)'
const show = (v) => (v == null ? NIL : v)

function isPairList(list) {
  return list.length > 0 && list.every((x) => Array.isArray(x) && x.length === 2)
}

// One Redis console reply as a select result.
export function redisReplyToResult(reply) {
  let columns
  let rows
  if (reply == null) {
    columns = ['result']
    rows = [[NIL]]
  } else if (Array.isArray(reply)) {
    if (reply.length === 0) {
      columns = ['result']
      rows = []
    } else if (isPairList(reply)) {
      columns = ['field', 'value']
      rows = reply.map(([f, v]) => [show(f), show(v)])
    } else {
      columns = ['value']
      rows = reply.map((v) => [show(v)])
    }
  } else if (typeof reply === 'object') {
    columns = ['field', 'value']
    rows = Object.entries(reply).map(([f, v]) => [f, show(v)])
  } else {
    columns = ['result']
    rows = [[reply]]
  }
  return { columns, rows, rowCount: rows.length, truncated: false }
}

export function exportBaseName(index, many) {
  return many && index > 0 ? `query-result-stmt${index}` : 'query-result'
}

export function resultTabLabel(item) {
  const sql = String(item.sql || '').trim()
  const short = sql.replace(/\s+/g, ' ').slice(0, 32)
  return `${item.index}. ${short}${sql.length > 32 ? '…' : ''}`
}

// The table named by the first FROM of a statement, for copied INSERTs.
export function firstFromTable(sql) {
  const m = /\bFROM\s+(?:[`"]?[^`"\s.,;()]+[`"]?\.)?[`"]?([^`"\s.,;()]+)[`"]?/i.exec(String(sql || ''))
  return m ? m[1] : 'table_name'
}

export function sqlFileName(title) {
  const base = String(title || '').replace(/[^A-Za-z0-9_.-]+/g, '_')
  return `${base || 'query'}.sql`
}

const MONGO_DROP = /(\.drop\s*\(|dropDatabase\s*\()/i
const MONGO_WRITE = /\.(insertOne|insertMany|updateOne|updateMany|deleteOne|deleteMany|drop)\s*\(|\b(dropDatabase|createCollection)\s*\(/i
export const mongoDropsData = (text) => MONGO_DROP.test(String(text || ''))
export const mongoWrites = (text) => MONGO_WRITE.test(String(text || ''))

export function isPlanResult(result) {
  const cols = (result && result.columns ? result.columns : []).map((c) => String(c).toLowerCase())
  return ['select_type', 'type', 'table'].every((c) => cols.includes(c))
}

export function planRows(result) {
  const cols = result.columns.map((c) => String(c).toLowerCase())
  const at = (row, name) => {
    const i = cols.indexOf(name.toLowerCase())
    return i < 0 ? undefined : row[i]
  }
  const text = (v) => (v == null || v === '' ? '-' : String(v))
  const num = (v) => {
    const n = Number(v)
    return v == null || v === '' || !Number.isFinite(n) ? null : n
  }
  return result.rows.map((row) => {
    const type = String(at(row, 'type') ?? '').toUpperCase()
    const extra = String(at(row, 'Extra') ?? '')
    const lowerExtra = extra.toLowerCase()
    const rows = num(at(row, 'rows'))
    const severity = !type ? 'warn' : type === 'ALL' || type === 'INDEX' ? 'bad' : type === 'RANGE' || type === 'INDEX_MERGE' ? 'warn' : 'good'
    const warnings = []
    if (type === 'ALL') warnings.push(['plan.warnFullTableScan'])
    if (type === 'INDEX') warnings.push(['plan.warnFullIndexScan'])
    if (rows != null && rows > 10000) warnings.push(['plan.warnHighRows', { rows }])
    if (lowerExtra.includes('using filesort')) warnings.push(['plan.warnFilesort'])
    if (lowerExtra.includes('using temporary')) warnings.push(['plan.warnTempTable'])
    if (lowerExtra.includes('using where') && type === 'ALL') warnings.push(['plan.warnFullFilter'])
    const table = at(row, 'table')
    return {
      id: num(at(row, 'id')),
      selectType: text(at(row, 'select_type')),
      table: table == null || table === '' ? null : String(table),
      type: text(at(row, 'type')),
      possibleKeys: text(at(row, 'possible_keys')),
      key: text(at(row, 'key')),
      keyLen: text(at(row, 'key_len')),
      ref: text(at(row, 'ref')),
      rows,
      filtered: num(at(row, 'filtered')),
      extra: text(extra),
      severity,
      warnings,
    }
  })
}

// A running statement's time: tenths of a second under a minute, then m:ss.
export function elapsedLabel(ms) {
  const v = Math.max(0, Number(ms) || 0)
  if (v < 60000) return `${(Math.floor(v / 100) / 10).toFixed(1)} s`
  const s = Math.floor(v / 1000)
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`
}
