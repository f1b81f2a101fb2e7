import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import ElementPlus, { ElMessageBox } from 'element-plus'
import { AxiosError } from 'axios'
import { http } from '../src/api/http'
import { reloadLocale } from '../src/i18n'
import { useConnectionsStore } from '../src/stores/connections'
import { useWorkspaceStore } from '../src/stores/workspace'
import TableGrid from '../src/table/TableGrid.vue'

const ok = (data) => [200, { code: 0, message: 'success', data }]
const prefix = '/connections/1/databases/shop/tables/items'

function fakeServer(routes) {
  const calls = []
  http.defaults.adapter = async (config) => {
    const key = `${config.method.toUpperCase()} ${config.url}`
    const body = typeof config.data === 'string' ? JSON.parse(config.data) : config.data
    calls.push({ key, params: config.params, body })
    const handler = routes[key]
    const [status, env] = handler ? handler(config, body) : [404, { code: 10004, message: 'not found' }]
    const response = { data: JSON.stringify(env), status, statusText: '', headers: {}, config, request: {} }
    if (status >= 400) throw new AxiosError(`Request failed with status code ${status}`, 'ERR_BAD_REQUEST', config, {}, response)
    return response
  }
  return calls
}

const page = () => ({
  columns: [
    { name: 'id', type: 'int(11)', isPrimary: true, isNullable: false, isAutoInc: true },
    { name: 'name', type: 'varchar(40)', isPrimary: false, isNullable: true, isAutoInc: false },
    { name: 'qty', type: 'int(11)', isPrimary: false, isNullable: true, isAutoInc: false },
  ],
  rows: [
    { id: 2, name: '<b>two</b>', qty: 5 },
    { id: 1, name: null, qty: null },
  ],
  total: 2,
  totalEstimated: false,
  page: 1,
  pageSize: 50,
  hasPrimaryKey: true,
  primaryKeys: ['id'],
  sql: 'SELECT * FROM `items` ORDER BY `id` DESC LIMIT 50',
})

async function mountGrid(environment = 'Development') {
  useConnectionsStore().connections = [{ id: 1, name: 'shopdb', type: 'mysql', environment }]
  const w = mount(TableGrid, {
    props: { connectionId: 1, database: 'shop', table: 'items' },
    global: { plugins: [ElementPlus] },
    attachTo: document.body,
  })
  await flushPromises()
  return w
}
const cell = (w, row, col) => w.find(`[data-row="${row}"][data-col="${col}"]`)

async function editCell(w, row, col, text) {
  await cell(w, row, col).trigger('dblclick')
  await flushPromises()
  const input = w.find('input[data-test="grid-inline"]')
  await input.setValue(text)
  await input.trigger('keydown', { key: 'Enter' })
  await flushPromises()
}

