// Rules of the table grid that do not need a component: filters, the query
// of a page, row identity, edit conversion and the staged-changes model.
import {
  cellDetailText,
  cellEditText,
  insertStatementsFromObjects,
  isBlobCell,
  isJsonCell,
  isTextCell,
  rowsToJsonText,
  rowsToTsv,
} from '../sql/cells'
import { parseEnumValues } from '../sql/columnType'

export const PAGE_SIZES = [20, 50, 100, 200]
export const DEFAULT_PAGE_SIZE = 50
export const FILTER_OPERATORS = ['=', '!=', '>', '>=', '<', '<=', 'LIKE', 'NOT LIKE', 'IN', 'NOT IN', 'IS NULL', 'IS NOT NULL']
const NO_VALUE = new Set(['IS NULL', 'IS NOT NULL'])
const LIST_VALUE = new Set(['IN', 'NOT IN'])
// Longer texts are edited in the dialog and shown as long-text cells.
export const INLINE_LIMIT = 200

export const operatorTakesValue = (op) => !NO_VALUE.has(op)
export const operatorTakesList = (op) => LIST_VALUE.has(op)
export const blankFilterRow = () => ({ field: '', operator: '=', value: '' })

// The condition list sent to the server, in row order.
export function buildFilterConditions(rows) {
  const out = []
  for (const r of rows) {
    if (!r.field) continue
    if (NO_VALUE.has(r.operator)) {
      out.push({ field: r.field, operator: r.operator })
    } else if (LIST_VALUE.has(r.operator)) {
      const parts = String(r.value ?? '')
        .split(',')
        .map((s) => s.trim())
        .filter((s) => s !== '')
      if (parts.length) out.push({ field: r.field, operator: r.operator, value: parts })
    } else {
      out.push({ field: r.field, operator: r.operator, value: r.value ?? '' })
    }
  }
  return out
}

// Query parameters of GET .../data; empty parts are left out.
export function gridQueryParams(q) {
  const p = { page: q.page, pageSize: q.pageSize }
  if (q.sortField && q.sortOrder) {
    p.sortField = q.sortField
    p.sortOrder = q.sortOrder
  }
  if (q.filters && q.filters.length) p.filters = JSON.stringify(q.filters)
  if (q.fastCount) p.skipCount = 'true'
  return p
}

// Body of POST .../data/export: filters always as a list.
export function exportBody(format, q) {
  return { format, sortField: q.sortField || '', sortOrder: q.sortOrder || '', filters: q.filters || [] }
}

export const headerOrderToSort = (order) => (order === 'ascending' ? 'ASC' : order === 'descending' ? 'DESC' : '')
export const sortToHeaderOrder = (order) => (order === 'ASC' ? 'ascending' : order === 'DESC' ? 'descending' : null)

export const pageCountOf = (total, pageSize) => Math.max(1, Math.ceil((Number(total) || 0) / pageSize))

// The page a typed page number asks for, or null when the input is to be restored.
export function pageFromInput(text, pageCount) {
  const s = String(text ?? '').trim()
  if (s === '') return null
  const n = Number(s)
  if (!Number.isFinite(n) || n < 1) return null
  return Math.min(pageCount, Math.max(1, Math.floor(n)))
}

// Parameters of the count text: null for an empty page.
export function rowsRange(page, pageSize, rowCount, total) {
  if (!rowCount) return null
  const start = (page - 1) * pageSize + 1
  return { start, end: start + rowCount - 1, total }
}

export function columnLabel(col) {
  return col.isPrimary ? `${col.name} 🔑` : col.name
}
export const columnMinWidth = (label) => Math.max(120, 8 * String(label).length + 32)
export const columnTooltip = (col) => `${col.name} (${col.type})${col.isNullable ? ' NULL' : ' NOT NULL'}`

