import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import ElementPlus, { ElMessageBox } from 'element-plus'
import { AxiosError } from 'axios'
import { http } from '../src/api/http'
import { reloadLocale, setLocale } from '../src/i18n'
import { useConnectionsStore } from '../src/stores/connections'
import TableFieldsDesigner from '../src/designer/TableFieldsDesigner.vue'
import {
  addBody,
  catalogueDefault,
  charsetOfCollation,
  columnRow,
  defaultOf,
  dropColumnsPlan,
  editorFromColumn,
  foreignKeyBody,
  formatSize,
  indexAutoName,
  indexBody,
  keepSelection,
  modifyBody,
  moveBody,
  nextSelection,
  optionsBody,
  optionsFormOf,
  primaryKeyChange,
  prodExtra,
  referencesText,
  schemaChoices,
  setDefaultKind,
  toggleIndexColumn,
  triggerPlan,
  triggerStatementPreview,
} from '../src/designer/logic'

const col = (field, type, extra = {}) => ({
  field,
  type,
  length: null,
  scale: null,
  null: 'YES',
  key: '',
  default: null,
  extra: '',
  comment: '',
  charset: '',
  collation: '',
  ...extra,
})

const threeCols = () => [
  col('id', 'int(11)', { null: 'NO', key: 'PRI', extra: 'auto_increment' }),
  col('name', 'varchar(40)', { charset: 'utf8mb4', collation: 'utf8mb4_general_ci' }),
  col('qty', 'int(11) unsigned', { null: 'NO', default: '0' }),
]