beforeEach(() => {
  localStorage.clear()
  reloadLocale()
  setActivePinia(createPinia())
})
afterEach(() => {
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

describe('table grid', () => {
  it('loads a page, shows text as text and the key sort without asking again', async () => {
    const calls = fakeServer({ [`GET ${prefix}/data`]: () => ok(page()) })
    const w = await mountGrid()
    expect(calls).toHaveLength(1)
    expect(calls[0].params).toEqual({ page: 1, pageSize: 50 })
    expect(cell(w, 0, 'name').text()).toBe('<b>two</b>')
    expect(cell(w, 0, 'name').find('b').exists()).toBe(false)
    expect(cell(w, 1, 'name').text()).toBe('NULL')
    expect(cell(w, 0, 'id').classes()).toContain('readonly')
    expect(w.findAll('[data-test="grid-header"]')[0].text()).toContain('▼')
    expect(useWorkspaceStore().footerSql || '').toContain('SELECT')
    w.unmount()
  })

  it('stages an edit, previews and applies it as one batch', async () => {
    const routes = {
      [`GET ${prefix}/data`]: () => ok(page()),
      [`POST ${prefix}/data/batch`]: (_, body) => ok({ sql: body.preview ? 'UPDATE preview' : 'UPDATE done', affectedRows: 1 }),
    }
    const calls = fakeServer(routes)
    const w = await mountGrid()
    await editCell(w, 0, 'qty', '7')
    expect(cell(w, 0, 'qty').classes()).toContain('dirty')
    expect(w.find('[data-test="grid-pending"]').exists()).toBe(true)
    await w.find('[data-test="grid-preview"]').trigger('click')
    await flushPromises()
    expect(calls.at(-1).body).toEqual({ updates: [{ keys: { id: 2 }, data: { qty: 7 } }], preview: true })
    await w.find('[data-test="grid-apply"]').trigger('click')
    await flushPromises()
    expect(calls.at(-1).body).toEqual({ updates: [{ keys: { id: 2 }, data: { qty: 7 } }] })
    expect(w.find('[data-test="grid-pending"]').exists()).toBe(false)
    expect(cell(w, 0, 'qty').text()).toBe('7')
    expect(calls.filter((c) => c.key.startsWith('GET'))).toHaveLength(1)
    w.unmount()
  })

  it('keeps staged changes when the batch fails', async () => {
    fakeServer({
      [`GET ${prefix}/data`]: () => ok(page()),
      [`POST ${prefix}/data/batch`]: () => [400, { code: 10001, message: 'Duplicate entry' }],
    })
    const w = await mountGrid()
    await editCell(w, 1, 'name', 'one')
    await w.find('[data-test="grid-apply"]').trigger('click')
    await flushPromises()
    expect(w.find('[data-test="grid-pending"]').exists()).toBe(true)
    expect(cell(w, 1, 'name').classes()).toContain('dirty')
    await w.find('[data-test="grid-discard"]').trigger('click')
    await flushPromises()
    expect(cell(w, 1, 'name').text()).toBe('NULL')
    w.unmount()
  })

  it('a cancelled production confirmation sends nothing', async () => {
    const calls = fakeServer({
      [`GET ${prefix}/data`]: () => ok(page()),
      [`POST ${prefix}/data/batch`]: () => ok({ sql: 'x', affectedRows: 1 }),
    })
    const confirm = vi.spyOn(ElMessageBox, 'confirm').mockRejectedValue('cancel')
    const w = await mountGrid('Production')
    await editCell(w, 0, 'name', 'changed')
    await w.find('[data-test="grid-apply"]').trigger('click')
    await flushPromises()
    expect(confirm).toHaveBeenCalledOnce()
    expect(String(confirm.mock.calls[0][0])).toContain('shopdb')
    expect(calls.some((c) => c.key.startsWith('POST'))).toBe(false)
    expect(w.find('[data-test="grid-pending"]').exists()).toBe(true)
    w.unmount()
  })

  it('sorts by header and pages with the typed page number', async () => {
    const big = { ...page(), total: 240 }
    const calls = fakeServer({ [`GET ${prefix}/data`]: () => ok(big) })
    const w = await mountGrid()
    await w.findAll('[data-test="grid-header"]')[1].trigger('click')
    await flushPromises()
    expect(calls.at(-1).params).toEqual({ page: 1, pageSize: 50, sortField: 'name', sortOrder: 'ASC' })
    const input = w.find('input[data-test="grid-page-input"]')
    await input.setValue('9')
    await input.trigger('keyup', { key: 'Enter' })
    await flushPromises()
    expect(calls.at(-1).params.page).toBe(5)
    await input.setValue('x')
    await input.trigger('keyup', { key: 'Enter' })
    await flushPromises()
    expect(calls).toHaveLength(3)
    expect(input.element.value).toBe('5')
    w.unmount()
  })

  it('deletes the current row by its key; a cancelled production confirmation deletes nothing', async () => {
    const routes = {
      [`GET ${prefix}/data`]: () => ok(page()),
      [`DELETE ${prefix}/data`]: () => ok({ sql: 'DELETE FROM `items` WHERE `id` = 2' }),
    }
    let calls = fakeServer(routes)
    const confirm = vi.spyOn(ElMessageBox, 'confirm').mockResolvedValue('confirm')
    let w = await mountGrid()
    await cell(w, 0, 'name').trigger('click')
    await w.find('[data-test="grid-delete"]').trigger('click')
    await flushPromises()
    expect(calls.find((c) => c.key.startsWith('DELETE')).body).toEqual({ id: 2 })
    expect(calls.filter((c) => c.key.startsWith('GET'))).toHaveLength(2)
    w.unmount()

    calls = fakeServer(routes)
    confirm.mockReset()
    confirm.mockResolvedValueOnce('confirm').mockRejectedValueOnce('cancel')
    w = await mountGrid('Production')
    await cell(w, 0, 'name').trigger('click')
    await w.find('[data-test="grid-delete"]').trigger('click')
    await flushPromises()
    expect(confirm).toHaveBeenCalledTimes(2)
    expect(calls.some((c) => c.key.startsWith('DELETE'))).toBe(false)
    w.unmount()
  })
})

describe('console result grid', () => {
  it('shows a clicked cell in a read-only input and copies a dragged column range', async () => {
    const { default: ResultTable } = await import('../src/console/ResultTable.vue')
    const result = { columns: ['id', 'doc'], rows: [[1, '<i>a</i>'], [2, null], [3, 'c'], [4, { blob: true, size: 2048, hex: 'ff' }]] }
    const w = mount(ResultTable, { props: { result }, global: { plugins: [ElementPlus] }, attachTo: document.body })
    await flushPromises()
    const at = (r, c) => w.find(`[data-row="${r}"][data-col="${c}"]`)
    expect(at(0, 1).text()).toBe('<i>a</i>')
    expect(at(3, 1).text()).toBe('<BLOB 2.0 KB>')
    await at(0, 1).trigger('click')
    await flushPromises()
    const input = w.find('input[data-test="result-cell-input"]')
    expect(input.element.value).toBe('<i>a</i>')
    expect(input.attributes('readonly')).toBeDefined()
    expect(document.activeElement).toBe(input.element)
    await input.trigger('keydown', { key: 'Escape' })
    expect(w.find('input[data-test="result-cell-input"]').exists()).toBe(false)
    await at(3, 1).trigger('click')
    expect(w.find('input[data-test="result-cell-input"]').exists()).toBe(false)

    await at(0, 1).trigger('mousedown', { button: 0 })
    at(2, 1).element.dispatchEvent(new MouseEvent('mousemove', { bubbles: true }))
    window.dispatchEvent(new MouseEvent('mouseup'))
    await flushPromises()
    expect(at(1, 1).classes()).toContain('col-selected')
    expect(at(1, 0).classes()).not.toContain('col-selected')
    // The click that ends a drag opens no input.
    await at(2, 1).trigger('click')
    expect(w.find('input[data-test="result-cell-input"]').exists()).toBe(false)
    const writeText = vi.fn(async () => {})
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    await w.find('.rt-grid').trigger('keydown', { key: 'c', ctrlKey: true })
    await flushPromises()
    expect(writeText).toHaveBeenCalledWith('<i>a</i>\n\nc')
    w.unmount()
  })
})
