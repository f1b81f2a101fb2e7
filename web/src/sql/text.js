// SQL text on the client: comments, statements, the statement at the cursor,
// a layout formatter, Redis console lines and snippet text. The server's own
// splitter decides what runs; these only shape what the user sees.

const isBlankAfterDashes = (c) => c === undefined || c === ' ' || c === '\t' || c === '\n' || c === '\r'

export function stripSqlComments(text) {
  const s = String(text ?? '')
  let out = ''
  let quote = null // "'", '"' or '`'
  let escape = false
  for (let i = 0; i < s.length; i++) {
    const c = s[i]
    if (escape) {
      out += c
      escape = false
      continue
    }
    if (quote) {
      out += c
      if (c === '\\' && quote !== '`') escape = true
      else if (c === quote) quote = null
      continue
    }
    if (c === '-' && s[i + 1] === '-' && isBlankAfterDashes(s[i + 2])) {
      const nl = s.indexOf('\n', i)
      if (nl < 0) return out
      out += ' '
      i = nl
      continue
    }
    if (c === '#') {
      const nl = s.indexOf('\n', i)
      if (nl < 0) return out
      out += ' '
      i = nl
      continue
    }
    if (c === '/' && s[i + 1] === '*') {
      if (s[i + 2] === '!') {
        out += c
        continue
      }
      const close = s.indexOf('*/', i + 2)
      out += ' '
      if (close < 0) return out
      i = close + 1
      continue
    }
    if (c === "'" || c === '"' || c === '`') quote = c
    out += c
  }
  return out
}

export function isCommentOnlySql(text) {
  return stripSqlComments(text).trim() === ''
}

export function splitSqlStatements(text) {
  const s = String(text ?? '')
  const spans = []
  let start = 0
  let state = null // 'sq', 'dq', 'bt', 'line', 'block'
  const end = (at) => {
    const sql = s.slice(start, at).trim()
    if (sql && !isCommentOnlySql(sql)) spans.push({ sql, start, end: at })
    start = at + 1
  }
  for (let i = 0; i < s.length; i++) {
    const c = s[i]
    if (state === 'line') {
      if (c === '\n') state = null
      continue
    }
    if (state === 'block') {
      if (c === '*' && s[i + 1] === '/') {
        state = null
        i++
      }
      continue
    }
    if (state === 'sq' || state === 'dq') {
      const q = state === 'sq' ? "'" : '"'
      if (c === '\\') {
        i++
      } else if (c === q) {
        if (s[i + 1] === q) i++
        else state = null
      }
      continue
    }
    if (state === 'bt') {
      if (c === '`') state = null
      continue
    }
    if (c === '-' && s[i + 1] === '-' && isBlankAfterDashes(s[i + 2])) state = 'line'
    else if (c === '#') state = 'line'
    else if (c === '/' && s[i + 1] === '*') {
      state = 'block'
      i++
    } else if (c === ';') end(i)
    else if (c === "'") state = 'sq'
    else if (c === '"') state = 'dq'
    else if (c === '`') state = 'bt'
  }
  end(s.length)
  // The last piece ends at the text's length, not after it.
  if (spans.length && spans[spans.length - 1].end > s.length) spans[spans.length - 1].end = s.length
  return spans
}

export function statementTexts(text) {
  return splitSqlStatements(text).map((x) => x.sql)
}

export function statementAtCursor(text, offset) {
  const spans = splitSqlStatements(text)
  if (!spans.length) return String(text ?? '').trim()
  const hit = spans.find((x) => x.start <= offset && x.end + 1 >= offset)
  if (hit) return hit.sql
  const before = spans.filter((x) => x.start <= offset)
  if (before.length) return before[before.length - 1].sql
  return spans[0].sql
}

const KEYWORDS = new Set(
  ('SELECT FROM WHERE AND OR NOT IN IS NULL AS ON USING JOIN LEFT RIGHT INNER OUTER CROSS FULL GROUP BY HAVING ORDER ' +
    'ASC DESC LIMIT OFFSET DISTINCT UNION ALL CASE WHEN THEN ELSE END INSERT INTO VALUES UPDATE SET DELETE CREATE ALTER ' +
    'DROP TABLE INDEX VIEW TRIGGER DATABASE IF EXISTS PRIMARY KEY FOREIGN REFERENCES DEFAULT AUTO_INCREMENT COMMENT ' +
    'BETWEEN LIKE REGEXP WITH RECURSIVE EXPLAIN SHOW DESCRIBE').split(' '),
)
const CLAUSES = [
  'SELECT', 'FROM', 'WHERE', 'GROUP BY', 'HAVING', 'ORDER BY', 'LIMIT', 'OFFSET', 'LEFT JOIN', 'RIGHT JOIN',
  'INNER JOIN', 'OUTER JOIN', 'CROSS JOIN', 'FULL JOIN', 'JOIN', 'UNION ALL', 'UNION', 'SET', 'VALUES',
  'INSERT INTO', 'UPDATE', 'DELETE FROM', 'ON DUPLICATE KEY UPDATE',
]

