// Every route the client calls, by module. Names of databases, tables and
// other objects in a path are URI-component-encoded; ids are numbers.
import { LONG_WORK_TIMEOUT_MS, apiDelete, apiGet, apiPost, apiPostLong, apiPut, apiUpload } from './http'
import { saveDownload } from './download'
import { reporting } from './footer'
import { MONGO_NOT_ACTIVE, REDIS_NOT_ACTIVE, connectThenRetry } from './reconnect'

export { MONGO_NOT_ACTIVE, REDIS_NOT_ACTIVE }

const enc = encodeURIComponent
export const connPath = (id) => `/connections/${Number(id)}`
export const dbPath = (id, db) => `${connPath(id)}/databases/${enc(db)}`
const tablePath = (id, db, t) => `${dbPath(id, db)}/tables/${enc(t)}`
const viewPath = (id, db, v) => `${dbPath(id, db)}/views/${enc(v)}`

export const connectionApi = {
  list: (signal) => apiGet('/connections', undefined, signal),
  create: (body) => apiPost('/connections', body),
  update: (id, body) => apiPut(connPath(id), body),
  remove: (id) => apiDelete(connPath(id)),
  test: (id) => reporting(apiPost(`${connPath(id)}/test`)),
  testPayload: (body) => reporting(apiPost('/connections/test', body)),
  connect: (id) => reporting(apiPost(`${connPath(id)}/connect`)),
  disconnect: (id) => apiPost(`${connPath(id)}/disconnect`),
  duplicate: (id) => apiPost(`${connPath(id)}/duplicate`),
  firestoreAccessToken: (body) => apiPost('/connections/firestore/access-token', body),
}

export const databaseApi = {
  list: (id, signal) => apiGet(`${connPath(id)}/databases`, undefined, signal),
  create: (id, body) => reporting(apiPost(`${connPath(id)}/databases`, body)),
  getInfo: (id, db) => apiGet(`${dbPath(id, db)}/info`),
  update: (id, db, body) => reporting(apiPut(dbPath(id, db), body)),
  charsets: (id) => apiGet(`${connPath(id)}/charsets`),
  remove: (id, db) => reporting(apiDelete(dbPath(id, db))),
  serverInfo: (id, signal) => apiGet(`${connPath(id)}/server-info`, undefined, signal),
  // onProgress({ loaded, total }): bytes received of the dump, bytes sent of an import;
  // onStart(): the dump's request goes out (the user may first pick its file).
  exportSql: (id, db, body, signal, onProgress, onStart) =>
    saveDownload(`${dbPath(id, db)}/export-sql`, body, `${db}.sql`, signal, { timeout: LONG_WORK_TIMEOUT_MS, onDownloadProgress: onProgress, onStart }),
  importSql: (id, db, sql, continueOnError, signal, onProgress) =>
    reporting(apiPostLong(`${dbPath(id, db)}/import-sql`, { sql, continueOnError }, signal, { onUploadProgress: onProgress })),
  importSqlFile: (id, db, file, continueOnError, signal, onProgress) => {
    const form = new FormData()
    // The flag goes first: the server then runs the file while it uploads.
    form.append('continueOnError', continueOnError ? 'true' : 'false')
    form.append('file', file)
    return reporting(apiUpload(`${dbPath(id, db)}/import-sql`, form, signal, { timeout: LONG_WORK_TIMEOUT_MS, onUploadProgress: onProgress }))
  },
}

