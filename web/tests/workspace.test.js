import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { AxiosError } from 'axios'
import { http } from '../src/api/http'
import { redisApi } from '../src/api/modules'
import { setConnector } from '../src/api/reconnect'
import { reloadLocale, setLocale } from '../src/i18n'
import { useConnectionsStore } from '../src/stores/connections'
import { usePanelModeStore } from '../src/stores/panelMode'
import { installWorkspacePersistence, useWorkspaceStore } from '../src/stores/workspace'
import { useTreeStateStore } from '../src/stores/treeState'
import { useLayoutStore } from '../src/stores/layout'
import { favoritesFirst } from '../src/stores/tableFavorites'
import { useKeysetList } from '../src/utils/keysetList'
import { formatTimestamp } from '../src/utils/timestamp'

// A fake server: routes "METHOD path" to handlers returning [status, envelope].
function fakeServer(routes) {
  const calls = []
  http.defaults.adapter = async (config) => {
    const url = config.url
    const key = `${config.method.toUpperCase()} ${url}`
    calls.push(key)
    const handler = routes[key]
    const [status, body] = handler ? handler(config) : [404, { code: 10004, message: 'not found' }]
    const response = { data: JSON.stringify(body), status, statusText: '', headers: {}, config, request: {} }
    if (status >= 400) throw new AxiosError(`Request failed with status code ${status}`, 'ERR_BAD_REQUEST', config, {}, response)
    return response
  }
  return calls
}
const ok = (data) => [200, { code: 0, message: 'success', data }]

beforeEach(() => {
  localStorage.clear()
  reloadLocale()
  setActivePinia(createPinia())
})

describe('opening and closing tabs', () => {
  it('keeps one tab per table and remembers the sub-view asked for last', () => {
    const ws = useWorkspaceStore()
    ws.openTableTab(1, 'shop', 'orders')
    ws.openTableDesignTab(1, 'shop', 'orders')
    expect(ws.tabs).toHaveLength(1)
    expect(ws.tabs[0]).toMatchObject({ id: 'table-1-shop-orders', initialSubTab: 'design', title: 'orders' })
    expect(ws.activeTabId).toBe('table-1-shop-orders')
  })

  it('numbers query tabs and titles copies', () => {
    const ws = useWorkspaceStore()
    const a = ws.openQueryTab(1, 'shop', { sql: 'select 1' })
    expect(a).toMatchObject({ id: 'query-1', title: '查询 1', database: 'shop', sql: 'select 1' })
    const b = ws.openQueryTab(undefined, undefined, { title: '  mine  ' })
    expect(b).toMatchObject({ id: 'query-2', title: 'mine', database: '', sql: '' })
    const c = ws.duplicateTab('query-1')
    expect(c).toMatchObject({ id: 'query-3', title: '查询 1（副本）', sql: 'select 1', connectionId: 1 })
    ws.openTableTab(1, 'shop', 't')
    expect(ws.duplicateTab('table-1-shop-t')).toBe(null)
  })

  it('keeps default titles in the current language and the titles the user gave', async () => {
    const ws = installWorkspacePersistence()
    ws.openQueryTab(1, 'shop')
    ws.openQueryTab(1, 'shop')
    ws.openQueryTab(1, 'shop')
    ws.renameTab('query-2', 'orders by day')
    ws.updateTab('query-3', { title: 'saved favourite' })
    setLocale('en-US')
    await nextTick()
    expect(ws.tabs.map((x) => x.title)).toEqual(['Query 1', 'orders by day', 'saved favourite'])
    setLocale('zh-CN')
    await nextTick()
    expect(ws.tabs.map((x) => x.title)).toEqual(['查询 1', 'orders by day', 'saved favourite'])
  })

  it('activates the neighbour on close and nothing when the last tab goes', () => {
    const ws = useWorkspaceStore()
    ws.openQueryTab(1, 'a')
    ws.openQueryTab(1, 'b')
    ws.setActiveTab('query-1')
    ws.closeTab('query-1')
    expect(ws.activeTabId).toBe('query-2')
    ws.closeTab('query-2')
    expect(ws.activeTabId).toBe(null)
    for (let i = 0; i < 4; i++) ws.openQueryTab(1, 'x')
    ws.setActiveTab('query-6')
    ws.closeTab('query-6')
    expect(ws.activeTabId).toBe('query-5')
    ws.closeTabsToRight('query-3')
    expect(ws.tabs.map((x) => x.id)).toEqual(['query-3'])
    expect(ws.activeTabId).toBe('query-3')
  })

  it('closes by database but keeps query tabs, and moves tabs to the target position', () => {
    const ws = useWorkspaceStore()
    ws.openQueryTab(1, 'shop')
    ws.openTableTab(1, 'shop', 'a')
    ws.openTableListTab(1, 'shop')
    ws.openTableTab(1, 'crm', 'b')
    ws.closeTabsByDatabase(1, 'shop')
    expect(ws.tabs.map((x) => x.id)).toEqual(['query-1', 'table-1-crm-b'])
    ws.openQueryTab(2)
    ws.moveTab('query-2', 'query-1')
    expect(ws.tabs.map((x) => x.id)).toEqual(['query-2', 'query-1', 'table-1-crm-b'])
  })

  it('reuses a query tab of the same Redis database for commands', () => {
    const ws = useWorkspaceStore()
    ws.openQueryTab(5, '')
    ws.updateTab('query-1', { redisDb: 3 })
    ws.openQueryTab(5, '')
    ws.openRedisCommandTab(5, 3, 'GET k')
    expect(ws.activeTabId).toBe('query-1')
    expect(ws.findTab('query-1').sql).toBe('GET k')
    expect(ws.queryContext).toEqual({ connectionId: 5, database: undefined })
    ws.openRedisCommandTab(6, 0)
    expect(ws.activeTab).toMatchObject({ id: 'query-3', connectionId: 6, redisDb: 0 })
  })
})

