// Form rules of the database and table dialogs and the table list: plain
// functions, so every rule is checked without a browser.
import { buildColumnType } from '../sql/columnType'

// Used when the server's list is empty or cannot be loaded.
export const BUILTIN_CHARSETS = [
  { name: 'utf8mb4', description: 'UTF-8 Unicode (4-Byte)', defaultCollation: 'utf8mb4_general_ci', collations: ['utf8mb4_general_ci', 'utf8mb4_unicode_ci', 'utf8mb4_0900_ai_ci', 'utf8mb4_bin'] },
  { name: 'utf8mb3', description: 'UTF-8 Unicode (3-Byte)', defaultCollation: 'utf8mb3_general_ci', collations: ['utf8mb3_general_ci', 'utf8mb3_unicode_ci', 'utf8mb3_bin'] },
  { name: 'gb18030', description: 'China National Standard GB18030', defaultCollation: 'gb18030_chinese_ci', collations: ['gb18030_chinese_ci', 'gb18030_bin'] },
  { name: 'gbk', description: 'GBK Simplified Chinese', defaultCollation: 'gbk_chinese_ci', collations: ['gbk_chinese_ci', 'gbk_bin'] },
  { name: 'latin1', description: 'cp1252 West European', defaultCollation: 'latin1_swedish_ci', collations: ['latin1_swedish_ci', 'latin1_general_ci', 'latin1_bin'] },
  { name: 'ascii', description: 'US ASCII', defaultCollation: 'ascii_general_ci', collations: ['ascii_general_ci', 'ascii_bin'] },
  { name: 'binary', description: 'Binary pseudo charset', defaultCollation: 'binary', collations: ['binary'] },
]

