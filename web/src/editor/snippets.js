// Snippet tables shared by the console's snippet menus and the completion.
const select = { id: 'select', label: 'SELECT', snippet: 'SELECT ${1:*} FROM ${2:table} WHERE ${3:condition} ORDER BY ${4:column} ${5:DESC} LIMIT ${6:100};' }
const insert = { id: 'insert', label: 'INSERT', snippet: 'INSERT INTO ${1:table} (${2:columns}) VALUES (${3:values});' }
const update = { id: 'update', label: 'UPDATE', snippet: 'UPDATE ${1:table} SET ${2:column} = ${3:value} WHERE ${4:condition};' }
const del = { id: 'delete', label: 'DELETE', snippet: 'DELETE FROM ${1:table} WHERE ${2:condition};' }
const union = { id: 'union', label: 'UNION', snippet: 'UNION\n' }
const unionAll = { id: 'union-all', label: 'UNION ALL', snippet: 'UNION ALL\n' }
const ifnull = { id: 'ifnull', label: 'IFNULL', snippet: 'IFNULL(${1:column}, ${2:0})' }
const coalesce = { id: 'coalesce', label: 'COALESCE', snippet: 'COALESCE(${1:column}, ${2:0})' }
const groupConcat = { id: 'group-concat', label: 'GROUP_CONCAT', snippet: 'GROUP_CONCAT(${1:column})' }

export const mysqlStatements = [
  select,
  insert,
  update,
  del,
  { id: 'show-tables', label: 'SHOW TABLES', snippet: 'SHOW TABLES;' },
  { id: 'describe', label: 'DESCRIBE', snippet: 'DESCRIBE ${1:table};' },
  { id: 'explain', label: 'EXPLAIN', snippet: 'EXPLAIN ${1:SELECT * FROM table WHERE condition};' },
]

export const mysqlFunctions = [
  { id: 'time-zone', label: "SET time_zone = '+08:00'", snippet: "SET time_zone = '${1:+08:00}';" },
  union,
  unionAll,
  { id: 'from-unixtime', label: 'FROM_UNIXTIME', snippet: "FROM_UNIXTIME(${1:create_time}, '%Y-%m-%d %H:%i:%s')" },
  { id: 'unix-timestamp', label: 'UNIX_TIMESTAMP', snippet: 'UNIX_TIMESTAMP(${1:create_time})' },
  { id: 'date-format', label: 'DATE_FORMAT', snippet: "DATE_FORMAT(${1:create_time}, '%Y-%m-%d %H:%i:%s')" },
  ifnull,
  coalesce,
  { id: 'concat', label: 'CONCAT', snippet: 'CONCAT(${1:a}, ${2:b})' },
  groupConcat,
  { id: 'now', label: 'NOW', snippet: 'NOW()' },
  { id: 'date-sub', label: 'DATE_SUB', snippet: 'DATE_SUB(${1:NOW()}, INTERVAL ${2:1} ${3:DAY})' },
]

export const sqliteStatements = [
  select,
  insert,
  update,
  del,
  { id: 'tables', label: 'tables', labelKey: 'snippets.sqliteListTables', snippet: "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;" },
  { id: 'table-info', label: 'PRAGMA table_info', snippet: 'PRAGMA table_info(${1:table});' },
  { id: 'explain', label: 'EXPLAIN QUERY PLAN', snippet: 'EXPLAIN QUERY PLAN ${1:SELECT * FROM table WHERE condition};' },
]

export const sqliteFunctions = [
  union,
  unionAll,
  { id: 'datetime', label: 'datetime()', snippet: "datetime(${1:column}, 'unixepoch', 'localtime')" },
  { id: 'strftime', label: 'strftime()', snippet: "strftime('%Y-%m-%d %H:%M:%S', ${1:'now', 'localtime'})" },
  ifnull,
  coalesce,
  groupConcat,
  { id: 'json-extract', label: 'json_extract', snippet: "json_extract(${1:column}, '$.${2:key}')" },
]

