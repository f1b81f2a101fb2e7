import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

// Only the calls the stores make are stood in for: what is checked is the
// caching around them, not the server.
const calls = { databases: 0, tables: 0 }
vi.mock('../src/api/modules', () => ({
  databaseApi: { list: async () => (calls.databases++, [{ name: 'shop' }, 'audit']) },
  tableApi: { list: async () => (calls.tables++, { tables: [{ name: 'orders', comment: null }], views: [{ name: 'v' }] }) },
  queryApi: { metadataColumnsRich: async () => [] },
}))

const { METADATA_TTL_MS, useMetadataStore } = await import('../src/stores/metadata')
const { useTreeStateStore } = await import('../src/stores/treeState')

describe('metadata cache', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    calls.databases = 0
    calls.tables = 0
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
