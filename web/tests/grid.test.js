import { describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import CellValue from '../src/console/CellValue.vue'
import VirtualList from '../src/components/VirtualList.vue'
import { blobSizeText, cellView } from '../src/sql/cellView'
import {
  StagedChanges,
  addRowBody,
  addRowForm,
  buildFilterConditions,
  cellValuesEqual,
  columnMinWidth,
  convertInput,
  copyRowsText,
  editMode,
  exportBody,
  filterForCell,
  gridQueryParams,
  isEditableColumn,
  isIntegerColumn,
  modalInputText,
  pageFromInput,
  rowIdentity,
  rowsRange,
} from '../src/table/grid'
import { cellAt, rangeCopyLines, useColumnRangeSelection } from '../src/table/rangeSelection'

const col = (name, type, extra = {}) => ({ name, type, isPrimary: false, isNullable: true, isAutoInc: false, ...extra })

describe('cell display', () => {
  it.each([
    [null, 'null', 'NULL'],
    [undefined, 'null', 'NULL'],
    [{ type: 'blob', size: 0, hex: '' }, 'blob', '<BLOB 0 B>'],
    [{ type: 'blob', size: 1023 }, 'blob', '<BLOB 1023 B>'],
    [{ blob: true, size: 1024, hex: '0x00' }, 'blob', '<BLOB 1.0 KB>'],
    [{ blob: true, size: 1536 }, 'blob', '<BLOB 1.5 KB>'],
    [{ type: 'json', value: '{\n  "a":   1\n}' }, 'text', '{ "a": 1 }'],
    [{ type: 'text', value: 'a\nb', truncated: true, fullLength: 900 }, 'text', 'a\nb'],
    [42, 'text', '42'],
    [false, 'text', 'false'],
    [{ a: 1 }, 'text', '{\n  "a": 1\n}'],
  ])('shows %j as %s %j', (v, kind, text) => {
    expect(cellView(v)).toEqual({ kind, text })
  })

  it('cuts JSON at 120 characters', () => {
    const long = JSON.stringify({ k: 'x'.repeat(200) })
    const { text } = cellView({ type: 'json', value: long })
    expect(text).toBe(long.slice(0, 120) + '...')
    const exact = 'y'.repeat(120)
    expect(cellView({ type: 'json', value: exact }).text).toBe(exact)
    expect(blobSizeText(undefined)).toBe('0 B')
  })

  it('never renders cell text as HTML', () => {
    const w = mount(CellValue, { props: { value: '<img src=x onerror=alert(1)><b>bold</b>' } })
    expect(w.find('img').exists()).toBe(false)
    expect(w.find('b').exists()).toBe(false)
    expect(w.text()).toBe('<img src=x onerror=alert(1)><b>bold</b>')
    const j = mount(CellValue, { props: { value: { type: 'json', value: '"<script>x</script>"' } } })
    expect(j.find('script').exists()).toBe(false)
    expect(mount(CellValue, { props: { value: null } }).find('.null-value').text()).toBe('NULL')
  })
})

describe('filter bar conditions', () => {
  it('builds the list in row order', () => {
    const rows = [
      { field: '', operator: '=', value: 'skipped' },
      { field: 'a', operator: '=', value: '' },
      { field: 'b', operator: 'LIKE', value: ' %x% ' },
      { field: 'c', operator: 'IS NULL', value: 'ignored' },
      { field: 'd', operator: 'IS NOT NULL' },
      { field: 'e', operator: 'IN', value: ' 1, ,2 ,3,' },
      { field: 'f', operator: 'NOT IN', value: ' , ' },
      { field: 'g', operator: 'NOT IN', value: 'x' },
      { field: 'h', operator: '>=', value: '10' },
    ]
    expect(buildFilterConditions(rows)).toEqual([
      { field: 'a', operator: '=', value: '' },
      { field: 'b', operator: 'LIKE', value: ' %x% ' },
      { field: 'c', operator: 'IS NULL' },
      { field: 'd', operator: 'IS NOT NULL' },
      { field: 'e', operator: 'IN', value: ['1', '2', '3'] },
      { field: 'g', operator: 'NOT IN', value: ['x'] },
      { field: 'h', operator: '>=', value: '10' },
    ])
  })

  it('leaves empty parts out of the page query', () => {
    expect(gridQueryParams({ page: 1, pageSize: 50, sortField: '', sortOrder: '', filters: [], fastCount: false })).toEqual({ page: 1, pageSize: 50 })
    const f = [{ field: 'id', operator: 'IN', value: ['1', '2'] }]
    expect(gridQueryParams({ page: 3, pageSize: 20, sortField: 'id', sortOrder: 'DESC', filters: f, fastCount: true })).toEqual({
      page: 3,
      pageSize: 20,
      sortField: 'id',
      sortOrder: 'DESC',
      filters: JSON.stringify(f),
      skipCount: 'true',
    })
    expect(exportBody('csv', { sortField: '', sortOrder: '' })).toEqual({ format: 'csv', sortField: '', sortOrder: '', filters: [] })
    expect(filterForCell('n', null)).toEqual({ field: 'n', operator: 'IS NULL' })
    expect(filterForCell('n', { type: 'text', value: 'long' })).toEqual({ field: 'n', operator: '=', value: 'long' })
    expect(filterForCell('n', 0)).toEqual({ field: 'n', operator: '=', value: '0' })
  })
})

describe('paging and columns', () => {
  it.each([
    ['', null],
    ['abc', null],
    ['0', null],
    ['-2', null],
    ['2.7', 2],
    ['99', 5],
    [' 1 ', 1],
  ])('page input %j gives %j of 5', (text, page) => {
    expect(pageFromInput(text, 5)).toBe(page)
  })

  it('computes the count text and widths', () => {
    expect(rowsRange(2, 50, 50, 120)).toEqual({ start: 51, end: 100, total: 120 })
    expect(rowsRange(3, 50, 20, 120)).toEqual({ start: 101, end: 120, total: 120 })
    expect(rowsRange(1, 50, 0, 0)).toBe(null)
    expect(columnMinWidth('id 🔑')).toBe(120)
    expect(columnMinWidth('a_rather_long_column_name')).toBe(8 * 25 + 32)
  })

  it('knows editable and integer columns', () => {
    const page = { hasPrimaryKey: true }
    expect(isEditableColumn(page, col('name', 'varchar(20)'))).toBe(true)
    expect(isEditableColumn(page, col('id', 'int', { isPrimary: true }))).toBe(false)
    expect(isEditableColumn(page, col('seq', 'bigint', { isAutoInc: true }))).toBe(false)
    expect(isEditableColumn({ hasPrimaryKey: false }, col('name', 'text'))).toBe(false)
    expect(['int(11) unsigned', 'TINYINT', 'year', 'integer', 'mediumint(8)'].every((t) => isIntegerColumn({ type: t }))).toBe(true)
    expect(['bigint', 'decimal(10,2)', 'point', ''].some((t) => isIntegerColumn({ type: t }))).toBe(false)
  })
})

describe('cell edits', () => {
  it.each([
    ['varchar(10)', 'short', 'inline'],
    ['varchar(10)', 'a\nb', 'modal'],
    ['varchar(900)', 'x'.repeat(201), 'modal'],
    ['TEXT', 'short', 'modal'],
    ['json', { type: 'json', value: '{}' }, 'modal'],
    ["enum('a','b')", 'a', 'enum'],
    ['ENUM (\'a\')', 'a', 'enum'],
    ['blob', { type: 'blob', size: 3 }, 'blob'],
  ])('a %s cell %j opens %s', (type, value, mode) => {
    expect(editMode(col('c', type), value)).toBe(mode)
  })

  it('converts input on integer columns only', () => {
    const i = col('n', 'int(11)')
    expect(convertInput('42', i)).toBe(42)
    expect(convertInput('-7', i)).toBe(-7)
    expect(convertInput('', i)).toBe('')
    expect(convertInput('4.5', i)).toBe('4.5')
    expect(convertInput('9007199254740993', i)).toBe('9007199254740993')
    expect(convertInput('42', col('b', 'bigint'))).toBe('42')
    expect(convertInput('42', col('s', 'varchar(5)'))).toBe('42')
  })

  it('compares cell values', () => {
    expect(cellValuesEqual(null, undefined)).toBe(true)
    expect(cellValuesEqual(null, '')).toBe(false)
    expect(cellValuesEqual(1, '1')).toBe(true)
    expect(cellValuesEqual({ type: 'json', value: '[1]' }, '[1]')).toBe(true)
    expect(cellValuesEqual({ type: 'text', value: 'a', truncated: true }, 'b')).toBe(false)
  })

  it('re-indents JSON for the modal editor', () => {
    expect(modalInputText(col('j', 'json'), { type: 'json', value: '{"a":1}' })).toBe('{\n  "a": 1\n}')
    expect(modalInputText(col('j', 'json'), { type: 'json', value: '{bad' })).toBe('{bad')
    expect(modalInputText(col('t', 'text'), '{"a":1}')).toBe('{"a":1}')
  })
})

describe('staged changes', () => {
  const pks = ['id', 'k']
  const columns = [col('id', 'int', { isPrimary: true }), col('k', 'varchar(5)', { isPrimary: true }), col('name', 'varchar(20)'), col('doc', 'json'), col('n', 'int')]
  const byName = Object.fromEntries(columns.map((c) => [c.name, c]))
  const page = () => [
    { id: 1, k: 'a', name: 'one', doc: { type: 'json', value: '{}', truncated: false }, n: 5 },
    { id: 2, k: 'b', name: null, doc: null, n: null },
  ]

  it('keys rows by their primary-key values', () => {
    expect(rowIdentity({ id: 1, k: 'a', name: 'x' }, pks)).toBe('[1,"a"]')
    expect(rowIdentity({ id: 1 }, pks)).toBe('[1,null]')
  })

  it('stages, counts, previews and applies', () => {
    const rows = page()
    const s = new StagedChanges()
    s.load(rows, pks)
    expect(s.stage(rows[0], byName.name, 'one')).toBe(false)
    expect(s.pendingCount).toBe(0)
    expect(s.stage(rows[0], byName.name, 'uno')).toBe(true)
    expect(s.stage(rows[1], byName.name, null)).toBe(false)
    s.stage(rows[1], byName.n, 9)
    s.stage(rows[1], byName.doc, '{"a":[1,2]}')
    expect(s.pendingCount).toBe(3)
    expect(s.isDirty(rows[1], 'doc')).toBe(true)
    expect(s.isDirty(rows[0], 'n')).toBe(false)
    expect(rows[1].doc).toEqual({ type: 'json', value: '{"a":[1,2]}', truncated: false })
    expect(s.updates()).toEqual([
      { keys: { id: 1, k: 'a' }, data: { name: 'uno' } },
      { keys: { id: 2, k: 'b' }, data: { n: 9, doc: '{"a":[1,2]}' } },
    ])
    s.applied(rows)
    expect(s.pendingCount).toBe(0)
    expect(s.updates()).toEqual([])
    // The applied value is now the loaded one: staging it back is a change.
    expect(s.stage(rows[0], byName.name, 'one')).toBe(true)
    expect(s.updates()).toEqual([{ keys: { id: 1, k: 'a' }, data: { name: 'one' } }])
  })

  it('drops a cell staged back to its loaded value', () => {
    const rows = page()
    const s = new StagedChanges()
    s.load(rows, pks)
    s.stage(rows[0], byName.name, 'changed')
    s.stage(rows[0], byName.name, 'one')
    expect(s.pendingCount).toBe(0)
    expect(s.staged.size).toBe(0)
    expect(rows[0].name).toBe('one')
  })

  it('shows long text as a long-text cell and discards back to the snapshot', () => {
    const rows = page()
    const s = new StagedChanges()
    s.load(rows, pks)
    const long = 'z'.repeat(250)
    s.stage(rows[0], byName.name, long)
    expect(rows[0].name).toEqual({ type: 'text', value: long, truncated: true, fullLength: 250 })
    s.stage(rows[0], byName.doc, null)
    s.discard(rows)
    expect(rows).toEqual(page())
    expect(s.pendingCount).toBe(0)
  })

  it('a loaded snapshot is not changed by edits of the row', () => {
    const rows = page()
    const s = new StagedChanges()
    s.load(rows, pks)
    rows[0].doc.value = 'mutated'
    expect(s.snapshotOf(rows[0]).doc.value).toBe('{}')
  })
})

describe('row copies and the add-row form', () => {
  const names = ['id', 'name', 'note']
  const rows = [
    { id: 1, name: "it's", note: null },
    { id: 2, name: 'tab\there', note: { type: 'text', value: 'line\nbreak' } },
  ]
  it.each([
    ['insert', "INSERT INTO `t` (`id`, `name`, `note`) VALUES (1, 'it\\'s', NULL);\nINSERT INTO `t` (`id`, `name`, `note`) VALUES (2, 'tab\there', 'line\\nbreak');"],
    ['json', '[\n  {\n    "id": 1,\n    "name": "it\'s",\n    "note": null\n  },\n  {\n    "id": 2,\n    "name": "tab\\there",\n    "note": "line\\nbreak"\n  }\n]'],
    ['tsv', "id\tname\tnote\n1\tit's\t\n2\ttab here\tline break"],
  ])('copies rows as %s', (fmt, text) => {
    expect(copyRowsText(fmt, 't', names, rows)).toBe(text)
  })

  it('copies a single row as one JSON object', () => {
    expect(JSON.parse(copyRowsText('json', 't', names, rows.slice(0, 1)))).toEqual({ id: 1, name: "it's", note: null })
  })

  it('fills the form from a row and builds the body', () => {
    const columns = [col('id', 'int', { isPrimary: true, isAutoInc: true, isNullable: false }), col('name', 'varchar(9)'), col('note', 'text'), col('code', 'char(2)', { isNullable: false })]
    const form = addRowForm(columns, { id: 7, name: null, note: { type: 'text', value: 'n' }, code: null })
    expect(form).toEqual({
      id: { text: '', isNull: false },
      name: { text: '', isNull: true },
      note: { text: 'n', isNull: false },
      code: { text: '', isNull: false },
    })
    expect(addRowBody(columns, form)).toEqual({ name: null, note: 'n' })
    form.code.text = 'x'
    form.id.text = '5'
    expect(addRowBody(columns, form)).toEqual({ id: '5', name: null, note: 'n', code: 'x' })
  })
})

describe('column range selection', () => {
  function grid() {
    document.body.innerHTML = ''
    const table = document.createElement('table')
    for (let r = 0; r < 4; r++) {
      const tr = document.createElement('tr')
      const td = document.createElement('td')
      const div = document.createElement('div')
      div.setAttribute('data-row', String(r))
      div.setAttribute('data-col', 'name')
      div.textContent = `r${r}`
      td.appendChild(div)
      tr.appendChild(td)
      table.appendChild(tr)
    }
    document.body.appendChild(table)
    return table
  }
  const values = [{ type: 'blob', size: 2, hex: '0xABCD' }, 'b', null, { type: 'json', value: '{"x":1}' }]
  const getCell = (r) => values[r]

  it('finds the cell under the pointer, also through its table cell', () => {
    const table = grid()
    const td = table.querySelectorAll('td')[2]
    expect(cellAt(td)).toEqual({ row: 2, col: 'name' })
    expect(cellAt(td.firstChild)).toEqual({ row: 2, col: 'name' })
    expect(cellAt(table)).toBe(null)
  })

  it('selects by dragging, swallows the click after it and copies the range', async () => {
    const table = grid()
    const cells = table.querySelectorAll('[data-row]')
    const onEnd = vi.fn()
    const sel = useColumnRangeSelection(getCell, onEnd)
    sel.onCellMouseDown({ button: 0, target: cells[3] }, 3, 'name')
    cells[3].dispatchEvent(new MouseEvent('mousemove', { bubbles: true }))
    expect(sel.range.value).toBe(null)
    cells[1].dispatchEvent(new MouseEvent('mousemove', { bubbles: true }))
    expect(sel.range.value).toEqual({ col: 'name', startRow: 3, endRow: 1 })
    expect(sel.dragging.value).toBe(true)
    expect(sel.isSelected(2, 'name')).toBe(true)
    expect(sel.isSelected(0, 'name')).toBe(false)
    expect(sel.isSelected(2, 'other')).toBe(false)
    window.dispatchEvent(new MouseEvent('mouseup'))
    expect(onEnd).toHaveBeenCalledOnce()
    expect(sel.consumeClick()).toBe(true)
    expect(sel.consumeClick()).toBe(false)
    // Moves after release are not followed.
    cells[0].dispatchEvent(new MouseEvent('mousemove', { bubbles: true }))
    expect(sel.range.value.endRow).toBe(1)

    const writeText = vi.fn(async () => {})
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    const e = { key: 'c', ctrlKey: true, target: document.body, preventDefault: vi.fn() }
    await sel.onCopyKey(e)
    expect(writeText).toHaveBeenCalledWith('b\n\n{"x":1}')
    expect(e.preventDefault).toHaveBeenCalled()
    const input = document.createElement('input')
    document.body.appendChild(input)
    expect(sel.onCopyKey({ key: 'c', metaKey: true, target: input, preventDefault() {} })).toBe(null)
    sel.clear()
    expect(sel.onCopyKey({ key: 'c', ctrlKey: true, target: document.body, preventDefault() {} })).toBe(null)
  })

  it('a right-button press or a press inside an input starts nothing', () => {
    const table = grid()
    const cells = table.querySelectorAll('[data-row]')
    const sel = useColumnRangeSelection(getCell, null)
    sel.onCellMouseDown({ button: 2, target: cells[0] }, 0, 'name')
    cells[2].dispatchEvent(new MouseEvent('mousemove', { bubbles: true }))
    expect(sel.range.value).toBe(null)
    expect(rangeCopyLines({ col: 'name', startRow: 0, endRow: 1 }, getCell)).toBe('0xABCD\nb')
  })
})

describe('virtual list', () => {
  it('renders only the window and scrolls back when the list shrinks', async () => {
    const items = Array.from({ length: 1000 }, (_, i) => `item ${i}`)
    const w = mount(VirtualList, {
      props: { items, itemHeight: 20, itemKey: (it) => it },
      slots: { default: '<template #default="{ item, index }"><span class="it">{{ index }}:{{ item }}</span></template>' },
    })
    // 400 px viewport: ceil(400/20) + 2*4 = 28 items from the top.
    expect(w.findAll('.it')).toHaveLength(28)
    expect(w.find('.vl-spacer').attributes('style')).toContain('height: 20000px')
    const box = w.find('.virtual-list').element
    box.scrollTop = 2000
    await w.find('.virtual-list').trigger('scroll')
    const shown = w.findAll('.it').map((e) => e.text())
    expect(shown[0]).toBe('96:item 96')
    expect(shown).toHaveLength(28)
    expect(w.find('.vl-window').attributes('style')).toContain('translateY(1920px)')
    await w.setProps({ items: items.slice(0, 10) })
    await nextTick()
    await nextTick()
    expect(w.findAll('.it')).toHaveLength(10)
    expect(w.findAll('.it')[0].text()).toBe('0:item 0')
  })
})
