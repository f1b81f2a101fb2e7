// What the table designer sends for each edit: request bodies, the order of
// the requests, and the edits refused before anything is sent (a `warn` key).
// The server builds every statement; the client never writes DDL itself.
import { t } from '../i18n'
import { buildColumnType, isGeneratedColumn, parseColumnType } from '../sql/columnType'

export const ENGINES = ['InnoDB', 'MyISAM', 'MEMORY', 'ARCHIVE', 'CSV']
export const CHARSETS = ['utf8mb4', 'utf8mb3', 'latin1', 'ascii', 'binary']
export const COLLATIONS = [
  'utf8mb4_unicode_ci', 'utf8mb4_general_ci', 'utf8mb4_0900_ai_ci', 'utf8mb4_bin', 'latin1_swedish_ci', 'ascii_general_ci', 'binary',
]
export const FK_ACTIONS = ['RESTRICT', 'CASCADE', 'SET NULL', 'NO ACTION']
export const INDEX_TYPES = ['INDEX', 'UNIQUE', 'FULLTEXT', 'SPATIAL']
export const INDEX_METHODS = ['BTREE', 'HASH']
export const TRIGGER_TIMINGS = ['BEFORE', 'AFTER']
export const TRIGGER_EVENTS = ['INSERT', 'UPDATE', 'DELETE']
export const TRIGGER_TEMPLATE = 'BEGIN\n  -- SET NEW.updated_at = NOW();\nEND'
const INDEX_NAME_MAX = 64

const hasAutoIncrement = (extra) => /auto_increment/i.test(String(extra ?? ''))
const hasOnUpdate = (extra) => /on\s+update\s+current_timestamp/i.test(String(extra ?? ''))
export const isEnumOrSet = (base) => /^(enum|set)$/i.test(String(base ?? '').trim())
export const takesOnUpdate = (base) => /^(timestamp|datetime)$/i.test(String(base ?? '').trim())

// ---- columns ----

export function isExpressionDefault(value, extra) {
  if (/default_generated/i.test(String(extra ?? ''))) return true
  const u = String(value ?? '').trim().toUpperCase()
  return u === 'CURRENT_TIMESTAMP' || u.startsWith('CURRENT_TIMESTAMP(') || u === 'NOW()'
}

// MariaDB's catalogue writes a literal default quoted ('abc') and DEFAULT NULL
// as the word NULL; MySQL writes the bare text and a null. Read both alike, so
// that saving a column does not turn its default into the text 'abc' or 'NULL'.
export function catalogueDefault(col) {
  const v = col?.default
  if (v === null || v === undefined) return null
  const s = String(v)
  if (s === 'NULL' && col.null === 'YES') return null
  if (s.length >= 2 && s.startsWith("'") && s.endsWith("'")) return s.slice(1, -1).replace(/''|\\\\/g, (m) => m[0])
  return s
}

export function defaultOf(col) {
  const v = catalogueDefault(col)
  if (v === null) return { kind: col?.null === 'YES' ? 'null' : 'none', value: '' }
  if (v === '') return { kind: 'empty', value: '' }
  if (isExpressionDefault(v, col.extra)) return { kind: 'expression', value: v }
  return { kind: 'literal', value: v }
}

// The grid's default cell.
export function defaultCellText(col) {
  const v = catalogueDefault(col)
  if (v === null) return col?.null === 'YES' ? 'NULL' : ''
  if (v === '') return "''"
  return v
}

export function columnRow(col) {
  const p = parseColumnType(col.type)
  return {
    name: col.field,
    base: p.base,
    length: p.length,
    decimals: p.decimals,
    notNull: col.null === 'NO',
    autoIncrement: hasAutoIncrement(col.extra),
    virtual: isGeneratedColumn(col.extra),
    primary: col.key === 'PRI',
    key: col.key === 'PRI' ? '' : col.key || '',
    defaultText: defaultCellText(col),
    comment: col.comment || '',
  }
}

