import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

const replies = []
const calls = []
vi.mock('../src/api/http', () => ({
  apiGet: vi.fn(async (path, params) => {
    calls.push(['GET', path, params])
    return replies.length > 1 ? replies.shift() : replies[0]
  }),
  apiPost: vi.fn(async (path, body) => (calls.push(['POST', path, body]), {})),
  apiDelete: vi.fn(async (path) => (calls.push(['DELETE', path]), {})),
}))

const { POLL_INTERVAL_MS, chunkRange, resolveName, shortRows, statusKey, useTransferStore } = await import('../src/stores/transfer')
const { useMetadataStore } = await import('../src/stores/metadata')

const task = (id, status, extra = {}) => ({ id, status, targetConnId: 2, targetDb: 'dst', ...extra })
const list = (tasks, activeCount = 0) => ({ tasks, activeCount, interruptedCount: 0 })
const listCalls = () => calls.filter((c) => c[1] === '/transfers/tasks' && c[0] === 'GET').length

describe('transfer store', () => {
  let store
  beforeEach(() => {
    vi.useFakeTimers()
    setActivePinia(createPinia())
    replies.length = 0
    calls.length = 0
    store = useTransferStore()
  })
  afterEach(() => {
    store.stopLifecycle()
    vi.useRealTimers()
  })

  it('without active tasks and with the drawer closed nothing polls after the first fetch', async () => {
    replies.push(list([task(1, 'COMPLETED')]))
    store.startLifecycle()
    await vi.advanceTimersByTimeAsync(10 * POLL_INTERVAL_MS)
    expect(listCalls()).toBe(1)
    expect(calls[0][2]).toEqual({ limit: 100 })
  })

  it('polls every 1500 ms while a task runs or the drawer is open, and stops after', async () => {
    replies.push(list([task(1, 'STREAMING')], 1), list([task(1, 'STREAMING')], 1), list([task(1, 'COMPLETED')], 0))
    store.startLifecycle()
    await vi.advanceTimersByTimeAsync(0)
    expect(listCalls()).toBe(1)
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS)
    expect(listCalls()).toBe(2)
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS)
    expect(listCalls()).toBe(3)
    expect(store.activeCount).toBe(0)
    await vi.advanceTimersByTimeAsync(5 * POLL_INTERVAL_MS)
    expect(listCalls()).toBe(3)
    // The drawer keeps the list fresh by itself.
    store.openDrawer()
    await vi.advanceTimersByTimeAsync(2 * POLL_INTERVAL_MS)
    expect(listCalls()).toBe(6)
    store.closeDrawer()
    await vi.advanceTimersByTimeAsync(5 * POLL_INTERVAL_MS)
    expect(listCalls()).toBe(6)
  })

  it('nothing polls before the lifecycle starts or after it stops', async () => {
    replies.push(list([task(1, 'STREAMING')], 1))
    store.drawerVisible = true
    store.ensurePolling()
    await vi.advanceTimersByTimeAsync(5 * POLL_INTERVAL_MS)
    expect(listCalls()).toBe(0)
    store.startLifecycle()
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS)
    store.stopLifecycle()
    const n = listCalls()
    await vi.advanceTimersByTimeAsync(5 * POLL_INTERVAL_MS)
    expect(listCalls()).toBe(n)
  })

  it('a task that completes between fetches drops its target catalogue once', async () => {
    const metadata = useMetadataStore()
    const spy = vi.spyOn(metadata, 'invalidateDatabase')
    replies.push(list([task(1, 'STREAMING')], 1), list([task(1, 'COMPLETED')]), list([task(1, 'COMPLETED')]))
    await store.fetchTasks()
    await store.fetchTasks()
    await store.fetchTasks()
    expect(spy).toHaveBeenCalledTimes(1)
    expect(spy).toHaveBeenCalledWith(2, 'dst')
  })

  it('a mode switch forgets the list and fetches again; delete removes at once', async () => {
    replies.push(list([task(1, 'FAILED'), task(2, 'PAUSED')], 0))
    await store.fetchTasks()
    expect(store.tasks).toHaveLength(2)
    replies.length = 0
    replies.push(list([]))
    const pending = store.resetForModeSwitch()
    expect(store.tasks).toEqual([])
    await pending
    expect(listCalls()).toBe(2)
    replies.length = 0
    replies.push(list([task(1, 'FAILED')]))
    store.tasks = [task(1, 'FAILED'), task(2, 'PAUSED')]
    const del = store.deleteTask(2)
    await vi.advanceTimersByTimeAsync(0)
    expect(calls.some((c) => c[0] === 'DELETE' && c[1] === '/transfers/tasks/2')).toBe(true)
    await del
    expect(store.tasks.map((x) => x.id)).toEqual([1])
  })

  it('a failed fetch keeps the last list', async () => {
    replies.push(list([task(1, 'PAUSED')]))
    await store.fetchTasks()
    const http = await import('../src/api/http')
    http.apiGet.mockRejectedValueOnce(new Error('down'))
    await store.fetchTasks(true)
    expect(store.tasks).toHaveLength(1)
    expect(store.loading).toBe(false)
  })
})

describe('transfer texts', () => {
  it('writes estimates short, resolves names and status keys', () => {
    expect([123456789, 1234567, 1234, 999, 0, -5, undefined].map(shortRows)).toEqual(['123M', '1.2M', '1.2K', '999', '0', '0', '0'])
    expect(resolveName('${table}_x_${table}', 'a')).toBe('a_x_a')
    expect(resolveName('  ', 'a')).toBe('a__restore')
    expect(statusKey('RETRYING_NET')).toBe('transfer.statusRetryingNet')
    expect(statusKey('DDL_APPLYING')).toBe('transfer.statusDdlApplying')
    expect(statusKey('WEIRD')).toBe(null)
    expect(chunkRange({})).toBe(null)
    expect(chunkRange({ rangeStart: 5 })).toBe('[5 .. +∞]')
    expect(chunkRange({ rangeEnd: '9' })).toBe('[-∞ .. 9]')
  })
})
