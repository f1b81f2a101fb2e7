import { beforeEach, describe, expect, it } from 'vitest'
import { AxiosError } from 'axios'
import { createPinia, setActivePinia } from 'pinia'
import { http } from '../src/api/http'
import { mongoApi, redisApi } from '../src/api/modules'
import { reloadLocale } from '../src/i18n'
import { ACTIVE_CONNECTION_KEY, useConnectionsStore } from '../src/stores/connections'
import { installWorkspacePersistence, useWorkspaceStore } from '../src/stores/workspace'

// The server as the client's transport sees it: each route answers from
// `routes` (method and path); every request is recorded.
function server(routes) {
  const seen = []
  http.defaults.adapter = async (config) => {
    const key = `${config.method.toUpperCase()} ${config.url}`
    seen.push(key)
    const route = routes[key]
    const r = typeof route === 'function' ? route() : route || { status: 404, body: { code: 10000, message: 'no route' } }
    const response = { data: JSON.stringify(r.body), status: r.status || 200, statusText: '', headers: {}, config, request: {} }
    if (response.status >= 400) throw new AxiosError('failed', 'ERR_BAD_REQUEST', config, {}, response)
    return response
  }
  return seen
}
const ok = (data) => ({ body: { code: 0, message: 'success', data } })
const fail = (status, code, message, data) => ({ status, body: { code, message, data } })
// Answers the replies in turn, the last one from then on.
const inTurn = (...replies) => {
  let i = 0
  return () => replies[Math.min(i++, replies.length - 1)]
}

let status = 'Disconnected'
const list = () => ok([{ id: 4, name: 'docs', type: 'mongodb', status }, { id: 5, name: 'cache', type: 'redis', status }])

beforeEach(() => {
  localStorage.clear()
  reloadLocale()
  setActivePinia(createPinia())
  status = 'Disconnected'
  installWorkspacePersistence(useWorkspaceStore())
})

describe('connections store', () => {
  it('connect makes the connection active, persists it, reports its command and lists again', async () => {
    const seen = server({
      'POST /connections/4/connect': () => ((status = 'Connected'), ok({ command: 'PING docs' })),
      'GET /connections': list,
    })
    const s = useConnectionsStore()
    await s.connect(4)
    expect(seen).toEqual(['POST /connections/4/connect', 'GET /connections'])
    expect(s.activeConnectionId).toBe(4)
    expect(localStorage.getItem(`${ACTIVE_CONNECTION_KEY}-online`)).toBe('4')
    expect(s.getConnection(4).status).toBe('Connected')
    expect(useWorkspaceStore().footerSql).toBe('PING docs')
  })

  it('a failed connect keeps the active connection, puts the failure command on the line and throws', async () => {
    const seen = server({
      'POST /connections/5/connect': fail(400, 10500, 'dial refused', { command: 'AUTH ***' }),
      'GET /connections': list,
    })
    const s = useConnectionsStore()
    s.activeConnectionId = 4
    await expect(s.connect(5)).rejects.toMatchObject({ message: 'dial refused' })
    expect(seen).toEqual(['POST /connections/5/connect'])
    expect(s.activeConnectionId).toBe(4)
    expect(useWorkspaceStore().footerSql).toBe('AUTH ***')
  })

  it('disconnect forgets the active connection only when it was this one', async () => {
    server({ 'POST /connections/4/disconnect': ok(null), 'POST /connections/5/disconnect': ok(null), 'GET /connections': list })
    const s = useConnectionsStore()
    s.activeConnectionId = 4
    s.persistActiveConnection()
    await s.disconnect(5)
    expect(s.activeConnectionId).toBe(4)
    await s.disconnect(4)
    expect(s.activeConnectionId).toBe(null)
    expect(s.connections.map((c) => c.id)).toEqual([4, 5])
    setActivePinia(createPinia())
    expect(useConnectionsStore().activeConnectionId).toBe(null)
  })
})

describe('connect then retry once', () => {
  const notActive = fail(400, 10601, 'connection not active')
  it('a MongoDB call answered "not active" connects and runs once more', async () => {
    const seen = server({
      'GET /connections/4/mongo/databases': inTurn(notActive, ok(['shop'])),
      'POST /connections/4/connect': () => ((status = 'Connected'), ok({})),
      'GET /connections': list,
    })
    expect(await mongoApi.databases(4)).toEqual(['shop'])
    expect(seen).toEqual(['GET /connections/4/mongo/databases', 'POST /connections/4/connect', 'GET /connections', 'GET /connections/4/mongo/databases'])
    expect(useConnectionsStore().activeConnectionId).toBe(4)
  })

  it('a second "not active" reaches the caller; so does a failed connect, without a repeat', async () => {
    let seen = server({
      'POST /connections/4/mongo/find': notActive,
      'POST /connections/4/connect': ok({}),
      'GET /connections': list,
    })
    await expect(mongoApi.find(4, {})).rejects.toMatchObject({ code: 10601 })
    expect(seen.filter((x) => x.endsWith('/mongo/find'))).toHaveLength(2)
    seen = server({ 'POST /connections/4/mongo/find': notActive, 'POST /connections/4/connect': fail(500, 10500, 'dial refused') })
    await expect(mongoApi.find(4, {})).rejects.toMatchObject({ message: 'dial refused' })
    expect(seen).toEqual(['POST /connections/4/mongo/find', 'POST /connections/4/connect'])
  })

  it.each([
    ['MongoDB with another code', () => mongoApi.databases(4), 'GET /connections/4/mongo/databases', fail(400, 10602, 'bad database')],
    ['MongoDB with the Redis code', () => mongoApi.databases(4), 'GET /connections/4/mongo/databases', fail(400, 10501, 'connection not active')],
    ['Redis with the MongoDB code', () => redisApi.databases(5), 'GET /connections/5/redis/databases', fail(400, 10601, 'connection not active')],
  ])('%s is not retried', async (_, call, route, reply) => {
    const seen = server({ [route]: reply, 'POST /connections/4/connect': ok({}), 'POST /connections/5/connect': ok({}) })
    await expect(call()).rejects.toMatchObject({ code: reply.body.code })
    expect(seen).toEqual([route])
  })

  it('a Redis call answered 10501 connects and runs once more', async () => {
    const seen = server({
      'GET /connections/5/redis/databases': inTurn(fail(400, 10501, 'connection not active'), ok([{ index: 0, name: 'db0', keys: 3 }])),
      'POST /connections/5/connect': ok({}),
      'GET /connections': list,
    })
    expect(await redisApi.databases(5)).toEqual([{ index: 0, name: 'db0', keys: 3 }])
    expect(seen.filter((x) => x.includes('/redis/'))).toHaveLength(2)
  })
})