export const tableApi = {
  list: (id, db, signal) => apiGet(`${dbPath(id, db)}/tables`, undefined, signal),
  createTable: (id, db, body) => reporting(apiPost(`${dbPath(id, db)}/tables`, body)),
  dropTable: (id, db, t) => reporting(apiDelete(tablePath(id, db, t))),
  truncateTable: (id, db, t) => reporting(apiPost(`${tablePath(id, db, t)}/truncate`)),
  duplicateTable: (id, db, t, body) => reporting(apiPost(`${tablePath(id, db, t)}/duplicate`, body)),
  maintainTable: (id, db, t, operation) => reporting(apiPost(`${tablePath(id, db, t)}/maintain`, { operation })),
  updateTableOptions: (id, db, t, body) => reporting(apiPut(`${tablePath(id, db, t)}/options`, body)),
  updatePrimaryKey: (id, db, t, columns, preview) =>
    reporting(apiPut(`${tablePath(id, db, t)}/primary-key`, { columns, preview })),
  schema: (id, db, t, signal) => apiGet(`${tablePath(id, db, t)}/schema`, undefined, signal),
  addColumn: (id, db, t, body) => reporting(apiPost(`${tablePath(id, db, t)}/columns`, body)),
  modifyColumn: (id, db, t, c, body) => reporting(apiPut(`${tablePath(id, db, t)}/columns/${enc(c)}`, body)),
  updateTableComment: (id, db, t, comment, preview) =>
    reporting(apiPut(`${tablePath(id, db, t)}/comment`, { comment, preview })),
  dropColumn: (id, db, t, c, body) => reporting(apiDelete(`${tablePath(id, db, t)}/columns/${enc(c)}`, body)),
  dropColumns: (id, db, t, columns, preview) =>
    reporting(apiPost(`${tablePath(id, db, t)}/columns/drop`, { columns, preview })),
  renameTable: (id, db, t, newName) => reporting(apiPut(`${tablePath(id, db, t)}/rename`, { newName })),
  indexes: (id, db, t, signal) => apiGet(`${tablePath(id, db, t)}/indexes`, undefined, signal),
  createIndex: (id, db, t, body) => reporting(apiPost(`${tablePath(id, db, t)}/indexes`, body)),
  dropIndex: (id, db, t, name, body) => reporting(apiDelete(`${tablePath(id, db, t)}/indexes/${enc(name)}`, body)),
  foreignKeys: (id, db, t, signal) => apiGet(`${tablePath(id, db, t)}/foreign-keys`, undefined, signal),
  createForeignKey: (id, db, t, body) => reporting(apiPost(`${tablePath(id, db, t)}/foreign-keys`, body)),
  dropForeignKey: (id, db, t, name, body) =>
    reporting(apiDelete(`${tablePath(id, db, t)}/foreign-keys/${enc(name)}`, body)),
  triggers: (id, db, t, signal) => apiGet(`${tablePath(id, db, t)}/triggers`, undefined, signal),
  createTrigger: (id, db, t, body) => reporting(apiPost(`${tablePath(id, db, t)}/triggers`, body)),
  dropTrigger: (id, db, t, name, body) => reporting(apiDelete(`${tablePath(id, db, t)}/triggers/${enc(name)}`, body)),
  createView: (id, db, body) => reporting(apiPost(`${dbPath(id, db)}/views`, body)),
  viewDefinition: (id, db, v, signal) => apiGet(`${viewPath(id, db, v)}/definition`, undefined, signal),
  updateView: (id, db, v, definition, preview) => reporting(apiPut(viewPath(id, db, v), { definition, preview })),
  dropView: (id, db, v) => reporting(apiDelete(viewPath(id, db, v))),
  info: (id, db, t, signal) => apiGet(`${tablePath(id, db, t)}/info`, undefined, signal),
  ddl: (id, db, t, signal) => apiGet(`${tablePath(id, db, t)}/ddl`, undefined, signal),
  data: (id, db, t, params, signal) => apiGet(`${tablePath(id, db, t)}/data`, params, signal),
  exportData: (id, db, t, body, signal) =>
    saveDownload(`${tablePath(id, db, t)}/data/export`, body, `${t}.${(body && body.format) || 'csv'}`, signal),
  createRow: (id, db, t, body) => reporting(apiPost(`${tablePath(id, db, t)}/data`, body)),
  updateRow: (id, db, t, body) => reporting(apiPut(`${tablePath(id, db, t)}/data`, body)),
  deleteRow: (id, db, t, body) => reporting(apiDelete(`${tablePath(id, db, t)}/data`, body)),
  batchRows: (id, db, t, body) => reporting(apiPost(`${tablePath(id, db, t)}/data/batch`, body)),
}

export const queryApi = {
  execute: (id, body, signal) => apiPost(`${connPath(id)}/query`, body, signal),
  cancel: (id, queryId) => apiPost(`${connPath(id)}/query/cancel`, { queryId }),
  exportResult: (id, body, fallbackName, signal) => saveDownload(`${connPath(id)}/query/export`, body, fallbackName, signal),
  history: (params, signal) => apiGet('/query/history', params, signal),
  deleteHistoryItem: (hid) => apiDelete(`/query/history/${Number(hid)}`),
  clearHistory: () => apiDelete('/query/history'),
  metadataTables: (id, database, signal) => apiGet(`${connPath(id)}/metadata/tables`, { database }, signal),
  metadataColumns: (id, database, table, signal) => apiGet(`${connPath(id)}/metadata/columns`, { database, table }, signal),
  metadataColumnsRich: (id, database, table, signal) =>
    apiGet(`${connPath(id)}/metadata/columns`, { database, table, rich: '1' }, signal),
}

