// The table grid's parts: the modal cell editor, the add-row dialog, the enum
// picker, the filter and sort bars, the inspector and the windowed body.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { nextTick, reactive } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import ElementPlus, { ElMessage, ElMessageBox } from 'element-plus'
import { http } from '../src/api/http'
import { reloadLocale } from '../src/i18n'
import { useConnectionsStore } from '../src/stores/connections'
import CellEditDialog from '../src/table/CellEditDialog.vue'
import CellInspector from '../src/table/CellInspector.vue'
import FilterBar from '../src/table/FilterBar.vue'
import GridTable from '../src/table/GridTable.vue'
import RowDialog from '../src/table/RowDialog.vue'
import SortBar from '../src/table/SortBar.vue'
import TableGrid from '../src/table/TableGrid.vue'
import { addRowBody, addRowForm, enumOptions, formatJsonText, inspectorText, modalEditorState, modalStagedValue } from '../src/table/grid'
import { columnWindow, rowWindow } from '../src/table/gridWindow'

const col = (name, type, extra = {}) => ({ name, type, isPrimary: false, isNullable: true, isAutoInc: false, ...extra })
const plugins = { global: { plugins: [ElementPlus] }, attachTo: document.body }

beforeEach(() => {
  localStorage.clear()
  reloadLocale()
  setActivePinia(createPinia())
})
afterEach(() => {
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

describe('modal cell editor', () => {
  it.each([
    ['text', col('note', 'text'), 'a\nb', { text: 'a\nb', isNull: false, nullable: true, json: false }],
    ['JSON re-indented', col('doc', 'json'), { type: 'json', value: '{"a":[1,2]}' }, { text: '{\n  "a": [\n    1,\n    2\n  ]\n}', json: true }],
    ['invalid JSON as typed', col('doc', 'JSON'), { type: 'json', value: '{bad' }, { text: '{bad', json: true }],
    ['NULL on a nullable column', col('note', 'text'), null, { text: '', isNull: true, nullable: true }],
    ['NULL on a NOT NULL column', col('note', 'text', { isNullable: false }), null, { text: '', isNull: false, nullable: false }],
    ['long text cell', col('body', 'varchar(900)'), { type: 'text', value: 'x'.repeat(300), truncated: true, fullLength: 300 }, { text: 'x'.repeat(300) }],
    ['number', col('qty', 'int'), 42, { text: '42', json: false }],
  ])('starts from the cell (%s)', (_, column, value, want) => {
    expect(modalEditorState(column, value)).toMatchObject(want)
  })

  it.each([
    [{ text: 'x', isNull: true, nullable: true }, null],
    [{ text: 'x', isNull: false, nullable: true }, 'x'],
    [{ text: '', isNull: false, nullable: false }, ''],
    // A NOT NULL column never stages null, whatever the flag says.
    [{ text: 'y', isNull: true, nullable: false }, 'y'],
  ])('stages %j as %j', (state, want) => {
    expect(modalStagedValue(state)).toBe(want)
  })

  it('formats JSON or reports the parse error', () => {
    expect(formatJsonText('[1,{"b":2}]')).toEqual({ text: '[\n  1,\n  {\n    "b": 2\n  }\n]' })
    expect(formatJsonText('{oops').error).toBeTruthy()
  })

  it('stages the typed text, NULL, and warns on invalid JSON without changing the text', async () => {
    const w = mount(CellEditDialog, { props: { modelValue: true, column: col('doc', 'json'), value: { type: 'json', value: '{"k":1}' } }, ...plugins })
    await flushPromises()
    const area = () => document.querySelector('textarea[data-test="grid-modal-text"]')
    expect(area().value).toBe('{\n  "k": 1\n}')
    expect(document.querySelector('.el-dialog__title').textContent).toContain('doc')
    area().value = '{"k":'
    area().dispatchEvent(new Event('input'))
    const warn = vi.spyOn(ElMessage, 'warning').mockImplementation(() => {})
    document.querySelector('[data-test="grid-modal-format"]').click()
    await nextTick()
    expect(warn).toHaveBeenCalledOnce()
    expect(area().value).toBe('{"k":')
    area().value = '{"k":2}'
    area().dispatchEvent(new Event('input'))
    document.querySelector('[data-test="grid-modal-format"]').click()
    await nextTick()
    expect(area().value).toBe('{\n  "k": 2\n}')
    document.querySelector('[data-test="grid-modal-stage"]').click()
    await nextTick()
    expect(w.emitted('stage')).toEqual([['{\n  "k": 2\n}']])
    expect(w.emitted('update:modelValue').at(-1)).toEqual([false])

    // Reopened on a null cell: NULL ticked, the text area disabled, stages null.
    await w.setProps({ modelValue: false })
    await w.setProps({ modelValue: true, value: null })
    await flushPromises()
    expect(area().disabled).toBe(true)
    document.querySelector('[data-test="grid-modal-stage"]').click()
    await nextTick()
    expect(w.emitted('stage').at(-1)).toEqual([null])
    w.unmount()
  })

  it('has no NULL box on a NOT NULL column and no format button off JSON', async () => {
    const w = mount(CellEditDialog, { props: { modelValue: true, column: col('note', 'text', { isNullable: false }), value: 'a' }, ...plugins })
    await flushPromises()
    expect(document.querySelector('[data-test="grid-modal-null"]')).toBeNull()
    expect(document.querySelector('[data-test="grid-modal-format"]')).toBeNull()
    document.querySelector('[data-test="grid-modal-cancel"]').click()
    await nextTick()
    expect(w.emitted('stage')).toBeUndefined()
    w.unmount()
  })
})

describe('add-row dialog', () => {
  const columns = [
    col('id', 'int(11)', { isPrimary: true, isNullable: false, isAutoInc: true }),
    col('name', 'varchar(40)'),
    col('qty', 'int(11)', { isNullable: false }),
    col('doc', 'json'),
  ]
  it.each([
    ['blank', null, { id: ['', false], name: ['', false], qty: ['', false], doc: ['', false] }, {}],
    [
      'duplicate of a row',
      { id: 7, name: null, qty: 0, doc: { type: 'json', value: '{"a":1}' } },
      { id: ['', false], name: ['', true], qty: ['0', false], doc: ['{"a":1}', false] },
      { name: null, qty: '0', doc: '{"a":1}' },
    ],
    // A null in a NOT NULL column gives an empty field, left out of the body.
    ['null in a NOT NULL column', { id: 1, name: 'n', qty: null, doc: null }, { qty: ['', false], doc: ['', true] }, { name: 'n', doc: null }],
  ])('form %s', (_, row, fields, body) => {
    const form = addRowForm(columns, row)
    for (const [k, [text, isNull]] of Object.entries(fields)) expect(form[k]).toEqual({ text, isNull })
    expect(addRowBody(columns, form)).toEqual(body)
  })

  it('labels, placeholders and the NULL box that disables its field', async () => {
    const form = reactive(addRowForm(columns))
    const w = mount(RowDialog, { props: { modelValue: true, columns, form }, ...plugins })
    await flushPromises()
    const input = (name) => document.querySelector(`input[data-test="grid-add-${name}"]`)
    expect(input('id').placeholder).not.toBe('int(11)')
    expect(input('name').placeholder).toBe('varchar(40)')
    expect(document.querySelector('[data-test="grid-add-null-qty"]')).toBeNull()
    document.querySelector('[data-test="grid-add-null-name"] input').click()
    await nextTick()
    expect(form.name.isNull).toBe(true)
    expect(input('name').disabled).toBe(true)
    document.querySelector('[data-test="grid-add-save"]').click()
    expect(w.emitted('save')).toHaveLength(1)
    w.unmount()
  })
})

describe('enum picker', () => {
  it.each([
    ["enum('a','b')", ['a', 'b']],
    ["ENUM ('it''s', 'x\\\\y')", ["it's", 'x\\y']],
    ["set('a','b')", []],
    ['varchar(10)', []],
  ])('%s offers %j', (type, want) => {
    expect(enumOptions(col('e', type))).toEqual(want)
  })

  it('opens on an enum cell, stages the chosen value and commits when closed', async () => {
    const page = {
      columns: [col('id', 'int', { isPrimary: true, isNullable: false }), col('state', "enum('new','paid','sent')")],
      rows: [{ id: 1, state: 'new' }],
      total: 1,
      page: 1,
      pageSize: 50,
      hasPrimaryKey: true,
      primaryKeys: ['id'],
      sql: 'SELECT 1',
    }
    http.defaults.adapter = async (config) => ({ data: JSON.stringify({ code: 0, data: page }), status: 200, statusText: '', headers: {}, config })
    useConnectionsStore().connections = [{ id: 1, name: 'c', type: 'mysql', environment: 'Development' }]
    const w = mount(TableGrid, { props: { connectionId: 1, database: 'd', table: 't' }, ...plugins })
    await flushPromises()
    await w.find('[data-row="0"][data-col="state"]').trigger('dblclick')
    await flushPromises()
    const pickerIn = () => w.findAllComponents({ name: 'ElSelect' }).find((c) => c.element.closest?.('[data-col="state"]'))
    const picker = pickerIn()
    expect(picker).toBeTruthy()
    expect(picker.findAllComponents({ name: 'ElOption' }).map((o) => o.props('label'))).toEqual(['new', 'paid', 'sent'])
    picker.vm.$emit('update:modelValue', 'paid')
    picker.vm.$emit('change', 'paid')
    await flushPromises()
    expect(w.find('[data-row="0"][data-col="state"]').classes()).toContain('dirty')
    expect(w.find('[data-row="0"][data-col="state"]').text()).toBe('paid')
    expect(w.find('[data-test="grid-pending"]').text()).toContain('1')

    // Closing the picker on the loaded value leaves nothing pending.
    await w.find('[data-row="0"][data-col="state"]').trigger('dblclick')
    await flushPromises()
    const again = pickerIn()
    again.vm.$emit('update:modelValue', 'new')
    again.vm.$emit('visible-change', false)
    await flushPromises()
    expect(w.find('[data-test="grid-pending"]').exists()).toBe(false)
    expect(pickerIn()).toBeUndefined()
    w.unmount()
  })
})

describe('filter bar', () => {
  const mountBar = async () => {
    const w = mount(FilterBar, { props: { columns: ['id', 'name'] }, ...plugins })
    await flushPromises()
    return w
  }
  it.each([
    ['=', 'x', 'filter-value', [{ field: 'name', operator: '=', value: 'x' }]],
    ['LIKE', '', 'filter-value', [{ field: 'name', operator: 'LIKE', value: '' }]],
    ['IN', ' 1, ,2 ', 'filter-value', [{ field: 'name', operator: 'IN', value: ['1', '2'] }]],
    ['NOT IN', ' , ,', 'filter-value', []],
    ['IS NULL', 'ignored', null, [{ field: 'name', operator: 'IS NULL' }]],
    ['IS NOT NULL', '', null, [{ field: 'name', operator: 'IS NOT NULL' }]],
  ])('%s: the value input and what apply sends', async (op, value, input, want) => {
    const w = await mountBar()
    w.vm.setQuickFilter('name', op, value)
    await nextTick()
    expect(w.emitted('apply').at(-1)).toEqual([want])
    const box = w.find('input[data-test="filter-value"]')
    expect(box.exists()).toBe(input !== null)
    if (input) {
      const list = op === 'IN' || op === 'NOT IN'
      expect(w.find('.f-list').exists()).toBe(list)
      expect(box.attributes('placeholder')).toBe(list ? '多个值用逗号分隔' : '值')
      // Enter in the value input applies the same list again.
      await box.trigger('keyup', { key: 'Enter' })
      expect(w.emitted('apply').at(-1)).toEqual([want])
    }
    w.unmount()
  })

  it('adds and deletes rows, keeps one blank row, skips rows without a column; clear applies nothing', async () => {
    const w = await mountBar()
    const rows = () => w.findAll('.filter-row')
    expect(rows()).toHaveLength(1)
    expect(w.findAll('.el-select')[1].text()).toContain('=')
    await w.find('[data-test="filter-add"]').trigger('click')
    expect(rows()).toHaveLength(2)
    await w.find('[data-test="filter-apply"]').trigger('click')
    expect(w.emitted('apply').at(-1)).toEqual([[]])
    w.vm.setQuickFilter('id', '>', '5')
    await nextTick()
    expect(rows()).toHaveLength(1)
    await w.find('[data-test="filter-remove"]').trigger('click')
    expect(rows()).toHaveLength(1)
    expect(w.find('input[data-test="filter-value"]').element.value).toBe('')
    w.vm.setQuickFilter('id', '>', '5')
    await w.find('[data-test="filter-clear"]').trigger('click')
    expect(w.emitted('apply').at(-1)).toEqual([[]])
    expect(w.find('input[data-test="filter-value"]').element.value).toBe('')
    w.unmount()
  })

  it('offers the twelve operators in order', async () => {
    const w = await mountBar()
    await w.findAll('.el-select')[1].find('.el-select__wrapper').trigger('click')
    await flushPromises()
    const ops = [...document.querySelectorAll('.el-select-dropdown__item')].map((e) => e.textContent.trim()).filter((s) => !['id', 'name'].includes(s))
    expect(ops).toEqual(['=', '!=', '>', '>=', '<', '<=', 'LIKE', 'NOT LIKE', 'IN', 'NOT IN', 'IS NULL', 'IS NOT NULL'])
    w.unmount()
  })
})

describe('sort bar', () => {
  it.each([
    ['a column and order', { field: 'name', order: 'DESC' }, { field: 'name', order: 'DESC' }],
    ['a column, no order yet', { field: 'name', order: '' }, { field: 'name', order: 'ASC' }],
    ['no column', { field: '', order: '' }, { field: '', order: '' }],
  ])('apply with %s', async (_, props, want) => {
    const w = mount(SortBar, { props: { columns: ['id', 'name'], ...props }, ...plugins })
    await flushPromises()
    await w.find('[data-test="sort-apply"]').trigger('click')
    expect(w.emitted('apply').at(-1)).toEqual([want])
    w.unmount()
  })

  it('follows the grid, disables the order without a column and clears to empty', async () => {
    const w = mount(SortBar, { props: { columns: ['id', 'name'], field: '', order: '' }, ...plugins })
    await flushPromises()
    const orderBox = () => w.findAll('.el-select')[1]
    expect(orderBox().find('.is-disabled').exists()).toBe(true)
    await w.setProps({ field: 'id', order: 'DESC' })
    await flushPromises()
    expect(orderBox().find('.is-disabled').exists()).toBe(false)
    expect(w.findAll('.el-select')[0].text()).toContain('id')
    expect(orderBox().text()).toContain('降序')
    await w.find('[data-test="sort-clear"]').trigger('click')
    expect(w.emitted('apply').at(-1)).toEqual([{ field: '', order: '' }])
    expect(orderBox().text()).toContain('升序')
    w.unmount()
  })
})

describe('cell inspector', () => {
  it.each([
    ['null', null, 'NULL'],
    ['number', 12.5, '12.5'],
    ['JSON, indented', { type: 'json', value: '{"a":{"b":1}}' }, '{\n  "a": {\n    "b": 1\n  }\n}'],
    ['long text in full', { type: 'text', value: 'y'.repeat(250), truncated: true }, 'y'.repeat(250)],
    ['blob with its hex', { type: 'blob', size: 3, hex: 'a1b2c3' }, '<BLOB 3 bytes>\na1b2c3'],
    // Text that looks like DDL is shown as stored, not laid out.
    ['DDL-like text', 'CREATE TABLE t (a int, PRIMARY KEY (a)) ENGINE=InnoDB', 'CREATE TABLE t (a int, PRIMARY KEY (a)) ENGINE=InnoDB'],
    ['markup as text', '<img src=x onerror=alert(1)>', '<img src=x onerror=alert(1)>'],
  ])('%s', async (_, value, want) => {
    expect(inspectorText(value)).toBe(want)
    const w = mount(CellInspector, { props: { column: 'c', value, editable: false }, ...plugins })
    expect(w.find('[data-test="grid-inspector-text"]').text()).toBe(want.trim())
    expect(w.find('img').exists()).toBe(false)
    w.unmount()
  })

  it('shows the hint without a cell and the edit link only for an editable one', async () => {
    let w = mount(CellInspector, { props: { column: '', value: null }, ...plugins })
    expect(w.find('[data-test="grid-inspector-title"]').text()).toBe('单元格查看器')
    expect(w.find('.hint').exists()).toBe(true)
    w.unmount()
    w = mount(CellInspector, { props: { column: 'name', value: 'x', editable: true }, ...plugins })
    expect(w.find('[data-test="grid-inspector-title"]').text()).toBe('name')
    await w.find('[data-test="grid-inspector-edit"]').trigger('click')
    expect(w.emitted('edit')).toHaveLength(1)
    await w.setProps({ editable: false })
    expect(w.find('[data-test="grid-inspector-edit"]').exists()).toBe(false)
    w.unmount()
  })
})

describe('windowed grid body', () => {
  it.each([
    // count, rowHeight, scrollTop, viewHeight -> first, last
    [200, 28, 0, 400, 0, 21],
    [200, 28, 2800, 400, 94, 121],
    [200, 28, 99999, 400, 200, 200],
    [5, 28, 0, 400, 0, 5],
    [0, 28, 0, 400, 0, 0],
  ])('rows of %i at %ipx, scrolled %i, view %i', (n, h, top, view, first, last) => {
    const w = rowWindow(n, h, top, view)
    expect(w.first).toBe(Math.min(first, w.last))
    expect(w.last).toBe(last)
  })

  it.each([
    // widths, scrollLeft, viewWidth -> first, last
    [[100, 100, 100, 100, 100, 100, 100, 100, 100, 100], 0, 250, 0, 5],
    [[100, 100, 100, 100, 100, 100, 100, 100, 100, 100], 450, 100, 2, 8],
    [[100, 100, 100, 100, 100, 100, 100, 100, 100, 100], 5000, 100, 8, 10],
    [[300, 50, 50], 10, 100, 0, 3],
    [[], 0, 100, 0, 0],
  ])('columns %j at %i, view %i', (widths, left, view, first, last) => {
    const offsets = [0]
    for (const x of widths) offsets.push(offsets.at(-1) + x)
    expect(columnWindow(offsets, left, view)).toEqual({ first, last })
  })

  it('puts only the rows and columns in view into the document, and moves with the scroll', async () => {
    const columns = Array.from({ length: 200 }, (_, i) => ({ key: `c${i}`, label: `c${i}`, title: '', width: 120 }))
    const rows = Array.from({ length: 200 }, (_, r) => Object.fromEntries(columns.map((c, i) => [c.key, r * 1000 + i])))
    const w = mount(GridTable, {
      props: { columns, rows, selectable: true },
      slots: { cell: '<template #cell="{ row, col }">{{ row[col.key] }}</template>' },
      ...plugins,
    })
    await flushPromises()
    const cells = w.findAll('[data-test="grid-cell"]')
    expect(cells.length).toBeGreaterThan(0)
    expect(cells.length).toBeLessThan(1000)
    expect(w.find('[data-row="0"][data-col="c0"]').text()).toBe('0')
    expect(w.find('[data-row="150"][data-col="c0"]').exists()).toBe(false)
    const box = w.find('[data-test="grid-scroll"]').element
    box.scrollTop = 150 * 28
    box.scrollLeft = 100 * 120
    box.dispatchEvent(new Event('scroll'))
    await new Promise((r) => requestAnimationFrame(r))
    await flushPromises()
    expect(w.find('[data-row="150"][data-col="c101"]').text()).toBe('150101')
    expect(w.find('[data-row="0"][data-col="c0"]').exists()).toBe(false)
    // Ticking a row and the header box.
    await w.find('[data-test="grid-tick"]').setValue(true)
    expect(w.emitted('update:ticked').at(-1)[0]).toHaveLength(1)
    await w.find('[data-test="grid-tick-all"]').setValue(true)
    expect(w.emitted('update:ticked').at(-1)[0]).toHaveLength(200)
    // Cell events carry the cell's row and column.
    await w.find('[data-row="150"][data-col="c101"]').trigger('dblclick')
    expect(w.emitted('cell-dblclick').at(-1).slice(1)).toEqual([150, 'c101'])
    w.unmount()
  })
})

describe('a table without a primary key', () => {
  it('shows the hint, no checkboxes and no delete entry, and every cell is read-only', async () => {
    const page = {
      columns: [col('a', 'int'), col('b', 'varchar(5)')],
      rows: [{ a: 1, b: 'x' }, { a: 1, b: 'x' }, { a: 2, b: null }],
      total: 3,
      page: 1,
      pageSize: 50,
      hasPrimaryKey: false,
      primaryKeys: [],
      sql: 'SELECT',
    }
    http.defaults.adapter = async (config) => ({ data: JSON.stringify({ code: 0, data: page }), status: 200, statusText: '', headers: {}, config })
    useConnectionsStore().connections = [{ id: 1, name: 'c', type: 'mysql', environment: 'Development' }]
    const w = mount(TableGrid, { props: { connectionId: 1, database: 'd', table: 't' }, ...plugins })
    await flushPromises()
    expect(w.text()).toContain('此表没有主键')
    expect(w.find('[data-test="grid-tick"]').exists()).toBe(false)
    // Equal rows each get their own line.
    expect(w.findAll('[data-col="b"]').map((c) => c.text())).toEqual(['x', 'x', 'NULL'])
    expect(w.findAll('[data-test="grid-cell"]').every((c) => c.classes().includes('readonly'))).toBe(true)
    await w.find('[data-row="0"][data-col="b"]').trigger('dblclick')
    expect(w.find('input[data-test="grid-inline"]').exists()).toBe(false)
    await w.find('[data-row="0"][data-col="b"]').trigger('contextmenu')
    expect(w.find('[data-test="grid-menu-delete"]').exists()).toBe(false)
    expect(w.find('[data-test="grid-menu-edit"]').exists()).toBe(false)
    expect(w.find('[data-test="grid-delete"]').attributes('disabled')).toBeDefined()
    w.unmount()
  })
})

// A cancelled production confirmation of an added row sends nothing.
describe('production confirmations of the row dialog', () => {
  it('a cancelled confirmation of a new row posts nothing; a confirmed one posts the body', async () => {
    const page = {
      columns: [col('id', 'int', { isPrimary: true, isNullable: false, isAutoInc: true }), col('name', 'varchar(9)')],
      rows: [{ id: 3, name: 'x' }],
      total: 1,
      page: 1,
      pageSize: 50,
      hasPrimaryKey: true,
      primaryKeys: ['id'],
      sql: 'SELECT',
    }
    const calls = []
    http.defaults.adapter = async (config) => {
      calls.push(`${config.method.toUpperCase()} ${config.url} ${config.data || ''}`)
      const data = config.method === 'get' ? page : { sql: 'INSERT' }
      return { data: JSON.stringify({ code: 0, data }), status: 200, statusText: '', headers: {}, config }
    }
    useConnectionsStore().connections = [{ id: 1, name: 'prod', type: 'mysql', environment: 'Production' }]
    const confirm = vi.spyOn(ElMessageBox, 'confirm').mockRejectedValueOnce('cancel').mockResolvedValueOnce('confirm')
    const w = mount(TableGrid, { props: { connectionId: 1, database: 'd', table: 't' }, ...plugins })
    await flushPromises()
    await w.find('[data-row="0"][data-col="name"]').trigger('contextmenu')
    await w.find('[data-test="grid-menu-duplicate"]').trigger('click')
    await flushPromises()
    expect(document.querySelector('input[data-test="grid-add-name"]').value).toBe('x')
    expect(document.querySelector('input[data-test="grid-add-id"]').value).toBe('')
    document.querySelector('[data-test="grid-add-save"]').click()
    await flushPromises()
    expect(confirm).toHaveBeenCalledOnce()
    expect(calls.filter((c) => c.startsWith('POST'))).toEqual([])
    document.querySelector('[data-test="grid-add-save"]').click()
    await flushPromises()
    expect(calls.filter((c) => c.startsWith('POST'))).toEqual(['POST /connections/1/databases/d/tables/t/data {"name":"x"}'])
    w.unmount()
  })
})
