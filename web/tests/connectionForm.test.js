import { beforeEach, describe, expect, it } from 'vitest'
import { buildBody, changeMongoMode, changeRedisMode, changeType, formFromConnection, newForm, splitAddr, typeTag, validateForm } from '../src/workspace/connectionForm'

beforeEach(() => localStorage.clear())

const storedMysql = {
  id: 3, name: 'db', type: 'mysql', host: 'h', port: 3306, username: 'u', charset: 'utf8mb4', environment: 'Production',
  network: 'online', hasPassword: true, sshEnabled: false, sshPort: 22, sshAuthMethod: 'password',
}

describe('connection form', () => {
  it('keeps a port the user set when the Redis mode changes', () => {
    const f = newForm()
    changeType(f, 'redis')
    expect(f.port).toBe(6379)
    changeRedisMode(f, 'sentinel')
    expect(f.port).toBe(26379)
    changeRedisMode(f, 'cluster')
    expect(f.port).toBe(26379)
  })

  it('sends a cluster seed that repeats the host only once', () => {
    const f = newForm()
    changeType(f, 'redis')
    changeRedisMode(f, 'cluster')
    Object.assign(f, { name: 'c', host: '10.0.0.1', port: 7000, redisAddrsText: '10.0.0.1:7000\n 10.0.0.2:7001 \n\n' })
    expect(buildBody(f).redisAddrs).toEqual(['10.0.0.1:7000', '10.0.0.2:7001'])
  })

  it('never fills or sends a stored secret that was not typed', () => {
    const f = formFromConnection({ ...storedMysql, sshEnabled: true, sshHost: 'j', sshUsername: 'ju', hasSshPassword: true })
    expect([f.password, f.sshPassword, f.sshPassphrase, f.sshPrivateKey]).toEqual(['', '', '', ''])
    expect(validateForm(f, storedMysql)).toBe(null)
    const body = buildBody(f, storedMysql)
    for (const k of ['password', 'sshPassword', 'sshPassphrase', 'sshPrivateKey']) expect(body).not.toHaveProperty(k)
    expect(body.environment).toBe('Production')
    f.password = 'new'
    expect(buildBody(f, storedMysql).password).toBe('new')
  })

  it('sends Firestore access tokens as the user access_token on port 443', () => {
    const f = newForm()
    changeType(f, 'mongodb')
    changeMongoMode(f, 'firestore')
    Object.assign(f, { name: 'fs', host: ' uid ', mongoReplicaSet: 'nam5', database: 'db1', mongoAuthMethod: 'accessToken', username: 'someone', port: 27017 })
    expect(validateForm(f, null)).toBe('conn.valEnterAccessToken')
    f.mongoAccessToken = ' tok '
    expect(validateForm(f, null)).toBe(null)
    const body = buildBody(f)
    expect(body).toMatchObject({ username: 'access_token', port: 443, password: 'tok', host: 'uid', useTls: true, tlsSkipVerify: false, mongoHosts: [] })
  })

  it('clears what does not belong to the new form on a type or mode change', () => {
    const f = newForm()
    Object.assign(f, { name: 'n', groupName: 'g', host: '10.0.0.5', sshEnabled: true, sshHost: 'jump' })
    changeType(f, 'mongodb')
    expect(f).toMatchObject({ name: 'n', groupName: 'g', host: '10.0.0.5', port: 27017, database: 'admin', username: '', charset: '', sshHost: 'jump' })
    changeMongoMode(f, 'firestore')
    expect(f).toMatchObject({ host: '', database: '', mongoReplicaSet: '', port: 443, useTls: true })
    Object.assign(f, { host: 'uid-1', mongoReplicaSet: 'nam5', database: 'fsdb', mongoAuthMethod: 'accessToken', mongoAccessToken: 'tok' })
    changeMongoMode(f, 'standalone')
    expect(f).toMatchObject({ host: '127.0.0.1', mongoReplicaSet: '', database: 'admin', port: 27017, useTls: false, mongoAuthMethod: 'scram', mongoAccessToken: '' })
    changeMongoMode(f, 'firestore')
    Object.assign(f, { host: 'uid-2' })
    changeType(f, 'mysql')  // a Firestore UID is no server address
    expect(f).toMatchObject({ host: '127.0.0.1', port: 3306, username: 'root', database: '', mongoMode: 'standalone', useTls: false, name: 'n' })
    changeType(f, 'sqlite')
    expect(f).toMatchObject({ host: '', username: '-', sshEnabled: false, port: 0 })
    Object.assign(f, { host: '/data/app.db' })
    changeType(f, 'mysql')  // nor is a file path
    expect(f).toMatchObject({ host: '127.0.0.1', username: 'root', port: 3306, charset: 'utf8mb4', sshHost: '' })
  })

  it('gives every type its letter in the connection list', () => {
    expect(['mysql', 'redis', 'mongodb', 'sqlite', undefined].map(typeTag)).toEqual(['My', 'R', 'M', 'S', 'My'])
  })

  it('gives new connections the current panel mode', () => {
    localStorage.setItem('korvane-panel-mode', 'offline')
    expect(newForm().network).toBe('offline')
    expect(buildBody({ ...newForm(), name: 'x' }).network).toBe('offline')
  })

  it('validates in order and names the first failure', () => {
    const cases = [
      [{ name: ' ' }, 'conn.valEnterName'],
      [{ name: 'a', host: '' }, 'conn.valEnterHostUser'],
      [{ name: 'a', type: 'sqlite', host: ' ' }, 'conn.valEnterSqlitePath'],
      [{ name: 'a', type: 'mongodb', mongoMode: 'replicaSet', mongoAddrsText: '' }, 'conn.valEnterSeedAddr'],
      [{ name: 'a', type: 'mongodb', mongoMode: 'replicaSet', mongoAddrsText: 'h:1' }, 'conn.valEnterReplicaSet'],
      [{ name: 'a', type: 'mongodb', mongoMode: 'firestore', host: 'uid', mongoReplicaSet: '' }, 'conn.valEnterFirestoreLocation'],
      [{ name: 'a', type: 'mongodb', mongoMode: 'firestore', host: 'uid.nam5.firestore.goog', database: 'd', username: '' }, 'conn.valEnterScramUser'],
      [{ name: 'a', type: 'redis', redisMode: 'sentinel', redisAddrsText: 'h:1' }, 'conn.valEnterSentinelMaster'],
      [{ name: 'a', sshEnabled: true, sshHost: 'j', sshUsername: '' }, 'conn.valEnterSshHostUser'],
    ]
    for (const [fields, key] of cases) expect(validateForm({ ...newForm(), ...fields }, null), key).toBe(key)
  })

  it('reads stored Redis cluster addresses back into host, port and seeds', () => {
    const f = formFromConnection({ id: 1, type: 'redis', redisMode: 'cluster', redisAddrs: ['a:7000', 'b:7001', 'c'] })
    expect([f.host, f.port, f.redisAddrsText]).toEqual(['a', 7000, 'b:7001\nc'])
    expect(splitAddr('c', 6379)).toEqual({ host: 'c', port: 6379 })
    expect(splitAddr(':5', 6379)).toEqual({ host: ':5', port: 6379 })
    expect(splitAddr('h:x', 6379)).toEqual({ host: 'h', port: 6379 })
  })

  it('takes host and port of replica sets from the first seed line', () => {
    const f = { ...newForm(), type: 'mongodb', mongoMode: 'replicaSet', name: 'r', mongoAddrsText: 'm1:27018\nm2', mongoReplicaSet: ' rs0 ', database: '' }
    expect(buildBody(f)).toMatchObject({ host: 'm1', port: 27018, mongoHosts: ['m1:27018', 'm2'], mongoReplicaSet: 'rs0', database: 'admin', charset: '' })
  })
})
