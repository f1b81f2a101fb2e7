// Text forms of result cells and the client-side exports built from them.
import { saveBlob } from '../utils/download'

const isObj = (v) => v !== null && typeof v === 'object'
export const isBlobCell = (v) => isObj(v) && (v.type === 'blob' || v.blob === true)
export const isJsonCell = (v) => isObj(v) && v.type === 'json'
export const isTextCell = (v) => isObj(v) && v.type === 'text'
const valueOf = (v) => (v.value == null ? '' : String(v.value))
const hexOf = (v) => String(v.hex ?? '').replace(/^0x/i, '')

export function cellExportText(v) {
  if (v == null) return ''
  if (isJsonCell(v) || isTextCell(v)) return valueOf(v)
  if (isBlobCell(v)) return `<BLOB ${v.size ?? 0}>`
  if (isObj(v)) {
    try {
      return JSON.stringify(v)
    } catch {
      return String(v)
    }
  }
  return String(v)
}

export function cellJsonValue(v) {
  if (isJsonCell(v)) {
    try {
      return JSON.parse(v.value)
    } catch {
      return v.value
    }
  }
  if (isTextCell(v)) return v.value
  if (isBlobCell(v)) return { blob: true, size: v.size }
  return v
}

export function quoteSqlString(s) {
  return "'" + String(s).replace(/\\/g, '\\\\').replace(/'/g, "\\'").replace(/\n/g, '\\n').replace(/\r/g, '\\r') + "'"
}

export function cellSqlLiteral(v) {
  if (v == null) return 'NULL'
  if (typeof v === 'number') return Number.isFinite(v) ? String(v) : 'NULL'
  if (typeof v === 'boolean') return v ? '1' : '0'
  if (isBlobCell(v)) {
    const hex = hexOf(v)
    return hex ? `0x${hex}` : "''"
  }
  if (isJsonCell(v) || isTextCell(v)) return quoteSqlString(valueOf(v))
  if (isObj(v)) {
    let text
    try {
      text = JSON.stringify(v)
    } catch {
      text = String(v)
    }
    return quoteSqlString(text)
  }
  return quoteSqlString(String(v))
}

export function cellEditText(v) {
  if (v == null) return ''
  if (isJsonCell(v) || isTextCell(v)) return valueOf(v)
  if (isBlobCell(v)) return ''
  return isObj(v) ? cellExportText(v) : String(v)
}

export function cellCopyText(v) {
  if (v == null) return ''
  if (isBlobCell(v)) return String(v.hex ?? '')
  if (isJsonCell(v) || isTextCell(v)) return valueOf(v)
  return isObj(v) ? cellExportText(v) : String(v)
}

function layoutDdl(text) {
  return text
    .trim()
    .replace(/,\s*(PRIMARY KEY|UNIQUE KEY|UNIQUE INDEX|KEY |INDEX |CONSTRAINT|FOREIGN KEY|CHECK )/gi, ',\n  $1')
    .replace(/\)\s*ENGINE\s*=/gi, ')\nENGINE=')
    .replace(/\)\s*DEFAULT\s+CHARSET/gi, ')\nDEFAULT CHARSET')
}

export function cellDetailText(v, columnLabel = '') {
  if (v == null) return 'NULL'
  if (isBlobCell(v)) {
    const head = `<BLOB ${v.size ?? 0} bytes>`
    return v.hex ? `${head}\n${v.hex}` : head
  }
  if (isJsonCell(v) && v.value != null && v.value !== '') {
    try {
      return JSON.stringify(JSON.parse(v.value), null, 2)
    } catch {
      return String(v.value)
    }
  }
  if (isJsonCell(v) || isTextCell(v)) return valueOf(v)
  const text = isObj(v) ? cellExportText(v) : String(v)
  if (/^\s*(CREATE|ALTER|DROP) /i.test(text) || /create|ddl|sql/i.test(String(columnLabel))) return layoutDdl(text)
  return text
}

export function uniqueColumnNames(columns) {
  const seen = new Map()
  return columns.map((c) => {
    const n = (seen.get(c) || 0) + 1
    seen.set(c, n)
    return n === 1 ? c : `${c}_${n}`
  })
}

const csvField = (s) => `"${String(s).replace(/"/g, '""')}"`

export function csvText(columns, rows) {
  const lines = [columns.map(csvField).join(',')]
  for (const row of rows) lines.push(row.map((cell) => csvField(cellExportText(cell))).join(','))
  return '\ufeff' + lines.join('\r\n')
}

export function jsonText(columns, rows) {
  const keys = uniqueColumnNames(columns)
  const objects = rows.map((row) => Object.fromEntries(keys.map((k, i) => [k, cellJsonValue(row[i])])))
  return JSON.stringify(objects, null, 2)
}

export function downloadText(fileName, text, mimeType) {
  saveBlob(new Blob([text], { type: mimeType }), fileName)
}

export function exportCsv(fileName, columns, rows) {
  downloadText(fileName, csvText(columns, rows), 'text/csv;charset=utf-8')
}

export function exportJson(fileName, columns, rows) {
  downloadText(fileName, jsonText(columns, rows), 'application/json;charset=utf-8')
}

export function exportResult(baseName, columns, rows, format) {
  const ext = `.${format}`
  const name = String(baseName).endsWith(ext) ? String(baseName) : `${baseName}${ext}`
  if (format === 'csv') exportCsv(name, columns, rows)
  else exportJson(name, columns, rows)
  return name
}

const quoteIdent = (s) => '`' + String(s).replace(/`/g, '``') + '`'

function insertLine(table, columns, values) {
  return `INSERT INTO ${quoteIdent(table)} (${columns.map(quoteIdent).join(', ')}) VALUES (${values.map(cellSqlLiteral).join(', ')});`
}

export function insertStatementsFromObjects(table, columns, rows) {
  return rows.map((row) => insertLine(table, columns, columns.map((c) => row[c]))).join('\n')
}

export function insertStatementsFromArrays(table, columns, rows) {
  return rows.map((row) => insertLine(table, columns, columns.map((_, i) => row[i]))).join('\n')
}

export function rowsToTsv(columns, rows, withHeader = true) {
  const lines = withHeader ? [columns.join('\t')] : []
  for (const row of rows) lines.push(columns.map((c) => cellExportText(row[c]).replace(/[\t\r\n]/g, ' ')).join('\t'))
  return lines.join('\n')
}

export function rowsToJsonText(columns, rows) {
  const objects = rows.map((row) => Object.fromEntries(columns.map((c) => [c, cellJsonValue(row[c])])))
  return JSON.stringify(objects.length === 1 ? objects[0] : objects, null, 2)
}