export const redisSnippets = [
  ['GET', 'GET ${1:key}'],
  ['SET', 'SET ${1:key} ${2:value}'],
  ['DEL', 'DEL ${1:key}'],
  ['EXISTS', 'EXISTS ${1:key}'],
  ['EXPIRE', 'EXPIRE ${1:key} ${2:seconds}'],
  ['TTL', 'TTL ${1:key}'],
  ['KEYS', 'KEYS ${1:*}'],
  ['SCAN', 'SCAN ${1:0} MATCH ${2:*} COUNT ${3:100}'],
  ['HGETALL', 'HGETALL ${1:key}'],
  ['HGET', 'HGET ${1:key} ${2:field}'],
  ['HSET', 'HSET ${1:key} ${2:field} ${3:value}'],
  ['LRANGE', 'LRANGE ${1:key} ${2:0} ${3:-1}'],
  ['SMEMBERS', 'SMEMBERS ${1:key}'],
  ['ZRANGE', 'ZRANGE ${1:key} ${2:0} ${3:-1} WITHSCORES'],
  ['INFO', 'INFO'],
  ['PING', 'PING'],
].map(([label, snippet]) => ({ id: label.toLowerCase(), label, snippet }))

const OID = 'ObjectId("${3:507f1f77bcf86cd799439011}")'
export const mongoSnippets = [
  ['find', 'db.${1:users}.find({ ${2:status}: "${3:ok}" }).limit(${4:100})'],
  ['findOne', `db.\${1:users}.findOne({ \${2:_id}: ${OID} })`],
  ['count', 'db.${1:users}.count({ ${2:status}: "${3:ok}" })'],
  ['countDocuments', 'db.${1:users}.countDocuments({ ${2:status}: "${3:ok}" })'],
  ['aggregate', 'db.${1:users}.aggregate([\n  { $match: { ${2:status}: "${3:ok}" } },\n  { $limit: ${4:100} }\n])'],
  ['insertOne', 'db.${1:users}.insertOne({ ${2:name}: "${3:value}" })'],
  ['insertMany', 'db.${1:users}.insertMany([{ ${2:name}: "${3:value}" }])'],
  ['updateOne', `db.\${1:users}.updateOne({ \${2:_id}: ${OID} }, { $set: { \${4:name}: "\${5:value}" } })`],
  ['updateMany', 'db.${1:users}.updateMany({ ${2:status}: "${3:ok}" }, { $set: { ${4:name}: "${5:value}" } })'],
  ['deleteOne', `db.\${1:users}.deleteOne({ \${2:_id}: ${OID} })`],
  ['deleteMany', 'db.${1:users}.deleteMany({ ${2:status}: "${3:ok}" })'],
  ['drop', 'db.${1:users}.drop()'],
  ['createCollection', 'db.createCollection("${1:users}")'],
  ['dropDatabase', 'db.dropDatabase()'],
].map(([id, snippet]) => ({ id, label: id, snippet }))

export const editorKeywords = [
  'SELECT', 'FROM', 'WHERE', 'JOIN', 'LEFT JOIN', 'RIGHT JOIN', 'INNER JOIN', 'OUTER JOIN', 'ON', 'GROUP BY', 'ORDER BY',
  'HAVING', 'LIMIT', 'OFFSET', 'INSERT INTO', 'VALUES', 'UPDATE', 'SET', 'DELETE FROM', 'CREATE TABLE', 'ALTER TABLE',
  'DROP TABLE', 'TRUNCATE TABLE', 'SHOW TABLES', 'SHOW DATABASES', 'SHOW CREATE TABLE', 'DESCRIBE', 'EXPLAIN', 'DISTINCT',
  'AS', 'AND', 'OR', 'NOT', 'IN', 'BETWEEN', 'LIKE', 'IS NULL', 'IS NOT NULL', 'COUNT', 'SUM', 'AVG', 'MIN', 'MAX', 'UNION',
  'UNION ALL', 'CASE', 'WHEN', 'THEN', 'ELSE', 'END', 'WITH', 'RECURSIVE', 'ASC', 'DESC', 'EXISTS', 'COALESCE', 'IFNULL',
]