describe('restore', () => {
  const store = (tabs, extra = {}) =>
    localStorage.setItem('korvane-workspace-state-online', JSON.stringify({ tabs, activeTabId: null, tabCounter: 1, ...extra }))

  it('gives stored default titles the current language', () => {
    store([
      { id: 'query-3', type: 'query', title: '查询 3', sql: '' },
      { id: 'query-4', type: 'query', title: 'Query 4', sql: '' },
      { id: 'query-5', type: 'query', title: '查询 9', sql: '' },
      { id: 'query-6', type: 'query', title: 'Query 6', titleNum: 6, sql: '' },
    ])
    setLocale('en-US')
    useConnectionsStore().connections = [{ id: 1, name: 'one' }]  // restoring waits for the list
    const ws = useWorkspaceStore()
    ws.restoreTabsFromCache()
    expect(ws.tabs.map((x) => x.title)).toEqual(['Query 3', 'Query 4', '查询 9', 'Query 6'])
  })

  it('never reuses a stored query number', () => {
    store([{ id: 'query-7', type: 'query', title: 'Q7', sql: '' }], { tabCounter: 5 })
    const ws = useWorkspaceStore()
    ws.restoreTabsFromCache()
    expect(ws.openQueryTab().id).toBe('query-8')
  })

  it('drops tabs of deleted connections and activates the last one left', () => {
    store(
      [
        { id: 'table-1-d-a', type: 'table', title: 'a', connectionId: 1, database: 'd', table: 'a' },
        { id: 'table-2-d-b', type: 'table', title: 'b', connectionId: 2, database: 'd', table: 'b' },
      ],
      { activeTabId: 'table-2-d-b' },
    )
    const conns = useConnectionsStore()
    conns.connections = [{ id: 1, name: 'one', status: 'Connected' }]
    const ws = useWorkspaceStore()
    ws.restoreTabsFromCache()
    expect(ws.tabs.map((x) => x.id)).toEqual(['table-1-d-a'])
    expect(ws.activeTabId).toBe('table-1-d-a')
  })

  it('turns a stored Redis command tab into a query tab that stays active', () => {
    store([{ id: 'redis-command-3-0', type: 'redis-command', connectionId: 3, redisCommand: 'PING' }], { activeTabId: 'redis-command-3-0', tabCounter: 2 })
    useConnectionsStore().connections = [{ id: 3, name: 'r', type: 'redis', status: 'Connected' }]
    const ws = useWorkspaceStore()
    ws.restoreTabsFromCache()
    expect(ws.tabs).toEqual([{ id: 'query-2', type: 'query', title: '查询 2', titleNum: 2, connectionId: 3, database: '', sql: 'PING', redisDb: 0 }])
    expect(ws.activeTabId).toBe('query-2')
  })

  it('waits for the connection list before restoring stored tabs', () => {
    store([{ id: 'table-1-d-a', type: 'table', connectionId: 1, database: 'd', table: 'a' }])
    const ws = useWorkspaceStore()
    ws.restoreTabsFromCache()
    expect(ws.tabs).toEqual([])
    useConnectionsStore().connections = [{ id: 1, status: 'Connected' }]
    ws.restoreTabsFromCache()
    expect(ws.tabs).toHaveLength(1)
  })

  it('treats unreadable stored state as absent', () => {
    localStorage.setItem('korvane-workspace-state-online', '{not json')
    const ws = useWorkspaceStore()
    ws.restoreTabsFromCache()
    expect(ws.tabs).toEqual([])
    expect(ws.persistenceOn).toBe(true)
  })
})

