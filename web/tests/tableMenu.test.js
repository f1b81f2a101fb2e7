import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import ElementPlus, { ElMessageBox } from 'element-plus'
import { AxiosError } from 'axios'
import { http } from '../src/api/http'
import { reloadLocale } from '../src/i18n'
import { useConnectionsStore } from '../src/stores/connections'
import { useWorkspaceStore } from '../src/stores/workspace'
import { useTransferStore } from '../src/stores/transfer'
import TableContextMenu from '../src/tree/TableContextMenu.vue'

const prefix = '/connections/1/databases/shop/tables/orders'

function fakeServer(routes) {
  const calls = []
  http.defaults.adapter = async (config) => {
    const key = `${config.method.toUpperCase()} ${config.url}`
    const body = typeof config.data === 'string' ? JSON.parse(config.data) : config.data
    calls.push({ key, body })
    const reply = routes[key]
    const [status, env] = reply ? reply(body) : [404, { code: 10004, message: 'not found' }]
    const response = { data: JSON.stringify(env), status, statusText: '', headers: {}, config, request: {} }
    if (status >= 400) throw new AxiosError('failed', 'ERR_BAD_REQUEST', config, {}, response)
    return response
  }
  return calls
}
const ok = (data) => [200, { code: 0, message: 'success', data }]

async function openMenu(type = 'mysql', environment = 'Development', props = {}) {
  useConnectionsStore().connections = [{ id: 1, name: 'shopdb', type, environment }]
  const w = mount(TableContextMenu, { props, global: { plugins: [ElementPlus] }, attachTo: document.body })
  w.vm.show({ clientX: 40, clientY: 50, preventDefault() {} }, 1, 'shop', 'orders')
  await flushPromises()
  return w
}
const ids = () => [...document.querySelectorAll('[data-test="menu-table"] li')].map((li) => (li.classList.contains('divider') ? '|' : li.dataset.test.replace('table-menu-', '')))
const pick = async (id) => {
  document.querySelector(`[data-test="table-menu-${id}"]`).click()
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

describe('table context menu', () => {
  it('lists the MySQL entries in order; SQLite has no dump; the caller\'s entries go last after a divider', async () => {
    const w = await openMenu('mysql')
    expect(ids()).toEqual(['open', 'design', 'query', 'copy-name', 'favorite', '|', 'ddl', 'duplicate', 'stream-backup', 'dump-sql', '|', 'rename', 'truncate', 'drop'])
    await pick('stream-backup')
    expect(useTransferStore()).toMatchObject({ dialogVisible: true, dialogSeed: { sourceConnId: 1, sourceDb: 'shop', sourceTable: 'orders' } })
    w.unmount()
    const run = vi.fn()
    await openMenu('sqlite', 'Development', { extra: [{ id: 'mine', label: 'common.refresh', run }] })
    expect(ids()).toEqual(['open', 'design', 'query', 'copy-name', 'favorite', '|', 'ddl', 'duplicate', '|', 'rename', 'truncate', 'drop', '|', 'mine'])
    await pick('mine')
    expect(run).toHaveBeenCalledWith(expect.objectContaining({ connId: 1, database: 'shop', table: 'orders' }))
    expect(document.querySelector('[data-test="menu-table"]')).toBe(null)
  })

  it('renames through the server, retitles the open tab and tells the owner', async () => {
    const calls = fakeServer({ [`PUT ${prefix}/rename`]: () => ok({ sql: 'RENAME TABLE `orders` TO `orders2`' }) })
    const workspace = useWorkspaceStore()
    workspace.openTableTab(1, 'shop', 'orders')
    vi.spyOn(ElMessageBox, 'prompt').mockResolvedValue({ value: '  orders2 ' })
    const w = await openMenu()
    await pick('rename')
    expect(calls.map((c) => [c.key, c.body])).toEqual([[`PUT ${prefix}/rename`, { newName: 'orders2' }]])
    expect(w.emitted('renamed')).toEqual([[{ connId: 1, database: 'shop', table: 'orders', newName: 'orders2' }]])
    expect(workspace.tabs[0]).toMatchObject({ table: 'orders2', title: 'orders2' })
  })

  it('a refused production confirmation drops nothing', async () => {
    const calls = fakeServer({})
    vi.spyOn(ElMessageBox, 'prompt').mockResolvedValue({ value: 'orders' })
    const confirm = vi.spyOn(ElMessageBox, 'confirm').mockRejectedValue('cancel')
    const w = await openMenu('mysql', 'Production')
    await pick('drop')
    expect(confirm).toHaveBeenCalledTimes(1)
    expect(calls).toEqual([])
    expect(w.emitted('dropped')).toBeUndefined()
  })

  it('duplicates under a checked name, with or without the rows', async () => {
    const calls = fakeServer({ [`POST ${prefix}/duplicate`]: (b) => ok({ name: b.newName, sql: 'CREATE TABLE …' }) })
    const w = await openMenu()
    await pick('duplicate')
    const input = document.querySelector('[data-test="duplicate-name"] input, input[data-test="duplicate-name"]')
    expect(input.value).toBe('orders_copy')
    for (const bad of ['a`b', 'x;', 'a'.repeat(65), '   ']) {
      input.value = bad
      input.dispatchEvent(new Event('input'))
      await flushPromises()
      document.querySelector('[data-test="duplicate-submit"]').click()
      await flushPromises()
    }
    expect(calls).toEqual([])
    input.value = 'orders_bak'
    input.dispatchEvent(new Event('input'))
    document.querySelector('[data-test="duplicate-with-data"]').click()
    await flushPromises()
    document.querySelector('[data-test="duplicate-submit"]').click()
    await flushPromises()
    expect(calls.map((c) => c.body)).toEqual([{ newName: 'orders_bak', withData: false }])
    expect(w.emitted('duplicated')).toEqual([[{ connId: 1, database: 'shop', table: 'orders', newName: 'orders_bak' }]])
  })
})
