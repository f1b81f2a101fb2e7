// MySQL column types as the designer edits them.
export const columnTypeList = [
  'tinyint', 'smallint', 'mediumint', 'int', 'bigint', 'decimal', 'float', 'double', 'bit', 'char', 'varchar',
  'binary', 'varbinary', 'tinytext', 'text', 'mediumtext', 'longtext', 'tinyblob', 'blob', 'mediumblob', 'longblob',
  'json', 'date', 'datetime', 'timestamp', 'time', 'year', 'enum', 'set',
]

export function parseColumnType(text) {
  const raw = String(text ?? '')
  const unsigned = /unsigned/i.test(raw)
  const zerofill = /zerofill/i.test(raw)
  const rest = raw.replace(/\s+unsigned/i, '').replace(/\s+zerofill/i, '').trim()
  const en = /^(enum|set)\s*\(([\s\S]*)\)$/i.exec(rest)
  if (en) return { base: en[1].toLowerCase(), length: en[2].trim(), decimals: '', unsigned: false, zerofill: false }
  const m = /^(\w+)(?:\((\d+)(?:,\s*(\d+))?\))?$/.exec(rest)
  if (m) return { base: m[1].toLowerCase(), length: m[2] || '', decimals: m[3] || '', unsigned, zerofill }
  return { base: rest.toLowerCase(), length: '', decimals: '', unsigned, zerofill }
}

const WITH_DECIMALS = new Set(['decimal', 'numeric', 'float', 'double'])
const WITH_LENGTH = new Set([
  'varchar', 'char', 'varbinary', 'binary', 'bit', 'tinyint', 'smallint', 'mediumint', 'int', 'integer', 'bigint',
  'decimal', 'numeric', 'float', 'double', 'datetime', 'timestamp', 'time', 'year',
])

export function buildColumnType(parts) {
  const base = String(parts.base ?? '').trim()
  if (!base) return ''
  const lower = base.toLowerCase()
  const length = String(parts.length ?? '').trim()
  const decimals = String(parts.decimals ?? '').trim()
  if (lower === 'enum' || lower === 'set') return length ? `${base}(${length})` : base
  let out = base
  if (length) {
    if (decimals && WITH_DECIMALS.has(lower)) out += `(${length},${decimals})`
    else if (WITH_LENGTH.has(lower)) out += `(${length})`
  }
  if (parts.unsigned) out += ' unsigned'
  if (parts.zerofill) out += ' zerofill'
  return out
}

export function parseEnumValues(typeText) {
  const m = /^(?:enum|set)\s*\(([\s\S]*)\)$/i.exec(String(typeText ?? '').trim())
  if (!m) return []
  const inner = m[1]
  const values = []
  for (let i = 0; i < inner.length; i++) {
    if (inner[i] !== "'") continue
    let v = ''
    let j = i + 1
    for (; j < inner.length; j++) {
      const c = inner[j]
      if (c === '\\' && j + 1 < inner.length) {
        v += inner[++j]
      } else if (c === "'") {
        if (inner[j + 1] === "'") {
          v += "'"
          j++
        } else break
      } else v += c
    }
    values.push(v)
    i = j
  }
  return values
}

export function isGeneratedColumn(extra) {
  return /\b(VIRTUAL|STORED)\s+GENERATED\b/i.test(String(extra ?? ''))
}