describe('persistence and panel modes', () => {
  afterEach(() => vi.useRealTimers())

  it('writes 350 ms after the last change, only once enabled', async () => {
    vi.useFakeTimers()
    const ws = installWorkspacePersistence()
    ws.openQueryTab(1, 'd')
    await nextTick()
    vi.advanceTimersByTime(1000)
    expect(localStorage.getItem('korvane-workspace-state-online')).toBe(null)
    ws.enablePersistence()
    ws.openQueryTab(1, 'e')
    await nextTick()
    vi.advanceTimersByTime(300)
    ws.renameTab('query-2', 'renamed')
    await nextTick()
    vi.advanceTimersByTime(300)
    expect(JSON.parse(localStorage.getItem('korvane-workspace-state-online')).tabs).toHaveLength(1)
    vi.advanceTimersByTime(100)
    const saved = JSON.parse(localStorage.getItem('korvane-workspace-state-online'))
    expect(saved.tabs.map((x) => x.title)).toEqual(['查询 1', 'renamed'])
    expect(saved.tabCounter).toBe(3)
  })

  it('keeps each mode its own tabs, tree and sidebar width', async () => {
    fakeServer({
      'GET /connections': () =>
        ok([
          { id: 1, name: 'on', network: 'online', status: 'Connected' },
          { id: 2, name: 'off', network: 'offline', status: 'Connected' },
        ]),
    })
    const conns = useConnectionsStore()
    await conns.fetchConnections()
    const ws = installWorkspacePersistence()
    ws.restoreTabsFromCache()
    ws.openTableTab(1, 'd', 'on_table')
    useTreeStateStore().setConnExpanded(1, true)
    useLayoutStore().setSidebarWidth(300)
    expect(conns.visibleConnections.map((c) => c.id)).toEqual([1])

    const modes = usePanelModeStore()
    await modes.switchMode('offline')
    expect(localStorage.getItem('korvane-panel-mode')).toBe('offline')
    expect(conns.visibleConnections.map((c) => c.id)).toEqual([2])
    expect(ws.tabs).toEqual([])
    expect(useTreeStateStore().getCachedConnections()).toEqual([])
    expect(useLayoutStore().sidebarWidth).toBe(260)
    ws.openTableTab(2, 'd', 'off_table')
    useLayoutStore().setSidebarWidth(400)

    await modes.switchMode('online')
    expect(ws.tabs.map((x) => x.table)).toEqual(['on_table'])
    expect(useTreeStateStore().getCachedConnections()).toEqual([{ id: 1, expanded: true, databases: {} }])
    expect(useLayoutStore().sidebarWidth).toBe(300)

    await modes.switchMode('offline')
    expect(ws.tabs.map((x) => x.table)).toEqual(['off_table'])
    expect(useLayoutStore().sidebarWidth).toBe(400)
  })
})