export function editorFromColumn(col) {
  const p = parseColumnType(col.type)
  const d = defaultOf(col)
  return {
    name: col.field,
    base: p.base,
    length: p.length,
    decimals: p.decimals,
    unsigned: p.unsigned,
    defaultKind: d.kind,
    defaultValue: d.value,
    nullable: col.null === 'YES',
    autoIncrement: hasAutoIncrement(col.extra),
    onUpdateCurrentTimestamp: hasOnUpdate(col.extra),
    charset: col.charset || '',
    collation: col.collation || '',
    comment: col.comment || '',
  }
}

export function blankColumnForm() {
  return {
    name: '',
    base: 'varchar',
    length: '255',
    decimals: '',
    unsigned: false,
    position: 'end',
    after: '',
    defaultKind: 'none',
    defaultValue: '',
    nullable: true,
    autoIncrement: false,
    onUpdateCurrentTimestamp: false,
    comment: '',
  }
}

// A kind other than literal and expression carries no value.
export function setDefaultKind(form, kind) {
  form.defaultKind = kind
  if (kind !== 'literal' && kind !== 'expression') form.defaultValue = ''
}

const typeOf = (f) =>
  buildColumnType({ base: f.base, length: f.length, decimals: isEnumOrSet(f.base) ? '' : f.decimals, unsigned: !isEnumOrSet(f.base) && f.unsigned })

function defaultFields(f) {
  const out = { defaultType: f.defaultKind || 'none' }
  if (f.defaultKind === 'literal' || f.defaultKind === 'expression') out.default = f.defaultValue ?? ''
  return out
}

// PUT columns/:column from the editor; `original` is the column's name now.
export function modifyBody(editor, original) {
  const type = typeOf(editor)
  if (!type) return { warn: 'fields.enterColType' }
  const name = String(editor.name ?? '').trim()
  if (!name) return { warn: 'fields.colNameEmpty' }
  const body = {}
  if (name !== original) body.newName = name
  Object.assign(body, {
    type,
    nullable: !!editor.nullable,
    ...defaultFields(editor),
    comment: editor.comment ?? '',
    autoIncrement: !!editor.autoIncrement,
    onUpdateCurrentTimestamp: takesOnUpdate(editor.base) && !!editor.onUpdateCurrentTimestamp,
  })
  if (editor.charset) body.charset = editor.charset
  if (editor.collation) body.collation = editor.collation
  return { body }
}

// Moving column `index` one place up (-1) or down (+1): the editor's body
// with its new position. Up lands after the column two places above (or
// first); down after the column just below.
export function moveBody(columns, index, dir, editor) {
  const to = index + dir
  if (index < 0 || index >= columns.length || to < 0 || to >= columns.length) return { warn: 'fields.reorderFailed' }
  const built = modifyBody(editor, columns[index].field)
  if (built.warn) return built
  const body = built.body
  if (dir < 0) {
    if (to === 0) body.first = true
    else body.after = columns[index - 2].field
  } else {
    body.after = columns[index + 1].field
  }
  return { column: columns[index].field, body }
}

// POST columns for the add and insert-after dialog.
export function addBody(form) {
  const name = String(form.name ?? '').trim()
  if (!name) return { warn: 'fields.enterColName' }
  const type = typeOf(form)
  if (!type) return { warn: 'fields.enterColType' }
  const body = { name, type, nullable: !!form.nullable, ...defaultFields(form) }
  if (form.autoIncrement) body.autoIncrement = true
  if (takesOnUpdate(form.base) && form.onUpdateCurrentTimestamp) body.onUpdateCurrentTimestamp = true
  if (form.comment) body.comment = form.comment
  if (form.position === 'first') body.first = true
  else if (form.position === 'after' && form.after) body.after = form.after
  return { body }
}