const baseType = (type) => String(type ?? '').toLowerCase().split('(')[0].split(' ')[0]
const INTEGER_TYPES = new Set(['tinyint', 'smallint', 'mediumint', 'int', 'integer', 'year'])
export const isIntegerColumn = (col) => INTEGER_TYPES.has(baseType(col?.type))
export const isJsonColumn = (col) => /json/i.test(String(col?.type ?? ''))
export const isTextLikeColumn = (col) => /json|text/i.test(String(col?.type ?? ''))
export const isEnumColumn = (col) => /^enum\s*\(/i.test(String(col?.type ?? ''))
export const isEditableColumn = (page, col) => !!page?.hasPrimaryKey && !!col && !col.isPrimary && !col.isAutoInc

// Row identity: JSON text of the primary-key values in key order.
export function rowIdentity(row, primaryKeys) {
  return JSON.stringify((primaryKeys || []).map((k) => (row[k] === undefined ? null : row[k])))
}

export function keyMap(row, primaryKeys) {
  return Object.fromEntries((primaryKeys || []).map((k) => [k, row[k] === undefined ? null : row[k]]))
}

// The text a cell is edited as (JSON and long-text cells: their value).
export function cellInputText(v) {
  if (v == null) return ''
  if (isJsonCell(v) || isTextCell(v)) return v.value == null ? '' : String(v.value)
  return cellEditText(v)
}

// How an edit opens: 'blob' (read-only), 'modal', 'enum' or 'inline'.
export function editMode(col, value) {
  if (isBlobCell(value)) return 'blob'
  if (isTextLikeColumn(col)) return 'modal'
  const text = cellInputText(value)
  if (/[\r\n]/.test(text) || text.length > INLINE_LIMIT) return 'modal'
  return isEnumColumn(col) ? 'enum' : 'inline'
}

// An input text as the value to stage: safe integers on integer columns become numbers.
export function convertInput(text, col) {
  if (isIntegerColumn(col) && text !== '' && /^\s*[-+]?\d+\s*$/.test(text)) {
    const n = Number(text)
    if (Number.isSafeInteger(n)) return n
  }
  return text
}

const plain = (v) => (isJsonCell(v) || isTextCell(v) ? v.value : v)
export function cellValuesEqual(a, b) {
  const x = plain(a)
  const y = plain(b)
  if (x == null || y == null) return x == null && y == null
  const tx = typeof x === 'object' ? JSON.stringify(x) : String(x)
  const ty = typeof y === 'object' ? JSON.stringify(y) : String(y)
  return tx === ty
}

// What a staged value looks like in its cell.
export function stagedDisplay(value, col) {
  if (typeof value !== 'string') return value
  if (isJsonColumn(col)) return { type: 'json', value, truncated: value.length > INLINE_LIMIT }
  if (value.length > INLINE_LIMIT) return { type: 'text', value, truncated: true, fullLength: value.length }
  return value
}

const deepCopy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)))
// Cells are scalars or flat cell objects: two levels of copy are a deep copy,
// at a fraction of a JSON round trip's cost on a wide page.
function copyRow(row) {
  const out = {}
  for (const k in row) {
    const v = row[k]
    out[k] = v !== null && typeof v === 'object' ? { ...v } : v
  }
  return out
}

// Staged changes over one loaded page. Rows are the page's row objects; the
// model changes their cells in place so the grid shows the staged values.
export class StagedChanges {
  constructor() {
    this.primaryKeys = []
    this.snapshot = new Map()
    this.staged = new Map()
  }

  load(rows, primaryKeys) {
    this.primaryKeys = primaryKeys || []
    this.snapshot = new Map()
    for (const row of rows) this.snapshot.set(rowIdentity(row, this.primaryKeys), copyRow(row))
    this.staged = new Map()
  }

  get pendingCount() {
    let n = 0
    for (const cols of this.staged.values()) n += cols.size
    return n
  }

  isDirty(row, column) {
    return !!this.staged.get(rowIdentity(row, this.primaryKeys))?.has(column)
  }

  snapshotOf(row) {
    return this.snapshot.get(rowIdentity(row, this.primaryKeys))
  }