beforeEach(() => {
  localStorage.clear()
  reloadLocale()
  setLocale('en-US')
  setActivePinia(createPinia())
})
afterEach(() => {
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

describe('column defaults as the editor reads them', () => {
  it.each([
    ['nullable without default', col('a', 'int'), 'null', ''],
    ['not null without default', col('a', 'int', { null: 'NO' }), 'none', ''],
    ['empty text', col('a', 'varchar(5)', { default: '' }), 'empty', ''],
    ['zero', col('a', 'int', { default: '0' }), 'literal', '0'],
    ['CURRENT_TIMESTAMP(3)', col('a', 'timestamp(3)', { default: 'CURRENT_TIMESTAMP(3)' }), 'expression', 'CURRENT_TIMESTAMP(3)'],
    ['now() in any case', col('a', 'datetime', { default: 'now()' }), 'expression', 'now()'],
    ['DEFAULT_GENERATED', col('a', 'varchar(36)', { default: 'uuid()', extra: 'DEFAULT_GENERATED' }), 'expression', 'uuid()'],
    ['a plain literal', col('a', 'varchar(5)', { default: 'abc' }), 'literal', 'abc'],
    // MariaDB's catalogue: quoted literals and the word NULL.
    ['MariaDB quoted literal', col('a', 'varchar(5)', { default: "'it''s'" }), 'literal', "it's"],
    ['MariaDB quoted backslash', col('a', 'varchar(5)', { default: "'a\\\\b'" }), 'literal', 'a\\b'],
    ['MariaDB quoted empty', col('a', 'varchar(5)', { default: "''" }), 'empty', ''],
    ['MariaDB DEFAULT NULL', col('a', 'varchar(5)', { default: 'NULL' }), 'null', ''],
    ['MariaDB quoted NULL text', col('a', 'varchar(5)', { default: "'NULL'" }), 'literal', 'NULL'],
    ['MariaDB current_timestamp()', col('a', 'timestamp', { null: 'NO', default: 'current_timestamp()' }), 'expression', 'current_timestamp()'],
  ])('%s', (_, c, kind, value) => {
    expect(defaultOf(c)).toEqual({ kind, value })
  })

  it('a NOT NULL column keeps the text NULL as its literal', () => {
    expect(catalogueDefault(col('a', 'varchar(5)', { null: 'NO', default: 'NULL' }))).toBe('NULL')
  })

  it.each([
    [col('a', 'int'), 'NULL'],
    [col('a', 'int', { null: 'NO' }), ''],
    [col('a', 'varchar(5)', { default: '' }), "''"],
    [col('a', 'varchar(5)', { default: "'x'" }), 'x'],
  ])('grid default cell of %o is %s', (c, text) => {
    expect(columnRow(c).defaultText).toBe(text)
  })
})

describe('the column editor', () => {
  it('fills from a column', () => {
    const e = editorFromColumn(
      col('ts', 'timestamp(3)', { null: 'NO', default: 'CURRENT_TIMESTAMP(3)', extra: 'DEFAULT_GENERATED on update  CURRENT_TIMESTAMP(3)', comment: 'c' }),
    )
    expect(e).toMatchObject({ name: 'ts', base: 'timestamp', length: '3', nullable: false, defaultKind: 'expression', onUpdateCurrentTimestamp: true, comment: 'c' })
    expect(editorFromColumn(threeCols()[0])).toMatchObject({ autoIncrement: true, nullable: false, defaultKind: 'none' })
    expect(editorFromColumn(threeCols()[2])).toMatchObject({ base: 'int', length: '11', unsigned: true, defaultKind: 'literal', defaultValue: '0' })
  })

  it('empties the value for kinds without one', () => {
    const f = { defaultKind: 'literal', defaultValue: 'x' }
    setDefaultKind(f, 'expression')
    expect(f.defaultValue).toBe('x')
    setDefaultKind(f, 'null')
    expect(f).toEqual({ defaultKind: 'null', defaultValue: '' })
  })

  it.each([
    [
      'unchanged name, literal default',
      { ...editorFromColumn(threeCols()[2]) },
      'qty',
      { type: 'int(11) unsigned', nullable: false, defaultType: 'literal', default: '0', comment: '', autoIncrement: false, onUpdateCurrentTimestamp: false },
    ],
    [
      'renamed, charset carried, null default sends no value',
      { ...editorFromColumn(threeCols()[1]), name: ' title ', length: '80' },
      'name',
      {
        newName: 'title',
        type: 'varchar(80)',
        nullable: true,
        defaultType: 'null',
        comment: '',
        autoIncrement: false,
        onUpdateCurrentTimestamp: false,
        charset: 'utf8mb4',
        collation: 'utf8mb4_general_ci',
      },
    ],
    [
      'enum keeps its values and drops unsigned',
      { ...editorFromColumn(col('e', "enum('a','b')")), unsigned: true, decimals: '2' },
      'e',
      { type: "enum('a','b')", nullable: true, defaultType: 'null', comment: '', autoIncrement: false, onUpdateCurrentTimestamp: false },
    ],
    [
      'ON UPDATE only for timestamp and datetime',
      { ...editorFromColumn(col('d', 'date')), onUpdateCurrentTimestamp: true },
      'd',
      { type: 'date', nullable: true, defaultType: 'null', comment: '', autoIncrement: false, onUpdateCurrentTimestamp: false },
    ],
  ])('modify body: %s', (_, editor, original, body) => {
    expect(modifyBody(editor, original)).toEqual({ body })
  })

  it.each([
    [{ ...editorFromColumn(threeCols()[1]), base: '' }, 'fields.enterColType'],
    [{ ...editorFromColumn(threeCols()[1]), name: '   ' }, 'fields.colNameEmpty'],
  ])('modify refused before sending: %o', (editor, warn) => {
    expect(modifyBody(editor, 'name')).toEqual({ warn })
  })
})

describe('moving a column', () => {
  const cols = [col('a', 'int'), col('b', 'int'), col('c', 'int'), col('d', 'int')]
  it.each([
    [2, -1, { after: 'a' }],
    [1, -1, { first: true }],
    [0, 1, { after: 'b' }],
    [2, 1, { after: 'd' }],
  ])('column %i moved by %i', (index, dir, pos) => {
    const r = moveBody(cols, index, dir, editorFromColumn(cols[index]))
    expect(r.column).toBe(cols[index].field)
    expect(r.body).toMatchObject(pos)
    expect('first' in r.body && 'after' in r.body).toBe(false)
  })

  it('pending edits go with the move', () => {
    const r = moveBody(cols, 1, 1, { ...editorFromColumn(cols[1]), name: 'bb', base: 'bigint' })
    expect(r.body).toMatchObject({ newName: 'bb', type: 'bigint', after: 'c' })
  })

  it.each([
    [0, -1],
    [3, 1],
  ])('refused at the edge: %i by %i', (index, dir) => {
    expect(moveBody(cols, index, dir, editorFromColumn(cols[index])).warn).toBeTruthy()
  })
})

describe('adding a column', () => {
  const form = (extra) => ({
    name: 'note',
    base: 'varchar',
    length: '20',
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
    ...extra,
  })
  it.each([
    ['at the end', form(), { name: 'note', type: 'varchar(20)', nullable: true, defaultType: 'none' }],
    ['first', form({ position: 'first' }), { name: 'note', type: 'varchar(20)', nullable: true, defaultType: 'none', first: true }],
    ['after a column', form({ position: 'after', after: 'id' }), { name: 'note', type: 'varchar(20)', nullable: true, defaultType: 'none', after: 'id' }],
    [
      'a decimal with a literal, comment and flags',
      form({ base: 'decimal', length: '10', decimals: '2', unsigned: true, defaultKind: 'literal', defaultValue: '1.50', nullable: false, comment: 'price' }),
      { name: 'note', type: 'decimal(10,2) unsigned', nullable: false, defaultType: 'literal', default: '1.50', comment: 'price' },
    ],
    [
      'a timestamp with ON UPDATE and auto increment only when true',
      form({ base: 'timestamp', length: '', defaultKind: 'expression', defaultValue: 'CURRENT_TIMESTAMP', onUpdateCurrentTimestamp: true }),
      { name: 'note', type: 'timestamp', nullable: true, defaultType: 'expression', default: 'CURRENT_TIMESTAMP', onUpdateCurrentTimestamp: true },
    ],
  ])('%s', (_, f, body) => {
    expect(addBody(f)).toEqual({ body })
  })

  it.each([
    [form({ name: ' ' }), 'fields.enterColName'],
    [form({ base: '' }), 'fields.enterColType'],
  ])('refused: %o', (f, warn) => {
    expect(addBody(f)).toEqual({ warn })
  })
})

describe('selection and the primary key', () => {
  it.each([
    [['a'], 'b', false, ['b']],
    [['a'], 'b', true, ['a', 'b']],
    [['a', 'b'], 'a', true, ['b']],
    [[], 'a', true, ['a']],
  ])('%o click %s (additive %s)', (sel, name, add, next) => {
    expect(nextSelection(sel, name, add)).toEqual(next)
  })

  it('keeps the names that still exist', () => {
    expect(keepSelection(['a', 'gone', 'b'], [col('b', 'int'), col('a', 'int')])).toEqual(['a', 'b'])
  })

  const cols = [col('id', 'int', { key: 'PRI' }), col('a', 'int'), col('b', 'int'), col('c', 'int', { key: 'PRI' })]
  it.each([
    ['two selected replace the key, in selection order', ['b', 'a'], ['b', 'a'], 'set the primary key to (b, a)'],
    ['one outside the key is appended', ['a'], ['id', 'c', 'a'], 'set the primary key to (id, c, a)'],
    ['one inside the key is taken out', ['c'], ['id'], 'set the primary key to (id)'],
  ])('%s', (_, sel, columns, desc) => {
    expect(primaryKeyChange(cols, sel)).toEqual({ columns, desc })
  })

  it('the only key column selected drops the key', () => {
    expect(primaryKeyChange([col('id', 'int', { key: 'PRI' }), col('a', 'int')], ['id'])).toEqual({ columns: [], desc: 'drop the primary key' })
  })

  it.each([
    [['a'], { kind: 'one', column: 'a' }],
    [['a', 'b'], { kind: 'many', columns: ['a', 'b'] }],
  ])('dropping %o', (sel, plan) => {
    expect(dropColumnsPlan(sel)).toEqual(plan)
  })
})

describe('indexes', () => {
  it.each([
    ['UNIQUE', ['a', 'b'], 'uniq_a_b'],
    ['INDEX', ['a'], 'idx_a'],
    ['FULLTEXT', ['body'], 'ft_body'],
    ['SPATIAL', ['geo'], 'sp_geo'],
    ['INDEX', [], ''],
    ['INDEX', ['x'.repeat(70)], `idx_${'x'.repeat(60)}`],
  ])('%s on %o is named %s', (type, cols, name) => {
    expect(indexAutoName(type, cols)).toBe(name)
  })

  it('columns toggle in click order', () => {
    let specs = toggleIndexColumn([], 'b')
    specs = toggleIndexColumn(specs, 'a')
    expect(specs.map((s) => s.name)).toEqual(['b', 'a'])
    expect(toggleIndexColumn(specs, 'b').map((s) => s.name)).toEqual(['a'])
  })

  it.each([
    [
      'a unique index with a prefix and order',
      { name: 'uniq_a_b', indexType: 'UNIQUE', method: 'BTREE', comment: '  c ', columnSpecs: [{ name: 'a', length: 10, order: 'DESC' }, { name: 'b', length: null, order: '' }] },
      { name: 'uniq_a_b', columnSpecs: [{ name: 'a', length: 10, order: 'DESC' }, { name: 'b' }], unique: true, indexType: 'UNIQUE', method: 'BTREE', comment: 'c', preview: true },
    ],
    [
      'fulltext carries no method',
      { name: 'ft', indexType: 'FULLTEXT', method: 'HASH', comment: '', columnSpecs: [{ name: 'a', length: 0, order: '' }] },
      { name: 'ft', columnSpecs: [{ name: 'a' }], unique: false, indexType: 'FULLTEXT', preview: true },
    ],
  ])('%s', (_, form, body) => {
    expect(indexBody(form, true)).toEqual({ body })
  })

  it.each([
    [{ name: '', indexType: 'INDEX', columnSpecs: [{ name: 'a' }] }],
    [{ name: 'idx', indexType: 'INDEX', columnSpecs: [] }],
  ])('refused without a name or a column: %o', (form) => {
    expect(indexBody(form, false)).toEqual({ warn: 'indexes.selectColsAndName' })
  })
})

describe('foreign keys', () => {
  const form = (extra) => ({ name: '', columns: ['a'], referencedSchema: 'shop', referencedTable: 'p', referencedColumns: ['id'], onUpdate: '', onDelete: '', ...extra })
  it.each([
    ['the current database is left out', form(), { columns: ['a'], referencedTable: 'p', referencedColumns: ['id'] }],
    [
      'another schema, a name and actions',
      form({ name: ' fk1 ', referencedSchema: 'other', onUpdate: 'CASCADE', onDelete: 'SET NULL' }),
      { name: 'fk1', columns: ['a'], referencedSchema: 'other', referencedTable: 'p', referencedColumns: ['id'], onUpdate: 'CASCADE', onDelete: 'SET NULL' },
    ],
  ])('%s', (_, f, body) => {
    expect(foreignKeyBody(f, 'shop')).toEqual({ body })
  })

  it.each([
    [form({ columns: [] }), 'fk.selectLocalCols'],
    [form({ referencedTable: '' }), 'fk.selectRefTableCols'],
    [form({ referencedColumns: [] }), 'fk.selectRefTableCols'],
    [form({ columns: ['a', 'b'] }), 'fk.colCountMismatch'],
  ])('refused before any request: %o', (f, warn) => {
    expect(foreignKeyBody(f, 'shop')).toEqual({ warn })
  })

  it('references text and schema list', () => {
    expect(referencesText({ referencedSchema: 'shop', referencedTable: 'p', referencedColumns: ['a', 'b'] }, 'shop')).toBe('p (a, b)')
    expect(referencesText({ referencedSchema: 'x', referencedTable: 'p', referencedColumns: ['a'] }, 'shop')).toBe('x.p (a)')
    expect(schemaChoices(['a', 'b'], 'shop')).toEqual(['shop', 'a', 'b'])
    expect(schemaChoices([{ name: 'shop' }, { name: 'b' }], 'shop')).toEqual(['shop', 'b'])
  })
})

describe('triggers', () => {
  const form = { name: ' t1 ', timing: 'BEFORE', event: 'UPDATE', statement: ' SET NEW.a = 1 ' }
  it('creating only creates', () => {
    expect(triggerPlan(form, '')).toEqual({ steps: [{ op: 'create', body: { name: 't1', timing: 'BEFORE', event: 'UPDATE', statement: 'SET NEW.a = 1' } }] })
  })
  it('editing drops the remembered name first, then creates', () => {
    const plan = triggerPlan(form, 'old_t')
    expect(plan.steps.map((s) => s.op)).toEqual(['drop', 'create'])
    expect(plan.steps[0].name).toBe('old_t')
  })
  it.each([[{ ...form, name: '' }], [{ ...form, statement: '  ' }]])('refused: %o', (f) => {
    expect(triggerPlan(f, '')).toEqual({ warn: 'triggers.enterNameAndBody' })
  })
  it('statement column text', () => {
    expect(triggerStatementPreview('BEGIN\n  SET  NEW.a = 1;\nEND')).toBe('BEGIN SET NEW.a = 1; END')
    expect(triggerStatementPreview('x'.repeat(100))).toBe(`${'x'.repeat(80)}…`)
  })
})

describe('table options', () => {
  const info = { engine: 'InnoDB', collation: 'utf8mb4_general_ci', autoIncrement: 5, comment: 'old' }
  it.each([
    ['utf8mb4_general_ci', 'utf8mb4'],
    ['binary', 'binary'],
    ['', ''],
    ['_x', '_x'],
  ])('charset of %s', (c, cs) => {
    expect(charsetOfCollation(c)).toBe(cs)
  })
  it.each([
    ['nothing changed', {}, null],
    ['only the comment emptied', { comment: '' }, { preview: false, comment: '' }],
    ['engine and auto increment', { engine: 'MyISAM', autoIncrement: 100 }, { preview: false, engine: 'MyISAM', autoIncrement: 100 }],
    ['a new collation of the same charset', { collation: 'utf8mb4_bin' }, { preview: false, collation: 'utf8mb4_bin' }],
    ['a new charset', { charset: 'latin1', collation: 'latin1_swedish_ci' }, { preview: false, charset: 'latin1', collation: 'latin1_swedish_ci' }],
    ['a cleared auto increment is not sent', { autoIncrement: null }, null],
  ])('%s', (_, change, body) => {
    expect(optionsBody({ ...optionsFormOf(info), ...change }, info, false)).toEqual(body)
  })
  it.each([
    [null, '-'],
    [undefined, '-'],
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [5 * 1024 ** 2, '5.00 MB'],
    [3 * 1024 ** 3, '3.00 GB'],
    [2 * 1024 ** 4, '2.00 TB'],
  ])('size %s', (n, text) => {
    expect(formatSize(n)).toBe(text)
  })
})

it('production extra text', () => {
  expect(prodExtra('items')).toBe('Table: items')
  expect(prodExtra('items', 'indexes.indexNameCol', 'idx_a')).toBe('Table: items\nIndex Name: idx_a')
})

// ---- the fields tab against a fake server ----

const ok = (data) => [200, { code: 0, message: 'success', data }]
const prefix = '/connections/1/databases/shop/tables/items'

function fakeServer(routes) {
  const calls = []
  http.defaults.adapter = async (config) => {
    const key = `${config.method.toUpperCase()} ${config.url}`
    const body = typeof config.data === 'string' ? JSON.parse(config.data) : config.data
    calls.push({ key, body })
    const handler = routes[key]
    const [status, env] = handler ? handler(config, body) : [404, { code: 10004, message: 'not found' }]
    const response = { data: JSON.stringify(env), status, statusText: '', headers: {}, config, request: {} }
    if (status >= 400) throw new AxiosError(`Request failed with status code ${status}`, 'ERR_BAD_REQUEST', config, {}, response)
    return response
  }
  return calls
}

async function mountFields(environment = 'Development') {
  useConnectionsStore().connections = [{ id: 1, name: 'shopdb', type: 'mysql', environment }]
  const w = mount(TableFieldsDesigner, {
    props: { connectionId: 1, database: 'shop', table: 'items' },
    global: { plugins: [ElementPlus] },
    attachTo: document.body,
  })
  await flushPromises()
  return w
}
const row = (w, name) => w.find(`[data-test="fields-row"][data-field="${name}"]`)

describe('fields tab', () => {
  it('moves the third column up after the first, with the editor body', async () => {
    const calls = fakeServer({
      [`GET ${prefix}/schema`]: () => ok(threeCols()),
      [`PUT ${prefix}/columns/qty`]: () => ok({ sql: 'ALTER TABLE ...' }),
    })
    const w = await mountFields()
    await row(w, 'qty').trigger('click')
    await w.find('[data-test="fields-move-up"]').trigger('click')
    await flushPromises()
    const put = calls.find((c) => c.key === `PUT ${prefix}/columns/qty`)
    expect(put.body).toMatchObject({ type: 'int(11) unsigned', after: 'id', defaultType: 'literal', default: '0' })
    expect(calls.filter((c) => c.key === `GET ${prefix}/schema`)).toHaveLength(2)
  })

  it('a refused save shows the server message and detail, and keeps the edit', async () => {
    fakeServer({
      [`GET ${prefix}/schema`]: () => ok(threeCols()),
      [`PUT ${prefix}/columns/name`]: () => [400, { code: 10510, message: 'modify column failed', data: { detail: 'Invalid default value' } }],
    })
    const w = await mountFields()
    await row(w, 'name').trigger('click')
    await w.find('input[data-test="fields-edit-comment"]').setValue('new comment')
    await w.find('[data-test="fields-save"]').trigger('click')
    await flushPromises()
    expect(document.body.textContent).toContain('modify column failed: Invalid default value')
    expect(w.find('[data-test="fields-dirty"]').exists()).toBe(true)
  })

  it('on a production connection a cancelled confirmation sends nothing', async () => {
    const calls = fakeServer({ [`GET ${prefix}/schema`]: () => ok(threeCols()) })
    const confirm = vi.spyOn(ElMessageBox, 'confirm').mockRejectedValue('cancel')
    const w = await mountFields('Production')
    await row(w, 'name').trigger('click')
    await w.find('input[data-test="fields-edit-comment"]').setValue('x')
    await w.find('[data-test="fields-save"]').trigger('click')
    await flushPromises()
    expect(confirm).toHaveBeenCalledTimes(1)
    expect(confirm.mock.calls[0][0]).toContain('Field Name: name')
    expect(calls.filter((c) => c.key.startsWith('PUT'))).toHaveLength(0)
  })

  it('two selected columns become the key after both confirmations', async () => {
    const calls = fakeServer({
      [`GET ${prefix}/schema`]: () => ok(threeCols()),
      [`PUT ${prefix}/primary-key`]: () => ok({ sql: 'ALTER TABLE ...' }),
    })
    const confirm = vi.spyOn(ElMessageBox, 'confirm').mockResolvedValue('confirm')
    const w = await mountFields('Production')
    await row(w, 'name').trigger('click')
    await row(w, 'qty').trigger('click', { ctrlKey: true })
    expect(w.find('[data-test="fields-hint"]').text()).toContain('2 fields selected')
    await w.find('[data-test="fields-pk"]').trigger('click')
    await flushPromises()
    expect(confirm).toHaveBeenCalledTimes(2)
    expect(confirm.mock.calls[1][0]).toContain('set the primary key to (name, qty)')
    expect(calls.find((c) => c.key === `PUT ${prefix}/primary-key`).body).toEqual({ columns: ['name', 'qty'], preview: false })
  })
})

// ---- the other tabs against a fake server ----

async function mountTab(component, environment = 'Development') {
  useConnectionsStore().connections = [{ id: 1, name: 'shopdb', type: 'mysql', environment }]
  const w = mount(component, {
    props: { connectionId: 1, database: 'shop', table: 'items' },
    global: { plugins: [ElementPlus] },
    attachTo: document.body,
  })
  await flushPromises()
  return w
}
const inBody = (selector) => document.body.querySelector(selector)
const click = async (el) => {
  el.click()
  await flushPromises()
}
async function typeInto(input, value) {
  input.value = value
  input.dispatchEvent(new Event('input'))
  await flushPromises()
}

describe('indexes tab', () => {
  it('names the index until the user types one, and posts the specs in click order', async () => {
    const calls = fakeServer({
      [`GET ${prefix}/indexes`]: () => ok([{ name: 'PRIMARY', type: 'PRIMARY', method: 'BTREE', columns: 'id', unique: true }]),
      [`GET ${prefix}/schema`]: () => ok(threeCols()),
      [`POST ${prefix}/indexes`]: (_, body) => ok({ sql: `ALTER TABLE items ADD UNIQUE INDEX ${body.name}`, ...(body.preview ? { preview: true } : {}) }),
    })
    const IndexGrid = (await import('../src/designer/IndexGrid.vue')).default
    const w = await mountTab(IndexGrid)
    expect(w.text()).toContain('PRIMARY')
    await w.find('[data-test="index-new"]').trigger('click')
    await flushPromises()
    const unique = [...document.body.querySelectorAll('[data-test="index-type"] .el-radio-button')].find((e) => e.textContent.includes('UNIQUE'))
    await click(unique.querySelector('input'))
    await click(inBody('[data-test="index-columns"] [data-col="qty"]'))
    await click(inBody('[data-test="index-columns"] [data-col="name"]'))
    const name = inBody('input[data-test="index-name"]')
    expect(name.value).toBe('uniq_qty_name')
    await typeInto(name, 'by_stock')
    await click(inBody('[data-test="index-columns"] [data-col="id"]'))
    expect(name.value).toBe('by_stock')
    await click(inBody('[data-test="index-preview"]'))
    expect(inBody('[data-test="designer-preview-sql"]').textContent).toBe('ALTER TABLE items ADD UNIQUE INDEX by_stock')
    await click(inBody('[data-test="index-create"]'))
    const posts = calls.filter((c) => c.key === `POST ${prefix}/indexes`)
    expect(posts.map((c) => c.body.preview)).toEqual([true, false])
    expect(posts[1].body).toEqual({ name: 'by_stock', columnSpecs: [{ name: 'qty' }, { name: 'name' }, { name: 'id' }], unique: true, indexType: 'UNIQUE', preview: false })
    expect(calls.filter((c) => c.key === `GET ${prefix}/indexes`)).toHaveLength(2)
  })
})

describe('triggers tab', () => {
  it('an edit the server refuses has already dropped the old trigger: the list reloads', async () => {
    let triggers = [{ name: 'trg', timing: 'BEFORE', event: 'INSERT', statement: 'SET NEW.a = 1' }]
    const calls = fakeServer({
      [`GET ${prefix}/triggers`]: () => ok(triggers),
      [`DELETE ${prefix}/triggers/trg`]: () => {
        triggers = []
        return ok({ sql: 'DROP TRIGGER `shop`.`trg`' })
      },
      [`POST ${prefix}/triggers`]: () => [400, { code: 10345, message: 'create trigger failed', data: { detail: 'syntax error' } }],
    })
    vi.spyOn(ElMessageBox, 'confirm').mockResolvedValue('confirm')
    const TriggerGrid = (await import('../src/designer/TriggerGrid.vue')).default
    const w = await mountTab(TriggerGrid)
    expect(w.text()).toContain('SET NEW.a = 1')
    await w.find('[data-test="trigger-edit-trg"]').trigger('click')
    await flushPromises()
    await click(inBody('[data-test="trigger-save"]'))
    expect(calls.map((c) => c.key)).toEqual([`GET ${prefix}/triggers`, `DELETE ${prefix}/triggers/trg`, `POST ${prefix}/triggers`, `GET ${prefix}/triggers`])
    expect(calls[2].body).toEqual({ name: 'trg', timing: 'BEFORE', event: 'INSERT', statement: 'SET NEW.a = 1' })
    expect(document.body.textContent).toContain('create trigger failed: syntax error')
    expect(w.text()).toContain('No triggers')
  })
})

describe('options tab', () => {
  const info = { engine: 'InnoDB', rows: 3, dataLength: 16384, indexLength: 0, autoIncrement: 4, collation: 'utf8mb4_general_ci', comment: 'old', createTime: '2026-01-01T00:00:00Z', updateTime: null }
  it('emptying the comment sends only the comment', async () => {
    const calls = fakeServer({
      [`GET ${prefix}/info`]: () => ok(info),
      [`PUT ${prefix}/options`]: () => ok({ sql: "ALTER TABLE `shop`.`items` COMMENT = ''" }),
    })
    const TableInfo = (await import('../src/designer/TableInfo.vue')).default
    const w = await mountTab(TableInfo)
    expect(w.text()).toContain('16.0 KB')
    await w.find('input[data-test="options-comment"]').setValue('')
    await w.find('[data-test="options-save"]').trigger('click')
    await flushPromises()
    expect(calls.find((c) => c.key === `PUT ${prefix}/options`).body).toEqual({ preview: false, comment: '' })
  })
  it('an edit put back sends nothing', async () => {
    const calls = fakeServer({ [`GET ${prefix}/info`]: () => ok(info) })
    const TableInfo = (await import('../src/designer/TableInfo.vue')).default
    const w = await mountTab(TableInfo)
    await w.find('input[data-test="options-comment"]').setValue('x')
    await w.find('input[data-test="options-comment"]').setValue('old')
    await w.find('[data-test="options-save"]').trigger('click')
    await flushPromises()
    expect(document.body.textContent).toContain('Nothing changed')
    expect(calls.filter((c) => c.key.startsWith('PUT'))).toHaveLength(0)
    expect(w.find('[data-test="options-save"]').attributes('disabled')).toBeDefined()
  })
})

describe('designer tabs', () => {
  it('the SQL tab loads the DDL each time it is chosen; a failure empties it', async () => {
    let fail = false
    const calls = fakeServer({
      [`GET ${prefix}/schema`]: () => ok(threeCols()),
      [`GET ${prefix}/ddl`]: () => (fail ? [400, { code: 10302, message: 'table not found' }] : ok({ ddl: 'CREATE TABLE `items` (\n  `id` int\n)' })),
    })
    const TableDesigner = (await import('../src/designer/TableDesigner.vue')).default
    const w = await mountTab(TableDesigner)
    expect(calls.filter((c) => c.key.endsWith('/ddl'))).toHaveLength(0)
    await click(inBody('#tab-sql'))
    expect(w.find('[data-test="designer-ddl"]').text()).toContain('CREATE TABLE `items`')
    await click(inBody('#tab-fields'))
    fail = true
    await click(inBody('#tab-sql'))
    expect(calls.filter((c) => c.key.endsWith('/ddl'))).toHaveLength(2)
    expect(w.find('[data-test="designer-ddl"]').text()).toBe('No DDL to show')
    expect(document.body.textContent).toContain('table not found')
  })
})

describe('dropping a named object from a list tab', () => {
  const cases = [
    ['IndexGrid', 'indexes', { name: 'by_qty', type: 'INDEX', method: 'BTREE', columns: 'qty', unique: false }, 'index-drop-by_qty'],
    ['ForeignKeyGrid', 'foreign-keys', { name: 'fk_owner', columns: ['owner_id'], referencedTable: 'owners', referencedColumns: ['id'], onDelete: 'CASCADE', onUpdate: 'RESTRICT' }, 'fk-drop-fk_owner'],
    ['TriggerGrid', 'triggers', { name: 'trg', timing: 'BEFORE', event: 'INSERT', statement: 'SET NEW.a = 1' }, 'trigger-drop-trg'],
  ]
  it.each(cases)('%s: confirmed, it deletes and reloads; a refused production confirmation sends nothing', async (file, path, row, button) => {
    const routes = {
      [`GET ${prefix}/${path}`]: () => ok([row]),
      [`GET ${prefix}/schema`]: () => ok(threeCols()),
      [`DELETE ${prefix}/${path}/${row.name}`]: () => ok({ sql: 'DROP' }),
    }
    const component = (await import(`../src/designer/${file}.vue`)).default

    let calls = fakeServer(routes)
    const confirm = vi.spyOn(ElMessageBox, 'confirm').mockResolvedValue('confirm')
    let w = await mountTab(component)
    await w.find(`[data-test="${button}"]`).trigger('click')
    await flushPromises()
    expect(confirm).toHaveBeenCalledTimes(1)
    const keys = calls.map((c) => c.key).filter((k) => !k.endsWith('/schema'))
    expect(keys).toEqual([`GET ${prefix}/${path}`, `DELETE ${prefix}/${path}/${row.name}`, `GET ${prefix}/${path}`])
    w.unmount()

    calls = fakeServer(routes)
    confirm.mockReset()
    confirm.mockResolvedValueOnce('confirm').mockRejectedValueOnce('cancel')
    w = await mountTab(component, 'Production')
    await w.find(`[data-test="${button}"]`).trigger('click')
    await flushPromises()
    expect(confirm).toHaveBeenCalledTimes(2)
    expect(calls.some((c) => c.key.startsWith('DELETE'))).toBe(false)
    w.unmount()
  })
})