// Click and Ctrl/Cmd+click on the field rows.
export function nextSelection(selected, name, additive) {
  if (!additive) return [name]
  return selected.includes(name) ? selected.filter((n) => n !== name) : [...selected, name]
}

// The selection after a reload keeps the names that still exist.
export const keepSelection = (selected, columns) => selected.filter((n) => columns.some((c) => c.field === n))

export const currentPrimaryKey = (columns) => columns.filter((c) => c.key === 'PRI').map((c) => c.field)

// One selected column toggles it in the key (appended at the end); several
// become the key in selection order.
export function primaryKeyChange(columns, selected) {
  const current = currentPrimaryKey(columns)
  let next
  if (selected.length === 1) {
    const [c] = selected
    next = current.includes(c) ? current.filter((n) => n !== c) : [...current, c]
  } else {
    next = [...selected]
  }
  const desc = next.length ? t('fields.setPkDesc', { cols: next.join(', ') }) : t('fields.dropPkDesc')
  return { columns: next, desc }
}

// One column: DELETE with the typed name; several: POST columns/drop.
export function dropColumnsPlan(selected) {
  if (selected.length === 1) return { kind: 'one', column: selected[0] }
  return { kind: 'many', columns: [...selected] }
}

// ---- indexes ----

export function indexAutoName(indexType, columnNames) {
  if (!columnNames.length) return ''
  const prefix = { UNIQUE: 'uniq', FULLTEXT: 'ft', SPATIAL: 'sp' }[indexType] || 'idx'
  return `${prefix}_${columnNames.join('_')}`.slice(0, INDEX_NAME_MAX)
}

export const methodAllowed = (indexType) => indexType === 'INDEX' || indexType === 'UNIQUE'

export function blankIndexForm() {
  return { name: '', indexType: 'INDEX', method: '', columnSpecs: [], comment: '', nameTyped: false }
}

// Clicking a column in the list adds it at the end or takes it out.
export function toggleIndexColumn(specs, name) {
  return specs.some((s) => s.name === name) ? specs.filter((s) => s.name !== name) : [...specs, { name, length: null, order: '' }]
}

export const filterColumnNames = (names, text) => {
  const q = String(text ?? '').trim().toLowerCase()
  return q ? names.filter((n) => n.toLowerCase().includes(q)) : names
}

export function indexBody(form, preview) {
  const name = String(form.name ?? '').trim()
  if (!name || !form.columnSpecs.length) return { warn: 'indexes.selectColsAndName' }
  const columnSpecs = form.columnSpecs.map((s) => {
    const spec = { name: s.name }
    const len = Number(s.length)
    if (Number.isFinite(len) && len > 0) spec.length = Math.floor(len)
    if (s.order) spec.order = s.order
    return spec
  })
  const body = { name, columnSpecs, unique: form.indexType === 'UNIQUE', indexType: form.indexType }
  if (form.method && methodAllowed(form.indexType)) body.method = form.method
  const comment = String(form.comment ?? '').trim()
  if (comment) body.comment = comment
  body.preview = !!preview
  return { body }
}

// ---- foreign keys ----

export function blankForeignKeyForm(database) {
  return { name: '', columns: [], referencedSchema: database, referencedTable: '', referencedColumns: [], onUpdate: '', onDelete: '' }
}

export function foreignKeyBody(form, database) {
  if (!form.columns.length) return { warn: 'fk.selectLocalCols' }
  if (!form.referencedTable || !form.referencedColumns.length) return { warn: 'fk.selectRefTableCols' }
  if (form.columns.length !== form.referencedColumns.length) return { warn: 'fk.colCountMismatch' }
  const body = {}
  const name = String(form.name ?? '').trim()
  if (name) body.name = name
  body.columns = [...form.columns]
  if (form.referencedSchema && form.referencedSchema !== database) body.referencedSchema = form.referencedSchema
  body.referencedTable = form.referencedTable
  body.referencedColumns = [...form.referencedColumns]
  if (form.onUpdate) body.onUpdate = form.onUpdate
  if (form.onDelete) body.onDelete = form.onDelete
  return { body }
}

