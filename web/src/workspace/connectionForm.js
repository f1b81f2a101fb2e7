// The connection dialog's working copy: defaults, the copy of a stored
// connection, the resets when type or mode change, validation and the request
// body. Stored secrets never come back; a secret is sent only when typed.
import { currentPanelMode } from '../utils/panelMode'

export const FIRESTORE_DOMAIN = '.firestore.goog'
export const CONNECTION_COLORS = [
  ['conn.colorDefault', ''],
  ['conn.colorBlue', '#3b82f6'],
  ['conn.colorGreen', '#10b981'],
  ['conn.colorAmber', '#f59e0b'],
  ['conn.colorRed', '#ef4444'],
  ['conn.colorPurple', '#8b5cf6'],
  ['conn.colorCyan', '#06b6d4'],
]

export function lines(text) {
  return String(text || '')
    .split(/\r?\n/)
    .map((s) => s.trim())
    .filter(Boolean)
}

// "host:port" split at the last colon; a missing or bad port gives `defPort`.
export function splitAddr(addr, defPort) {
  const s = String(addr || '').trim()
  const i = s.lastIndexOf(':')
  if (i <= 0) return { host: s, port: defPort }
  const port = Number(s.slice(i + 1))
  return { host: s.slice(0, i), port: Number.isInteger(port) && port > 0 ? port : defPort }
}

export function newForm() {
  return {
    type: 'mysql',
    name: '',
    host: '127.0.0.1',
    port: 3306,
    username: 'root',
    password: '',
    charset: 'utf8mb4',
    database: '',
    network: currentPanelMode(),
    color: '',
    groupName: '',
    redisMode: 'standalone',
    redisDb: 0,
    redisAddrsText: '',
    sentinelMaster: '',
    mongoMode: 'standalone',
    mongoAddrsText: '',
    mongoReplicaSet: '',
    mongoAuthMethod: 'scram',
    mongoAccessToken: '',
    mongoKeyJson: '',
    mongoKeySource: 'path',
    mongoKeyPath: '',
    useTls: false,
    tlsSkipVerify: false,
    sshEnabled: false,
    sshHost: '',
    sshPort: 22,
    sshUsername: '',
    sshAuthMethod: 'password',
    sshKeySource: 'paste',
    sshPrivateKeyPath: '',
    sshPassword: '',
    sshPassphrase: '',
    sshPrivateKey: '',
  }
}

export function formFromConnection(c) {
  const f = newForm()
  Object.assign(f, {
    type: c.type || 'mysql',
    name: c.name || '',
    host: c.host || '',
    port: c.port ?? 0,
    username: c.username || '',
    charset: c.charset || '',
    database: c.database || '',
    network: c.network || 'online',
    color: c.color || '',
    groupName: c.groupName || '',
    redisMode: c.redisMode || 'standalone',
    redisDb: c.redisDb || 0,
    sentinelMaster: c.sentinelMaster || '',
    mongoMode: c.mongoMode || 'standalone',
    mongoAddrsText: (c.mongoHosts || []).join('\n'),
    mongoReplicaSet: c.mongoReplicaSet || '',
    mongoAuthMethod: c.mongoAuthMethod || 'scram',
    mongoKeySource: c.mongoKeyPath ? 'path' : 'json',
    mongoKeyPath: c.mongoKeyPath || '',
    useTls: !!c.useTls,
    tlsSkipVerify: !!c.tlsSkipVerify,
    sshEnabled: !!c.sshEnabled,
    sshHost: c.sshHost || '',
    sshPort: c.sshPort || 22,
    sshUsername: c.sshUsername || '',
    sshAuthMethod: c.sshAuthMethod || 'password',
    sshKeySource: c.sshPrivateKeyPath ? 'path' : 'paste',
    sshPrivateKeyPath: c.sshPrivateKeyPath || '',
  })
  if (f.type === 'redis') {
    const addrs = Array.isArray(c.redisAddrs) ? c.redisAddrs : []
    if (f.redisMode === 'cluster' && addrs.length) {
      const first = splitAddr(addrs[0], 6379)
      f.host = first.host
      f.port = first.port
      f.redisAddrsText = addrs.slice(1).join('\n')
    } else {
      f.redisAddrsText = addrs.join('\n')
    }
  }
  return f
}

// What every form shares and the user typed: kept across a type change.
const COMMON_FIELDS = ['name', 'network', 'color', 'groupName']
const SSH_FIELDS = ['sshEnabled', 'sshHost', 'sshPort', 'sshUsername', 'sshAuthMethod', 'sshKeySource', 'sshPrivateKeyPath', 'sshPassword', 'sshPassphrase', 'sshPrivateKey']