function tokenize(s) {
  const tokens = []
  let code = ''
  const flush = () => {
    if (code) tokens.push({ kind: 'code', text: code })
    code = ''
  }
  for (let i = 0; i < s.length; ) {
    const c = s[i]
    if (c === "'" || c === '"' || c === '`') {
      flush()
      let j = i + 1
      while (j < s.length) {
        if (s[j] === '\\' && c !== '`') {
          j += 2
          continue
        }
        if (s[j] === c) {
          if (s[j + 1] === c) {
            j += 2
            continue
          }
          j++
          break
        }
        j++
      }
      tokens.push({ kind: 'literal', text: s.slice(i, Math.min(j, s.length)) })
      i = Math.min(j, s.length)
      continue
    }
    if ((c === '-' && s[i + 1] === '-' && (s[i + 2] === undefined || /\s/.test(s[i + 2]))) || c === '#') {
      flush()
      const nl = s.indexOf('\n', i)
      const j = nl < 0 ? s.length : nl
      tokens.push({ kind: 'comment', text: s.slice(i, j) })
      i = j
      continue
    }
    if (c === '/' && s[i + 1] === '*') {
      flush()
      const close = s.indexOf('*/', i + 2)
      const j = close < 0 ? s.length : close + 2
      tokens.push({ kind: 'comment', text: s.slice(i, j) })
      i = j
      continue
    }
    code += c
    i++
  }
  flush()
  return tokens
}

const isWordChar = (c) => c !== undefined && /[A-Za-z0-9_]/.test(c)
const isBoundary = (c) => c === undefined || /\s/.test(c) || c === '('

export function formatStatement(statement) {
  let out = ''
  let depth = 0
  for (const tok of tokenize(String(statement ?? ''))) {
    if (tok.kind === 'literal') {
      out += tok.text
      continue
    }
    if (tok.kind === 'comment') {
      if (out && !out.endsWith('\n')) out += ' '
      out += tok.text + '\n'
      continue
    }
    let code = tok.text.replace(/\s+/g, ' ')
    code = code.replace(/[A-Za-z_]+/g, (w, at, whole) => {
      if (isWordChar(whole[at - 1]) || isWordChar(whole[at + w.length])) return w
      return KEYWORDS.has(w.toUpperCase()) ? w.toUpperCase() : w
    })
    let piece = ''
    for (let i = 0; i < code.length; ) {
      const c = code[i]
      if (c === '(') depth++
      else if (c === ')') depth = Math.max(0, depth - 1)
      if (depth === 0 && c !== '(' && c !== ')') {
        const before = code[i - 1]
        const clause = isBoundary(before)
          ? CLAUSES.find((k) => code.slice(i, i + k.length).toUpperCase() === k && isBoundary(code[i + k.length]))
          : null
        if (clause) {
          const sofar = (out + piece).replace(/\s+$/, '')
          if (sofar && !sofar.endsWith('\n')) {
            piece = piece.replace(/\s+$/, '')
            if (!piece) out = out.replace(/[ \t]+$/, '')
            piece += '\n' + clause
          } else {
            piece += clause
          }
          i += clause.length
          continue
        }
        const two = code.slice(i, i + 2).toUpperCase()
        const three = code.slice(i, i + 3).toUpperCase()
        const cond = three === 'AND' ? 'AND' : two === 'OR' ? 'OR' : null
        if (cond && (i === 0 || before === ' ') && (code[i + cond.length] === undefined || code[i + cond.length] === ' ')) {
          piece = piece.replace(/\s+$/, '')
          if (!piece) out = out.replace(/[ \t]+$/, '')
          piece += '\n  ' + cond
          i += cond.length
          continue
        }
      }
      piece += c
      i++
    }
    out += piece
  }
  return out
    .split('\n')
    .map((line) => line.replace(/[ \t]+$/, '').replace(/^ {3,}/, '  '))
    .join('\n')
    .trim()
}

export function formatSql(text) {
  const statements = statementTexts(text)
  if (!statements.length) return text
  let out = statements.map(formatStatement).join(';\n\n')
  if (String(text).trim().endsWith(';')) out += ';'
  return out
}

export function splitCommandLines(text) {
  return String(text ?? '')
    .split('\n')
    .map((l) => l.replace(/\r$/, '').trim())
    .filter((l) => l && !l.startsWith('#') && !l.startsWith('//') && !/^--(\s|$)/.test(l))
}

export function snippetToText(snippet) {
  return String(snippet ?? '')
    .replace(/\$\{\d+:([^}]*)\}/g, '$1')
    .replace(/\$\d+/g, '')
    .trim()
}

export function snippetToLine(snippet) {
  return snippetToText(snippet).replace(/\s*\n\s*/g, ' ')
}
