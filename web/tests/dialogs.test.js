import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { onDialogEvent, useDialogsStore } from '../src/stores/dialogs'
import {
  BUILTIN_CHARSETS,
  collationAfterCharsetChange,
  collationOptions,
  databaseBody,
  databaseConfirmExtra,
  databaseFormProblem,
  databasePreview,
  defaultCollationFor,
  initialCharset,
  isValidObjectName,
  normalizeCharsets,
  addedColumnRow,
  buildColumns,
  createTableRequest,
  defaultSpec,
  exportBody,
  exportProblem,
  firstColumnRow,
  formatElapsed,
  formatFileSize,
  importErrorLines,
  importSubject,
  orderTableList,
  searchTableList,
  viewSavedAs,
  NEW_VIEW_DEFINITION,
} from '../src/dialogs/rules'
import { LONG_WORK_TIMEOUT_MS, downloadHttp, http } from '../src/api/http'
import { databaseApi } from '../src/api/modules'

describe('object names', () => {
  it.each([
    ['shop', true],
    ['  shop  ', true],
    ['a'.repeat(64), true],
    ['a'.repeat(65), false],
    ['', false],
    ['   ', false],
    ['sh`op', false],
    ['shop;drop', false],
    ['tab\there', false],
    ['new\nline', false],
    ['日本語', true],
    ['with space', true],
  ])('%j valid: %s', (name, ok) => expect(isValidObjectName(name)).toBe(ok))
})

const server = normalizeCharsets({
  serverCharset: 'latin1',
  charsets: [
    { name: 'latin1', description: 'cp1252', defaultCollation: 'latin1_swedish_ci', collations: ['latin1_swedish_ci', 'latin1_bin'] },
    { name: 'utf8mb4', description: 'UTF-8', defaultCollation: 'utf8mb4_uca1400_ai_ci', collations: ['utf8mb4_general_ci', 'utf8mb4_bin', 'utf8mb4_uca1400_ai_ci'] },
    { name: 'koi8r', description: 'KOI8-R', defaultCollation: '', collations: ['koi8r_bin', 'koi8r_general_ci'] },
    { name: 'empty', description: '', defaultCollation: '', collations: [] },
  ],
})

describe('character sets', () => {
  it('an empty, failed or malformed list falls back to the built-in one', () => {
    for (const r of [null, {}, { charsets: [] }, { charsets: [{ name: '' }, 5] }]) expect(normalizeCharsets(r).charsets).toBe(BUILTIN_CHARSETS)
    expect(server.serverCharset).toBe('latin1')
    expect(server.charsets.map((c) => c.name)).toEqual(['latin1', 'utf8mb4', 'koi8r', 'empty'])
  })

  it.each([
    [server.charsets, 'latin1', 'utf8mb4'],
    [server.charsets.filter((c) => c.name !== 'utf8mb4'), 'latin1', 'latin1'],
    [server.charsets.filter((c) => c.name !== 'utf8mb4'), 'gone', 'latin1'],
    [server.charsets.filter((c) => c.name === 'koi8r'), '', 'koi8r'],
    [[], '', ''],
  ])('create mode starts with the first of utf8mb4, the server default, the first listed (%#)', (list, def, want) => {
    expect(initialCharset(list, def)).toBe(want)
  })

  it.each([
    ['utf8mb4', 'utf8mb4_general_ci'], // always, whatever the server's default
    ['latin1', 'latin1_swedish_ci'],
    ['koi8r', 'koi8r_bin'], // no default: the first
    ['empty', ''],
    ['unknown', ''],
    ['', ''],
  ])('default collation of %j is %j', (cs, want) => expect(defaultCollationFor(cs, server.charsets)).toBe(want))

  it.each([
    ['', 'latin1_bin', ''], // cleared charset clears the collation
    ['nope', 'latin1_bin', ''], // unknown charset
    ['latin1', 'latin1_bin', 'latin1_bin'], // kept when listed
    ['latin1', 'utf8mb4_bin', 'latin1_swedish_ci'], // not in the list: the default
    ['latin1', '', 'latin1_swedish_ci'],
    ['utf8mb4', 'latin1_bin', 'utf8mb4_general_ci'],
  ])('charset %j with collation %j gives %j', (cs, coll, want) => {
    expect(collationAfterCharsetChange(cs, coll, server.charsets)).toBe(want)
  })

  it('the current collation leads the choices when the charset lacks it', () => {
    expect(collationOptions('latin1', 'latin1_bin', server.charsets)).toEqual(['latin1_swedish_ci', 'latin1_bin'])
    expect(collationOptions('latin1', 'legacy_ci', server.charsets)).toEqual(['legacy_ci', 'latin1_swedish_ci', 'latin1_bin'])
    expect(collationOptions('', '', server.charsets)).toEqual([])
  })
})