// The host field holds a server address, except in the SQLite form (a file
// path) and the Firestore mode (the database UID).
const holdsAddress = (f) => f.type !== 'sqlite' && !(f.type === 'mongodb' && f.mongoMode === 'firestore')

// A type change starts from the new type's defaults: settings of the old form
// (a file path, a database or mode of another engine) never leak into it.
export function changeType(f, type) {
  if (f.type === type) return
  const kept = {}
  for (const k of COMMON_FIELDS) kept[k] = f[k]
  if (type !== 'sqlite' && f.type !== 'sqlite') for (const k of SSH_FIELDS) kept[k] = f[k]
  if (holdsAddress(f) && type !== 'sqlite' && String(f.host || '').trim()) kept.host = f.host
  Object.assign(f, newForm(), kept, { type })
  if (type === 'redis') {
    Object.assign(f, { port: 6379, username: '', charset: '' })
  } else if (type === 'sqlite') {
    Object.assign(f, { host: '', password: '', charset: '', database: '', port: 0, username: '-', sshEnabled: false })
  } else if (type === 'mongodb') {
    Object.assign(f, { mongoMode: 'standalone', port: 27017, username: '', charset: '', database: 'admin' })
  }
}

// Firestore gives the host, location and database fields other meanings: a
// change into or out of it clears them (and its own sign-in methods).
export function changeMongoMode(f, mode) {
  const wasFirestore = f.mongoMode === 'firestore'
  f.mongoMode = mode
  if (wasFirestore !== (mode === 'firestore')) {
    Object.assign(f, { host: mode === 'firestore' ? '' : '127.0.0.1', mongoReplicaSet: '', mongoAddrsText: '', database: '' })
    if (wasFirestore) {
      Object.assign(f, { useTls: false, mongoAccessToken: '', mongoKeyJson: '', mongoKeyPath: '', username: '', password: '' })
      if (f.mongoAuthMethod !== 'scram') f.mongoAuthMethod = 'scram'
    }
  }
  if (mode === 'standalone') {
    if (f.port === 443 || !f.port) f.port = 27017
  } else if (mode === 'loadBalanced') {
    f.useTls = true
  } else if (mode === 'firestore') {
    Object.assign(f, { port: 443, useTls: true, tlsSkipVerify: false })
    if (f.database === 'admin') f.database = ''
  }
  if (mode !== 'firestore' && !String(f.database || '').trim()) f.database = 'admin'
}

// The letter the connection list shows before each name.
export const TYPE_TAGS = { mysql: 'My', redis: 'R', mongodb: 'M', sqlite: 'S' }
export const typeTag = (type) => TYPE_TAGS[type || 'mysql'] || ''

export function changeRedisMode(f, mode) {
  f.redisMode = mode
  if (mode === 'sentinel') f.port = 26379
  else if (!f.port) f.port = 6379
}

// The first failed rule's message key, or null.
export function validateForm(f, stored) {
  if (!String(f.name || '').trim()) return 'conn.valEnterName'
  if (f.type === 'mysql' && (!String(f.host || '').trim() || !String(f.username || '').trim())) return 'conn.valEnterHostUser'
  if (f.type === 'sqlite' && !String(f.host || '').trim()) return 'conn.valEnterSqlitePath'
  if (f.type === 'mongodb') {
    const host = String(f.host || '').trim()
    switch (f.mongoMode) {
      case 'standalone':
        if (!host) return 'conn.valEnterHost'
        break
      case 'replicaSet':
        if (!lines(f.mongoAddrsText).length) return 'conn.valEnterSeedAddr'
        if (!String(f.mongoReplicaSet || '').trim()) return 'conn.valEnterReplicaSet'
        break
      case 'sharded':
        if (!lines(f.mongoAddrsText).length) return 'conn.valEnterMongosAddr'
        break
      case 'loadBalanced':
        if (!host) return 'conn.valEnterSrvHost'
        break
      case 'firestore': {
        if (!host) return 'conn.valEnterFirestoreUid'
        if (!String(f.mongoReplicaSet || '').trim() && !host.includes(FIRESTORE_DOMAIN)) return 'conn.valEnterFirestoreLocation'
        if (!String(f.database || '').trim()) return 'conn.valEnterFirestoreDbId'
        const methodChanged = !!stored && (stored.mongoAuthMethod || 'scram') !== f.mongoAuthMethod
        const secretRequired = !stored || methodChanged || !stored.hasPassword
        if (f.mongoAuthMethod === 'accessToken') {
          if (secretRequired && !String(f.mongoAccessToken || '').trim()) return 'conn.valEnterAccessToken'
        } else if (f.mongoAuthMethod === 'serviceAccount') {
          const keyStored = !!stored && stored.hasMongoKey && !methodChanged
          if (!keyStored) {
            if (f.mongoKeySource === 'path' && !String(f.mongoKeyPath || '').trim()) return 'conn.valEnterKeyPath'
            if (f.mongoKeySource === 'json' && !String(f.mongoKeyJson || '').trim()) return 'conn.valEnterKeyJson'
          }
        } else {
          if (!String(f.username || '').trim()) return 'conn.valEnterScramUser'
          if (secretRequired && !f.password) return 'conn.valEnterScramPass'
        }
        break
      }
    }
  }
  if (f.type === 'redis') {
    if ((f.redisMode === 'standalone' || f.redisMode === 'cluster') && !String(f.host || '').trim()) return 'conn.valEnterHost'
    if (f.redisMode === 'sentinel') {
      if (!lines(f.redisAddrsText).length) return 'conn.valEnterSentinelAddrs'
      if (!String(f.sentinelMaster || '').trim()) return 'conn.valEnterSentinelMaster'
    }
  }
  if (f.type !== 'sqlite' && f.sshEnabled && (!String(f.sshHost || '').trim() || !String(f.sshUsername || '').trim())) {
    return 'conn.valEnterSshHostUser'
  }
  return null
}