export const redisCommands = [
  ['GET', 'GET key'], ['SET', 'SET key value [EX seconds]'], ['DEL', 'DEL key [key ...]'], ['EXISTS', 'EXISTS key [key ...]'],
  ['EXPIRE', 'EXPIRE key seconds'], ['TTL', 'TTL key'], ['PTTL', 'PTTL key'], ['PERSIST', 'PERSIST key'], ['TYPE', 'TYPE key'],
  ['RENAME', 'RENAME key newkey'], ['KEYS', 'KEYS pattern'], ['SCAN', 'SCAN cursor [MATCH pattern] [COUNT count]'],
  ['INFO', 'INFO [section]'], ['PING', 'PING [message]'], ['SELECT', 'SELECT index'], ['DBSIZE', 'DBSIZE'], ['FLUSHDB', 'FLUSHDB'],
  ['FLUSHALL', 'FLUSHALL'], ['HGET', 'HGET key field'], ['HSET', 'HSET key field value'], ['HGETALL', 'HGETALL key'],
  ['HDEL', 'HDEL key field [field ...]'], ['HKEYS', 'HKEYS key'], ['HVALS', 'HVALS key'], ['HEXISTS', 'HEXISTS key field'],
  ['HLEN', 'HLEN key'], ['LPUSH', 'LPUSH key element [element ...]'], ['RPUSH', 'RPUSH key element [element ...]'],
  ['LPOP', 'LPOP key'], ['RPOP', 'RPOP key'], ['LRANGE', 'LRANGE key start stop'], ['LLEN', 'LLEN key'],
  ['LINDEX', 'LINDEX key index'], ['LSET', 'LSET key index element'], ['SADD', 'SADD key member [member ...]'],
  ['SREM', 'SREM key member [member ...]'], ['SMEMBERS', 'SMEMBERS key'], ['SISMEMBER', 'SISMEMBER key member'],
  ['SCARD', 'SCARD key'], ['SINTER', 'SINTER key [key ...]'], ['SUNION', 'SUNION key [key ...]'], ['ZADD', 'ZADD key score member'],
  ['ZRANGE', 'ZRANGE key start stop [WITHSCORES]'], ['ZREVRANGE', 'ZREVRANGE key start stop [WITHSCORES]'],
  ['ZREM', 'ZREM key member [member ...]'], ['ZSCORE', 'ZSCORE key member'], ['ZCARD', 'ZCARD key'], ['ZRANK', 'ZRANK key member'],
  ['INCR', 'INCR key'], ['DECR', 'DECR key'], ['INCRBY', 'INCRBY key increment'], ['APPEND', 'APPEND key value'],
  ['STRLEN', 'STRLEN key'], ['MGET', 'MGET key [key ...]'], ['MSET', 'MSET key value [key value ...]'],
  ['PUBLISH', 'PUBLISH channel message'], ['SUBSCRIBE', 'SUBSCRIBE channel [channel ...]'], ['XADD', 'XADD key * field value'],
  ['XRANGE', 'XRANGE key - +'], ['XLEN', 'XLEN key'], ['JSON.GET', 'JSON.GET key [path]'], ['JSON.SET', 'JSON.SET key path value'],
].map(([name, usage]) => ({ name, usage }))

export function statementSnippets(mode, connType) {
  if (mode === 'redis') return redisSnippets
  if (mode === 'mongo') return mongoSnippets
  return connType === 'sqlite' ? sqliteStatements : mysqlStatements
}

export function functionSnippets(connType) {
  return connType === 'sqlite' ? sqliteFunctions : mysqlFunctions
}