export const chartApi = {
  list: (id, database, signal) => apiGet(`${connPath(id)}/charts`, { database }, signal),
  get: (id, cid, signal) => apiGet(`${connPath(id)}/charts/${Number(cid)}`, undefined, signal),
  create: (id, body) => apiPost(`${connPath(id)}/charts`, body),
  update: (id, cid, body) => apiPut(`${connPath(id)}/charts/${Number(cid)}`, body),
  remove: (id, cid) => apiDelete(`${connPath(id)}/charts/${Number(cid)}`),
  query: (id, body, signal) => apiPost(`${connPath(id)}/chart/query`, body, signal),
  querySaved: (id, cid, body, signal) => apiPost(`${connPath(id)}/charts/${Number(cid)}/query`, body, signal),
}

const redisKeyPath = (id, key, db) => `${connPath(id)}/redis/key?key=${enc(key)}&db=${Number(db) || 0}`
const redis = (id, call) => connectThenRetry(id, REDIS_NOT_ACTIVE, call)

export const redisApi = {
  info: (id, signal) => redis(id, () => apiGet(`${connPath(id)}/redis/info`, undefined, signal)),
  databases: (id, signal) => redis(id, () => apiGet(`${connPath(id)}/redis/databases`, undefined, signal)),
  keys: (id, params, signal) => redis(id, () => apiGet(`${connPath(id)}/redis/keys`, params, signal)),
  getKey: (id, key, db, signal) => redis(id, () => apiGet(redisKeyPath(id, key, db), undefined, signal)),
  updateKey: (id, key, db, body) => redis(id, () => apiPut(redisKeyPath(id, key, db), body)),
  deleteKey: (id, key, db) => redis(id, () => apiDelete(redisKeyPath(id, key, db))),
  expireKey: (id, key, db, ttl) =>
    redis(id, () => apiPost(redisKeyPath(id, key, db).replace('/redis/key?', '/redis/key/expire?'), { ttl })),
  renameKey: (id, key, db, newKey) =>
    redis(id, () => apiPost(redisKeyPath(id, key, db).replace('/redis/key?', '/redis/key/rename?'), { newKey })),
  command: (id, command, db, signal) => redis(id, () => apiPost(`${connPath(id)}/redis/command`, { command, db }, signal)),
}

const mongo = (id, call) => connectThenRetry(id, MONGO_NOT_ACTIVE, call)

export const mongoApi = {
  databases: (id, signal) => mongo(id, () => apiGet(`${connPath(id)}/mongo/databases`, undefined, signal)),
  collections: (id, database, signal) => mongo(id, () => apiGet(`${connPath(id)}/mongo/collections`, { database }, signal)),
  find: (id, body, signal) => mongo(id, () => apiPost(`${connPath(id)}/mongo/find`, body, signal)),
  command: (id, database, command, signal) =>
    mongo(id, () => apiPost(`${connPath(id)}/mongo/command`, { database, command }, signal)),
}

export const activityApi = {
  list: (params, signal) => apiGet('/activity', params, signal),
  deleteItem: (aid) => apiDelete(`/activity/${Number(aid)}`),
  clear: () => apiDelete('/activity'),
}

export const tableFavoriteApi = {
  list: (id, db, signal) => apiGet(`${dbPath(id, db)}/table-favorites`, undefined, signal),
  add: (id, db, table) => apiPost(`${dbPath(id, db)}/table-favorites`, { table }),
  remove: (id, db, table) => apiDelete(`${dbPath(id, db)}/table-favorites/${enc(table)}`),
}

export const favoriteApi = {
  list: (params, signal) => apiGet('/query/favorites', params, signal),
  create: (body) => apiPost('/query/favorites', body),
  update: (fid, body) => apiPut(`/query/favorites/${Number(fid)}`, body),
  remove: (fid) => apiDelete(`/query/favorites/${Number(fid)}`),
}