describe('Redis calls connect and retry once', () => {
  it('connects on 10501 and repeats the key request once', async () => {
    let keyCalls = 0
    const calls = fakeServer({
      'GET /connections/4/redis/key?key=a%20b%2Fc&db=2': () => {
        keyCalls++
        return keyCalls === 1 ? [400, { code: 10501, message: 'connection not active' }] : ok({ type: 'string', value: 'v', command: 'SELECT 2\nGET "a b/c"' })
      },
      'POST /connections/4/connect': () => ok({ command: 'PING' }),
      'GET /connections': () => ok([{ id: 4, status: 'Connected', type: 'redis' }]),
    })
    const ws = installWorkspacePersistence()
    const r = await redisApi.getKey(4, 'a b/c', 2)
    expect(r.value).toBe('v')
    expect(calls).toEqual([
      'GET /connections/4/redis/key?key=a%20b%2Fc&db=2',
      'POST /connections/4/connect',
      'GET /connections',
      'GET /connections/4/redis/key?key=a%20b%2Fc&db=2',
    ])
    expect(useConnectionsStore().activeConnectionId).toBe(4)
    expect(ws.footerSql).toBe('SELECT 2\nGET "a b/c"')
  })

  it('gives a second 10501 to the caller', async () => {
    installWorkspacePersistence()
    const calls = fakeServer({
      'GET /connections/4/redis/info': () => [400, { code: 10501, message: 'connection not active' }],
      'POST /connections/4/connect': () => ok({}),
      'GET /connections': () => ok([]),
    })
    const err = await redisApi.info(4).catch((e) => e)
    expect(err.code).toBe(10501)
    expect(calls.filter((c) => c.includes('/redis/info'))).toHaveLength(2)
  })

  it('passes "not active" on when no store has registered how to connect', async () => {
    const calls = fakeServer({ 'GET /connections/4/redis/info': () => [400, { code: 10501, message: 'connection not active' }] })
    setConnector(null)
    await expect(redisApi.info(4)).rejects.toMatchObject({ code: 10501 })
    expect(calls).toEqual(['GET /connections/4/redis/info'])
  })

  it('does not retry other codes', async () => {
    const calls = fakeServer({ 'GET /connections/4/redis/info': () => [400, { code: 10502, message: 'failed', data: { command: 'INFO' } }] })
    const ws = installWorkspacePersistence()
    await expect(redisApi.info(4)).rejects.toMatchObject({ code: 10502 })
    expect(calls).toEqual(['GET /connections/4/redis/info'])
    expect(ws.footerSql).toBe('INFO')
  })
})

describe('helpers', () => {
  it('formats stored timestamps as local time', () => {
    const local = (iso) => {
      const d = new Date(iso)
      const p = (n) => String(n).padStart(2, '0')
      return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`
    }
    expect(formatTimestamp('2024-03-05 10:20:30')).toBe(local('2024-03-05T10:20:30Z'))
    expect(formatTimestamp('2024-03-05T10:20:30+08:00')).toBe(local('2024-03-05T02:20:30Z'))
    expect(formatTimestamp('2024-03-05T10:20:30Z')).toBe(local('2024-03-05T10:20:30Z'))
    expect(formatTimestamp('  not a date ')).toBe('not a date')
    expect(formatTimestamp('')).toBe('')
  })

  it('lists favourite tables first in their order, the rest by name', () => {
    expect(favoritesFirst(['b', 'a', 'z', 'c'], [{ table: 'z' }, { table: 'b' }])).toEqual(['z', 'b', 'a', 'c'])
  })

  it('pages a keyset list and stops at the last page', async () => {
    const pages = {
      first: { items: [{ id: 3 }, { id: 2 }], nextCursor: 2, hasMore: true },
      2: { items: [{ id: 1 }], hasMore: false },
    }
    const seen = []
    const list = useKeysetList(async (p) => {
      seen.push(p)
      return p.cursor === undefined ? pages.first : pages[p.cursor]
    }, 2)
    list.search.value = '  x  '
    await list.reload()
    await list.loadMore()
    await list.loadMore()
    expect(list.items.value.map((x) => x.id)).toEqual([3, 2, 1])
    expect(seen).toEqual([
      { cursor: undefined, search: 'x', limit: 2 },
      { cursor: 2, search: 'x', limit: 2 },
    ])
    list.removeLocal((x) => x.id === 2)
    expect(list.items.value.map((x) => x.id)).toEqual([3, 1])
  })
})
