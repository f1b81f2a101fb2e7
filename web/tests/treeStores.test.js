import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

// Only the calls the stores make are stood in for: what is checked is the
// caching around them, not the server.
const calls = { databases: 0, tables: 0, gate: null, table: 'orders' }
vi.mock('../src/api/modules', () => ({
  databaseApi: { list: async () => (calls.databases++, [{ name: 'shop' }, 'audit']) },
  tableApi: {
    list: async () => {
      calls.tables++
      const name = calls.table
      if (calls.gate) await calls.gate
      return { tables: [{ name, comment: null }], views: [{ name: 'v' }] }
    },
  },
  queryApi: { metadataColumnsRich: async () => [] },
}))

const { METADATA_TTL_MS, useMetadataStore } = await import('../src/stores/metadata')
const { useTreeStateStore } = await import('../src/stores/treeState')

describe('metadata cache', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    Object.assign(calls, { databases: 0, tables: 0, gate: null, table: 'orders' })
    vi.useFakeTimers()
  })
  afterEach(() => vi.useRealTimers())

  it('answers from the cache until the entry expires or is forced', async () => {
    const m = useMetadataStore()
    expect(await m.fetchDatabases(1)).toEqual(['shop', 'audit'])
    await m.fetchDatabases(1)
    expect(calls.databases).toBe(1)
    vi.advanceTimersByTime(METADATA_TTL_MS + 1)
    await m.fetchDatabases(1)
    expect(calls.databases).toBe(2)
    await m.fetchDatabases(1, true)
    expect(calls.databases).toBe(3)
  })

  it('drops a database or a whole connection on invalidation', async () => {
    const m = useMetadataStore()
    expect((await m.fetchTables(1, 'shop')).tables).toEqual([{ name: 'orders', comment: '' }])
    await m.fetchTables(1, 'audit')
    await m.fetchTables(2, 'shop')
    m.invalidateDatabase(1, 'shop')
    await m.fetchTables(1, 'shop')
    await m.fetchTables(1, 'audit')
    expect(calls.tables).toBe(4)
    m.invalidateConnection(1)
    await m.fetchTables(1, 'audit')
    await m.fetchTables(2, 'shop')
    expect(calls.tables).toBe(5)
  })
})

describe('metadata loads in flight', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    Object.assign(calls, { databases: 0, tables: 0, gate: null, table: 'orders' })
  })

  it('callers that do not force share the load already running', async () => {
    const m = useMetadataStore()
    const [a, b] = await Promise.all([m.fetchTables(1, 'shop'), m.fetchTables(1, 'shop'), m.fetchTables(1, 'audit')])
    expect(calls.tables).toBe(2)
    expect(a).toBe(b)
    await Promise.all([m.fetchTables(1, 'shop', true), m.fetchTables(1, 'shop', true)])
    expect(calls.tables).toBe(4)
  })

  it('a load that began before an invalidation neither serves later callers nor fills the cache', async () => {
    const m = useMetadataStore()
    let open
    calls.gate = new Promise((r) => (open = r))
    const early = m.fetchTables(1, 'shop')
    m.invalidateDatabase(1, 'shop')
    calls.gate = null
    calls.table = 'orders_renamed'
    const late = await m.fetchTables(1, 'shop')
    open()
    expect((await early).tables[0].name).toBe('orders')
    expect(late.tables[0].name).toBe('orders_renamed')
    expect((await m.fetchTables(1, 'shop')).tables[0].name).toBe('orders_renamed')
    expect(calls.tables).toBe(2)
  })
})

describe('tree state', () => {
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
  })

  it('remembers expansion per database and survives a new store', () => {
    const s = useTreeStateStore()
    s.setDbExpanded(3, 'shop', true)
    s.updateDbFolders(3, 'shop', { viewsFolder: true })
    setActivePinia(createPinia())
    const again = useTreeStateStore()
    expect(again.getCachedConnections()).toEqual([
      { id: 3, expanded: true, databases: { shop: { tablesFolder: true, viewsFolder: true, chartsFolder: false } } },
    ])
    again.setConnExpanded(3, false)
    expect(again.getCachedConnections()[0]).toEqual({ id: 3, expanded: false, databases: {} })
  })
})