export function buildBody(f, stored) {
  const body = {
    name: f.name,
    type: f.type,
    host: f.host,
    port: Number(f.port) || 0,
    username: f.username,
    charset: f.charset,
    network: f.network,
    environment: (stored && stored.environment) || 'Development',
    color: f.color,
    groupName: String(f.groupName || '').trim(),
    useTls: !!f.useTls,
    tlsSkipVerify: !!f.tlsSkipVerify,
    sshEnabled: !!f.sshEnabled,
    sshHost: f.sshHost,
    sshPort: Number(f.sshPort) || 22,
    sshUsername: f.sshUsername,
    sshAuthMethod: f.sshAuthMethod,
  }
  if (f.password) body.password = f.password
  if (f.sshPassword) body.sshPassword = f.sshPassword
  if (f.sshPassphrase) body.sshPassphrase = f.sshPassphrase
  if (f.sshEnabled && f.sshAuthMethod === 'private_key') {
    if (f.sshKeySource === 'path') body.sshPrivateKeyPath = String(f.sshPrivateKeyPath || '').trim()
    else if (f.sshPrivateKey) body.sshPrivateKey = f.sshPrivateKey
  }
  if (!f.sshEnabled) Object.assign(body, { sshHost: '', sshUsername: '', sshPort: 22, sshAuthMethod: 'password' })

  if (f.type === 'mongodb') {
    body.charset = ''
    body.mongoMode = f.mongoMode
    if (f.mongoMode === 'firestore') {
      Object.assign(body, {
        database: String(f.database || '').trim(),
        host: String(f.host || '').trim(),
        port: 443,
        mongoReplicaSet: String(f.mongoReplicaSet || '').trim(),
        mongoHosts: [],
        mongoAuthMethod: f.mongoAuthMethod,
        useTls: true,
        tlsSkipVerify: false,
      })
      if (f.mongoAuthMethod === 'accessToken') {
        body.username = 'access_token'
        delete body.password
        const token = String(f.mongoAccessToken || '').trim()
        if (token) body.password = token
      } else if (f.mongoAuthMethod === 'serviceAccount') {
        body.username = ''
        delete body.password
        body.mongoKeyPath = f.mongoKeySource === 'path' ? String(f.mongoKeyPath || '').trim() : ''
        const json = String(f.mongoKeyJson || '').trim()
        if (f.mongoKeySource === 'json' && json) body.password = json
      }
    } else {
      body.database = String(f.database || '').trim() || 'admin'
      if (f.mongoMode === 'replicaSet' || f.mongoMode === 'sharded') {
        const hosts = lines(f.mongoAddrsText)
        body.mongoHosts = hosts
        body.mongoReplicaSet = f.mongoMode === 'replicaSet' ? String(f.mongoReplicaSet || '').trim() : ''
        const first = splitAddr(hosts[0], 27017)
        body.host = first.host
        body.port = first.port
      } else if (f.mongoMode === 'loadBalanced') {
        body.mongoHosts = []
        body.mongoReplicaSet = ''
      }
    }
  }
  if (f.type === 'redis') {
    body.redisMode = f.redisMode
    body.redisDb = Number(f.redisDb) || 0
    if (f.redisMode === 'cluster') {
      const seen = new Set()
      const addrs = []
      for (const a of [`${String(f.host || '').trim()}:${Number(f.port) || 6379}`, ...lines(f.redisAddrsText)]) {
        if (!seen.has(a)) {
          seen.add(a)
          addrs.push(a)
        }
      }
      body.redisAddrs = addrs
    } else if (f.redisMode === 'sentinel') {
      body.redisAddrs = lines(f.redisAddrsText)
      body.sentinelMaster = String(f.sentinelMaster || '').trim()
    }
  }
  return body
}