export function referencesText(fk, database) {
  const schema = fk.referencedSchema && fk.referencedSchema !== database ? `${fk.referencedSchema}.` : ''
  return `${schema}${fk.referencedTable} (${(fk.referencedColumns || []).join(', ')})`
}

// The schema list of the dialog: the current database first when missing.
export function schemaChoices(databases, database) {
  const names = databases.map((d) => (typeof d === 'string' ? d : d?.name)).filter(Boolean)
  return names.includes(database) ? names : [database, ...names]
}

// ---- triggers ----

export function blankTriggerForm() {
  return { name: '', timing: 'BEFORE', event: 'INSERT', statement: TRIGGER_TEMPLATE }
}

export function triggerFormOf(trigger) {
  return { name: trigger.name, timing: trigger.timing, event: trigger.event, statement: trigger.statement }
}

export function triggerStatementPreview(statement) {
  const s = String(statement ?? '').replace(/\s+/g, ' ').trim()
  return s.length > 80 ? `${s.slice(0, 80)}…` : s
}

// Editing drops the old trigger by its remembered name first, then creates
// the new one: MySQL has no ALTER TRIGGER.
export function triggerPlan(form, editingName) {
  const name = String(form.name ?? '').trim()
  const statement = String(form.statement ?? '').trim()
  if (!name || !statement) return { warn: 'triggers.enterNameAndBody' }
  const create = { op: 'create', body: { name, timing: form.timing, event: form.event, statement } }
  if (!editingName) return { steps: [create] }
  return { steps: [{ op: 'drop', name: editingName }, create] }
}

// ---- table options ----

// The character set is the collation's text before its first "_".
export function charsetOfCollation(collation) {
  const c = String(collation ?? '')
  const i = c.indexOf('_')
  return i > 0 ? c.slice(0, i) : c
}

export function optionsFormOf(info) {
  return {
    engine: info?.engine || '',
    charset: charsetOfCollation(info?.collation),
    collation: info?.collation || '',
    autoIncrement: info?.autoIncrement ?? null,
    comment: info?.comment || '',
  }
}

// Only the options that differ from the loaded ones; null when none do.
export function optionsBody(form, loaded, preview) {
  const body = {}
  if (form.engine && form.engine !== (loaded?.engine || '')) body.engine = form.engine
  if (form.charset && form.charset !== charsetOfCollation(loaded?.collation)) body.charset = form.charset
  if (form.collation && form.collation !== (loaded?.collation || '')) body.collation = form.collation
  const ai = form.autoIncrement
  if (ai !== null && ai !== undefined && ai !== '' && Number(ai) !== Number(loaded?.autoIncrement)) body.autoIncrement = Number(ai)
  if ((form.comment ?? '') !== (loaded?.comment || '')) body.comment = form.comment ?? ''
  if (!Object.keys(body).length) return null
  return { preview: !!preview, ...body }
}

export function formatSize(n) {
  if (n === null || n === undefined || n === '' || !Number.isFinite(Number(n))) return '-'
  const v = Number(n)
  const k = 1024
  if (v < k) return `${v} B`
  if (v < k ** 2) return `${(v / k).toFixed(1)} KB`
  if (v < k ** 3) return `${(v / k ** 2).toFixed(2)} MB`
  if (v < k ** 4) return `${(v / k ** 3).toFixed(2)} GB`
  return `${(v / k ** 4).toFixed(2)} TB`
}

// ---- production confirmation ----

// The extra text: the table, then one line for the object the action is on.
export function prodExtra(table, labelKey, value) {
  let s = `${t('quickOpen.kindTable')}: ${table}`
  if (labelKey) s += `\n${t(labelKey)}: ${value}`
  return s
}

export function addColumnProdValue(body) {
  return `${body.name} ${body.type}`
}