describe('database dialog', () => {
  it.each([
    ['create', '', 'utf8mb4', 'utf8mb4_bin', 'CREATE DATABASE <database_name>\n  CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;'],
    ['create', ' sh`op ', '', '', 'CREATE DATABASE `sh``op`;'],
    ['create', 'shop', 'latin1', '', 'CREATE DATABASE `shop`\n  CHARACTER SET latin1;'],
    ['edit', 'shop', '', 'latin1_bin', 'ALTER DATABASE `shop`\n  COLLATE latin1_bin;'],
  ])('%s preview of %j / %j / %j', (mode, name, cs, coll, want) => {
    expect(databasePreview(mode, name, cs, coll)).toBe(want)
  })

  it.each([
    ['create', 'a'.repeat(64), '', '', ''],
    ['create', 'a'.repeat(65), 'utf8mb4', '', 'dbDialog.invalidName'],
    ['create', 'a`b', 'utf8mb4', '', 'dbDialog.invalidName'],
    ['create', 'a;b', 'utf8mb4', '', 'dbDialog.invalidName'],
    ['create', '  ', 'utf8mb4', '', 'dbDialog.invalidName'],
    ['edit', 'shop', '', '', 'dbDialog.selectCharsetOrCollation'],
    ['edit', 'shop', '', 'latin1_bin', ''],
    ['edit', 'shop', 'latin1', '', ''],
  ])('%s %j %j %j warns %j', (mode, name, cs, coll, want) => {
    expect(databaseFormProblem(mode, name, cs, coll)).toBe(want)
  })

  it('sends only what is set; the name only when creating', () => {
    expect(databaseBody('create', ' shop ', '', '')).toEqual({ name: 'shop' })
    expect(databaseBody('create', 'shop', 'utf8mb4', 'utf8mb4_bin')).toEqual({ name: 'shop', charset: 'utf8mb4', collation: 'utf8mb4_bin' })
    expect(databaseBody('edit', 'shop', 'latin1', '')).toEqual({ charset: 'latin1' })
  })

  it('names the database, charset and collation in the production confirmation', () => {
    const labels = { dbName: 'Database Name', charset: 'Charset' }
    expect(databaseConfirmExtra(labels, 'shop', '', '')).toBe('Database Name: shop')
    expect(databaseConfirmExtra(labels, 'shop', 'latin1', 'latin1_bin')).toBe('Database Name: shop\nCharset: latin1 (latin1_bin)')
    expect(databaseConfirmExtra(labels, 'shop', '', 'latin1_bin')).toBe('Database Name: shop')
  })
})

describe('dialogs store', () => {
  beforeEach(() => setActivePinia(createPinia()))

  it('opens a kind with its seed, rebuilds on each opening and sends events to the opener and subscribers', () => {
    const store = useDialogsStore()
    const saved = vi.fn()
    const seen = []
    const stop = onDialogEvent((e) => seen.push(e))
    store.open('database', { connectionId: 3, mode: 'create' }, { saved })
    expect(store.isOpen('database')).toBe(true)
    expect(store.slots.database.seq).toBe(1)
    store.emitEvent('database', 'saved', { name: 'x' })
    expect(saved).toHaveBeenCalledWith({ name: 'x' }, { connectionId: 3, mode: 'create' })
    expect(seen).toEqual([{ kind: 'database', event: 'saved', payload: { name: 'x' }, seed: { connectionId: 3, mode: 'create' } }])
    store.open('database', { connectionId: 4, mode: 'edit', database: 'd' })
    expect(store.slots.database.seq).toBe(2)
    store.emitEvent('database', 'saved', {})
    expect(saved).toHaveBeenCalledTimes(1)
    stop()
    store.close('database')
    expect(store.isOpen('database')).toBe(false)
    expect(() => store.open('nope')).toThrow()
  })

  it('a throwing handler does not stop the subscribers', () => {
    const store = useDialogsStore()
    const seen = vi.fn()
    const stop = onDialogEvent(seen)
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    store.open('ddl', { ddl: 'x', title: 't' }, { closed: () => { throw new Error('boom') } })
    store.emitEvent('ddl', 'closed')
    expect(seen).toHaveBeenCalledTimes(1)
    warn.mockRestore()
    stop()
  })
})