  // Stages value for row[col.name]; returns false when nothing changed.
  stage(row, col, value) {
    const id = rowIdentity(row, this.primaryKeys)
    if (cellValuesEqual(row[col.name], value)) return false
    row[col.name] = stagedDisplay(value, col)
    const before = this.snapshot.get(id)
    let cols = this.staged.get(id)
    if (before && cellValuesEqual(before[col.name], value)) {
      row[col.name] = deepCopy(before[col.name])
      if (cols) {
        cols.delete(col.name)
        if (!cols.size) this.staged.delete(id)
      }
      return true
    }
    if (!cols) this.staged.set(id, (cols = new Map()))
    cols.set(col.name, value)
    return true
  }

  // The batch's update list: rows whose snapshot exists.
  updates() {
    const out = []
    for (const [id, cols] of this.staged) {
      const before = this.snapshot.get(id)
      if (!before) continue
      out.push({ keys: keyMap(before, this.primaryKeys), data: Object.fromEntries(cols) })
    }
    return out
  }

  // Puts back the loaded cells of every staged row.
  discard(rows) {
    for (const row of rows) {
      const id = rowIdentity(row, this.primaryKeys)
      const cols = this.staged.get(id)
      const before = this.snapshot.get(id)
      if (!cols || !before) continue
      for (const c of cols.keys()) row[c] = deepCopy(before[c])
    }
    this.staged = new Map()
  }

  // After a successful apply the current cells are the loaded ones.
  applied(rows) {
    this.load(rows, this.primaryKeys)
  }
}

// Rows copied from the grid as INSERT, JSON or TSV text.
export function copyRowsText(format, table, columnNames, rows) {
  if (format === 'insert') return insertStatementsFromObjects(table, columnNames, rows)
  if (format === 'json') return rowsToJsonText(columnNames, rows)
  return rowsToTsv(columnNames, rows, true)
}

// The add-row form, blank or filled from a row (duplicate).
export function addRowForm(columns, row = null) {
  return Object.fromEntries(
    columns.map((c) => {
      if (!row || c.isAutoInc) return [c.name, { text: '', isNull: false }]
      const v = row[c.name]
      if (v == null) return [c.name, { text: '', isNull: !!c.isNullable }]
      return [c.name, { text: cellInputText(v), isNull: false }]
    }),
  )
}

// Body of POST .../data: NULL-ticked columns as null, non-empty fields as text.
export function addRowBody(columns, form) {
  const body = {}
  for (const c of columns) {
    const f = form[c.name]
    if (!f) continue
    if (f.isNull && c.isNullable) body[c.name] = null
    else if (f.text !== '') body[c.name] = f.text
  }
  return body
}

// The condition "filter by value" applies for a cell.
export function filterForCell(column, value) {
  if (value == null) return { field: column, operator: 'IS NULL' }
  return { field: column, operator: '=', value: cellInputText(value) }
}

// The initial text of the modal editor: re-indented when it is JSON on a JSON column.
export function modalInputText(col, value) {
  const text = cellInputText(value)
  if (isJsonColumn(col) && text !== '') {
    try {
      return JSON.stringify(JSON.parse(text), null, 2)
    } catch {
      return text
    }
  }
  return text
}

// The modal editor's state for a cell of a column.
export function modalEditorState(col, value) {
  return {
    text: modalInputText(col, value),
    isNull: value == null && !!col?.isNullable,
    nullable: !!col?.isNullable,
    json: isJsonColumn(col),
  }
}

// The value the modal editor stages: null when NULL is ticked, else the text.
export const modalStagedValue = (state) => (state.nullable && state.isNull ? null : state.text)

// The format button: the text re-indented with two spaces, or the parse error.
export function formatJsonText(text) {
  try {
    return { text: JSON.stringify(JSON.parse(text), null, 2) }
  } catch (err) {
    return { error: (err && err.message) || '' }
  }
}

// The inspector's text for a cell: its detail text, never laid out as DDL.
export function inspectorText(value) {
  if (typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean') return String(value)
  return cellDetailText(value)
}

// The enum picker's choices for a column ("" when the type lists none).
export function enumOptions(col) {
  return isEnumColumn(col) ? parseEnumValues(col.type) : []
}