// A database, table or view name the dialogs accept: trimmed, 1..64
// characters, no backtick, control character or semicolon.
export function isValidObjectName(name) {
  const v = String(name ?? '').trim()
  return v.length > 0 && v.length <= 64 && !/[`;\u0000-\u001f]/.test(v)
}

const quoteIdent = (name) => '`' + String(name).replaceAll('`', '``') + '`'

// ---- character sets ----

// The server's charset reply as the dialog uses it: an empty or malformed
// list falls back to the built-in one.
export function normalizeCharsets(reply) {
  const raw = reply && Array.isArray(reply.charsets) ? reply.charsets : []
  const charsets = raw
    .filter((c) => c && typeof c.name === 'string' && c.name !== '')
    .map((c) => ({
      name: c.name,
      description: typeof c.description === 'string' ? c.description : '',
      defaultCollation: typeof c.defaultCollation === 'string' ? c.defaultCollation : '',
      collations: Array.isArray(c.collations) ? c.collations.filter((x) => typeof x === 'string') : [],
    }))
  const serverCharset = reply && typeof reply.serverCharset === 'string' ? reply.serverCharset : ''
  return { charsets: charsets.length ? charsets : BUILTIN_CHARSETS, serverCharset }
}

export const findCharset = (list, name) => (name ? list.find((c) => c.name === name) || null : null)

// utf8mb4 always defaults to utf8mb4_general_ci (the server's default may be
// a collation older servers lack); others to their own default, else their first.
export function defaultCollationFor(charset, list) {
  if (charset === 'utf8mb4') return 'utf8mb4_general_ci'
  const c = findCharset(list, charset)
  if (!c) return ''
  return c.defaultCollation || c.collations[0] || ''
}

// The create dialog's first charset: utf8mb4, else the server's default, else the first listed.
export function initialCharset(list, serverCharset) {
  if (findCharset(list, 'utf8mb4')) return 'utf8mb4'
  if (findCharset(list, serverCharset)) return serverCharset
  return list.length ? list[0].name : ''
}

// The collation after the charset changed to `charset`.
export function collationAfterCharsetChange(charset, collation, list) {
  if (!charset) return ''
  const c = findCharset(list, charset)
  if (!c) return ''
  if (collation && c.collations.includes(collation)) return collation
  return defaultCollationFor(charset, list)
}

// The collation choices: the charset's list, preceded by the current
// collation when the list lacks it.
export function collationOptions(charset, collation, list) {
  const c = findCharset(list, charset)
  const names = c ? c.collations.slice() : []
  if (collation && !names.includes(collation)) names.unshift(collation)
  return names
}

export function databasePreview(mode, name, charset, collation) {
  const shown = String(name ?? '').trim()
  let sql = `${mode === 'edit' ? 'ALTER' : 'CREATE'} DATABASE ${shown ? quoteIdent(shown) : '<database_name>'}`
  if (charset) sql += `\n  CHARACTER SET ${charset}`
  if (collation) sql += `${charset ? '' : '\n '} COLLATE ${collation}`
  return sql + ';'
}

// The warning key that stops a save, or '' when the form may be sent.
export function databaseFormProblem(mode, name, charset, collation) {
  if (mode !== 'edit' && !isValidObjectName(name)) return 'dbDialog.invalidName'
  if (mode === 'edit' && !charset && !collation) return 'dbDialog.selectCharsetOrCollation'
  return ''
}

export function databaseBody(mode, name, charset, collation) {
  const body = {}
  if (mode !== 'edit') body.name = String(name ?? '').trim()
  if (charset) body.charset = charset
  if (collation) body.collation = collation
  return body
}

// The extra lines of the production confirmation; labels are the
// translated "Database Name" and "Charset".
export function databaseConfirmExtra(labels, name, charset, collation) {
  let text = `${labels.dbName}: ${name}`
  if (charset) {
    text += `\n${labels.charset}: ${charset}`
    if (collation) text += ` (${collation})`
  }
  return text
}

// ---- create table ----

export const TABLE_ENGINES = ['InnoDB', 'MyISAM', 'MEMORY']
export const TABLE_CHARSETS = ['utf8mb4', 'utf8mb3', 'latin1', 'ascii']
export const TABLE_COLLATIONS = ['utf8mb4_unicode_ci', 'utf8mb4_general_ci', 'utf8mb4_0900_ai_ci', 'utf8mb4_bin']

let rowSeq = 0
const rowId = () => `c${++rowSeq}`

export function firstColumnRow(comment) {
  return { key: rowId(), name: 'id', baseType: 'bigint', length: '', decimals: '', unsigned: true, nullable: false, primaryKey: true, autoIncrement: true, default: '', comment: comment || '' }
}

export function addedColumnRow() {
  return { key: rowId(), name: '', baseType: 'varchar', length: '255', decimals: '', unsigned: false, nullable: true, primaryKey: false, autoIncrement: false, default: '', comment: '' }
}

// How a typed default travels: NULL in any case is the null default;
// CURRENT_TIMESTAMP (with or without a precision) an expression; the rest a
// literal as typed. A blank default sends nothing.
export function defaultSpec(text) {
  const raw = String(text ?? '')
  const v = raw.trim()
  if (!v) return null
  if (/^null$/i.test(v)) return { defaultType: 'null' }
  if (/^current_timestamp$/i.test(v) || /^current_timestamp\(/i.test(v)) return { defaultType: 'expression', default: v }
  return { defaultType: 'literal', default: raw }
}

export function buildColumns(rows) {
  const out = []
  for (const r of rows) {
    const name = String(r.name ?? '').trim()
    if (!name) continue
    const type = buildColumnType({ base: r.baseType, length: r.length, decimals: r.decimals, unsigned: r.unsigned })
    if (!type) continue
    const col = { name, type, nullable: !!r.nullable }
    if (r.primaryKey) col.primaryKey = true
    if (r.autoIncrement) col.autoIncrement = true
    const comment = String(r.comment ?? '').trim()
    if (comment) col.comment = comment
    const d = defaultSpec(r.default)
    if (d) Object.assign(col, d)
    out.push(col)
  }
  return out
}

// { problem } with a warning key, or { body } ready to send.
export function createTableRequest(form, rows, preview) {
  const name = String(form.name ?? '').trim()
  if (!name) return { problem: 'createTable.enterTableName' }
  const columns = buildColumns(rows)
  if (!columns.length) return { problem: 'createTable.addAtLeastOneCol' }
  const body = { name, columns }
  for (const k of ['engine', 'charset', 'collation', 'comment']) {
    const v = String(form[k] ?? '').trim()
    if (v) body[k] = v
  }
  body.preview = !!preview
  return { body }
}

// ---- SQL export and import ----

export function exportProblem(form) {
  return form.structure || form.data || form.views || form.triggers ? '' : 'exportSql.selectAtLeastOne'
}

export function exportBody(form) {
  const body = {
    structure: !!form.structure,
    data: !!form.data,
    dropTable: !!form.dropTable,
    includeViews: !!form.views,
    includeTriggers: !!form.triggers,
  }
  if (Array.isArray(form.tables) && form.tables.length) body.tables = form.tables.slice()
  return body
}

export function formatFileSize(bytes) {
  const n = Number(bytes) || 0
  if (n < 1024) return `${n} B`
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`
  return `${(n / (1024 * 1024)).toFixed(2)} MB`
}

// Elapsed time of a long request as m:ss (h:mm:ss past an hour).
export function formatElapsed(ms) {
  const s = Math.max(0, Math.floor((Number(ms) || 0) / 1000))
  const h = Math.floor(s / 3600)
  const m = Math.floor((s % 3600) / 60)
  const ss = String(s % 60).padStart(2, '0')
  return h ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`
}

// One line per failed statement of an import reply.
export function importErrorLines(reply) {
  const errors = reply && Array.isArray(reply.errors) ? reply.errors : []
  return errors.map((e) => `#${e && e.statement != null ? e.statement : '?'}: ${(e && e.detail) || ''}`)
}

// What the import's confirmation names: the file, or the text's length.
export function importSubject(file, text) {
  return file ? file.name : `SQL (${String(text ?? '').length})`
}

// ---- views ----

export const NEW_VIEW_DEFINITION = 'SELECT \n  *\nFROM '

export function viewSavedAs(editing, orReplace, name, definition) {
  const head = editing || orReplace ? 'CREATE OR REPLACE VIEW' : 'CREATE VIEW'
  const shown = String(name ?? '').trim() || 'view'
  return `${head} ${shown} AS ${definition ?? ''}`
}

// ---- table list ----

// One collator for all comparisons: far cheaper than localeCompare on lists of thousands.
const collator = new Intl.Collator()
const byLocale = (a, b) => collator.compare(a.name, b.name)

// Views by name; tables with the favourites first in their order, then by name.
export function orderTableList(items, favorites, mode) {
  const list = Array.isArray(items) ? items.slice() : []
  if (mode === 'views') return list.sort(byLocale)
  const order = new Map((favorites || []).map((f, i) => [typeof f === 'string' ? f : f && f.table, i]))
  const fav = list.filter((x) => order.has(x.name)).sort((a, b) => order.get(a.name) - order.get(b.name))
  const rest = list.filter((x) => !order.has(x.name)).sort(byLocale)
  return [...fav, ...rest]
}

export function searchTableList(items, text) {
  const q = String(text ?? '').trim().toLowerCase()
  if (!q) return items
  return items.filter((x) => String(x.name).toLowerCase().includes(q) || String(x.comment || '').toLowerCase().includes(q))
}