describe('create-table dialog', () => {
  it.each([
    ['', null],
    ['   ', null],
    ['null', { defaultType: 'null' }],
    [' NuLL ', { defaultType: 'null' }],
    ['current_timestamp', { defaultType: 'expression', default: 'current_timestamp' }],
    [' CURRENT_TIMESTAMP(3) ', { defaultType: 'expression', default: 'CURRENT_TIMESTAMP(3)' }],
    ['CURRENT_TIMESTAMPX', { defaultType: 'literal', default: 'CURRENT_TIMESTAMPX' }],
    ['nullable', { defaultType: 'literal', default: 'nullable' }],
    [' 0 ', { defaultType: 'literal', default: ' 0 ' }],
    ["it's", { defaultType: 'literal', default: "it's" }],
  ])('default %j travels as %j', (text, want) => expect(defaultSpec(text)).toEqual(want))

  it('starts with an unsigned auto-increment bigint key; added rows are nullable varchar(255)', () => {
    expect(buildColumns([firstColumnRow('Primary key')])).toEqual([
      { name: 'id', type: 'bigint unsigned', nullable: false, primaryKey: true, autoIncrement: true, comment: 'Primary key' },
    ])
    expect(buildColumns([{ ...addedColumnRow(), name: ' title ' }])).toEqual([{ name: 'title', type: 'varchar(255)', nullable: true }])
  })

  it('skips rows without a name or a type and builds lengths and decimals', () => {
    const rows = [
      { ...addedColumnRow(), name: '  ' },
      { ...addedColumnRow(), name: 'x', baseType: ' ' },
      { ...addedColumnRow(), name: 'price', baseType: 'decimal', length: '10', decimals: '2', nullable: false, default: '0.00' },
      { ...addedColumnRow(), name: 'kind', baseType: 'enum', length: "'a','b'", default: 'NULL', comment: '  ' },
    ]
    expect(buildColumns(rows)).toEqual([
      { name: 'price', type: 'decimal(10,2)', nullable: false, defaultType: 'literal', default: '0.00' },
      { name: 'kind', type: "enum('a','b')", nullable: true, defaultType: 'null' },
    ])
  })

  it.each([
    [{ name: ' ' }, [firstColumnRow('')], 'createTable.enterTableName'],
    [{ name: 't' }, [{ ...addedColumnRow() }], 'createTable.addAtLeastOneCol'],
    [{ name: 't' }, [], 'createTable.addAtLeastOneCol'],
  ])('warns %#', (form, rows, want) => expect(createTableRequest(form, rows, false)).toEqual({ problem: want }))

  it('sends the options trimmed and only when set, with the preview flag', () => {
    const r = createTableRequest({ name: ' t ', engine: 'InnoDB', charset: ' ', collation: ' utf8mb4_bin ', comment: '' }, [firstColumnRow('')], true)
    expect(r.body).toEqual({
      name: 't',
      columns: [{ name: 'id', type: 'bigint unsigned', nullable: false, primaryKey: true, autoIncrement: true }],
      engine: 'InnoDB',
      collation: 'utf8mb4_bin',
      preview: true,
    })
  })
})

describe('SQL export and import', () => {
  it('needs at least one thing to include; sends tables only when some are chosen', () => {
    const all = { structure: true, data: true, views: true, triggers: true, dropTable: false, tables: [] }
    expect(exportProblem(all)).toBe('')
    expect(exportProblem({ ...all, structure: false, data: false, views: false, triggers: false })).toBe('exportSql.selectAtLeastOne')
    expect(exportProblem({ structure: false, data: false, views: false, triggers: true })).toBe('')
    expect(exportBody(all)).toEqual({ structure: true, data: true, dropTable: false, includeViews: true, includeTriggers: true })
    expect('tables' in exportBody(all)).toBe(false)
    expect(exportBody({ ...all, data: false, dropTable: true, tables: ['a', 'b'] })).toEqual({
      structure: true, data: false, dropTable: true, includeViews: true, includeTriggers: true, tables: ['a', 'b'],
    })
  })

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [1024 * 1024, '1.00 MB'],
    [5.5 * 1024 * 1024, '5.50 MB'],
  ])('%d bytes read %j', (n, want) => expect(formatFileSize(n)).toBe(want))

  it.each([
    [0, '0:00'],
    [999, '0:00'],
    [61000, '1:01'],
    [3600000 + 62000, '1:01:02'],
  ])('%d ms elapsed read %j', (ms, want) => expect(formatElapsed(ms)).toBe(want))

  it('reports one line per failed statement and names the script', () => {
    const reply = { executed: 3, failed: 2, total: 5, duration: 7, errors: [{ statement: 2, detail: 'no such table' }, { statement: 5, detail: 'dup' }] }
    expect(importErrorLines(reply)).toEqual(['#2: no such table', '#5: dup'])
    expect(importErrorLines({})).toEqual([])
    expect(importSubject({ name: 'dump.sql' }, 'ignored')).toBe('dump.sql')
    expect(importSubject(null, 'SELECT 1;')).toBe('SQL (9)')
  })

  it('waits longer than the server lets a dump or import run (900 s)', () => {
    expect(LONG_WORK_TIMEOUT_MS).toBeGreaterThan(900000)
  })
})

describe('view dialog', () => {
  it.each([
    [false, false, 'v', 'SELECT 1', 'CREATE VIEW v AS SELECT 1'],
    [false, true, 'v', 'SELECT 1', 'CREATE OR REPLACE VIEW v AS SELECT 1'],
    [true, false, 'v', 'SELECT 2', 'CREATE OR REPLACE VIEW v AS SELECT 2'],
    [false, false, '  ', 'SELECT 1', 'CREATE VIEW view AS SELECT 1'],
  ])('editing %s, or replace %s: %j', (editing, orReplace, name, def, want) => {
    expect(viewSavedAs(editing, orReplace, name, def)).toBe(want)
  })
  it('starts a new view from a SELECT skeleton', () => expect(NEW_VIEW_DEFINITION).toBe('SELECT \n  *\nFROM '))
})

describe('table list', () => {
  const items = [
    { name: 'orders', comment: 'Customer purchases' },
    { name: 'Beta', comment: '' },
    { name: 'alpha', comment: '' },
    { name: 'users', comment: 'people' },
  ]
  it('puts favourites first in their order, then names in locale order; views by name only', () => {
    expect(orderTableList(items, [{ table: 'users' }, { table: 'gone' }, { table: 'orders' }], 'tables').map((x) => x.name)).toEqual(['users', 'orders', 'alpha', 'Beta'])
    expect(orderTableList(items, [{ table: 'users' }], 'views').map((x) => x.name)).toEqual(['alpha', 'Beta', 'orders', 'users'])
  })
  it.each([
    ['', ['orders', 'Beta', 'alpha', 'users']],
    ['  BETA ', ['Beta']],
    ['purchase', ['orders']],
    ['PEOPLE', ['users']],
    ['zzz', []],
  ])('search %j finds %j', (q, want) => expect(searchTableList(items, q).map((x) => x.name)).toEqual(want))
})

describe('dump and import requests', () => {
  // Records each request and answers it at once.
  function record(client, data) {
    const seen = []
    client.defaults.adapter = async (config) => {
      seen.push(config)
      return { data, status: 200, statusText: '', headers: {}, config, request: {} }
    }
    return seen
  }

  it('wait past the server deadline and report progress', async () => {
    const seen = record(http, JSON.stringify({ code: 0, message: 'success', data: { executed: 1, failed: 0, total: 1, duration: 1 } }))
    const progress = () => {}
    await databaseApi.importSql(1, 'shop', 'SELECT 1', false, undefined, progress)
    await databaseApi.importSqlFile(1, 'shop', new Blob(['SELECT 1']), true, undefined, progress)
    for (const c of seen) {
      expect(c.timeout).toBeGreaterThan(900000)
      expect(typeof c.onUploadProgress).toBe('function')
    }
    expect(seen[1].data.get('continueOnError')).toBe('true')
    const down = record(downloadHttp, new Blob(['-- dump']))
    globalThis.URL.createObjectURL = () => 'blob:x'
    globalThis.URL.revokeObjectURL = () => {}
    // jsdom cannot follow the download link.
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {})
    await databaseApi.exportSql(1, 'shop', { structure: true }, undefined, progress)
    expect(down[0].timeout).toBeGreaterThan(900000)
    expect(typeof down[0].onDownloadProgress).toBe('function')
    expect(click).toHaveBeenCalledTimes(1)
    click.mockRestore()
  })
})
