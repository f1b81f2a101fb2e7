// Destructive-statement guard, the write test and the production confirmation.
import { ElMessageBox } from 'element-plus'
import { t } from '../i18n'
import { statementTexts, stripSqlComments } from './text'

export function objectNameOf(text) {
  const parts = String(text ?? '').replace(/[`"]/g, '').trim().split('.')
  const last = parts[parts.length - 1]
  return last ? last : String(text ?? '').replace(/[`"]/g, '').trim()
}

const PART = '["`]?[^`"\\s.,;]+["`]?'
const NAME = `((?:${PART}\\.)?${PART})`
const TYPED = [
  { re: new RegExp(`^DROP\\s+(?:TEMPORARY\\s+)?TABLE\\s+(?:IF\\s+EXISTS\\s+)?${NAME}`, 'i'), key: 'confirm.dropTable' },
  { re: /^DROP\s+(?:DATABASE|SCHEMA)\s+(?:IF\s+EXISTS\s+)?(["`]?[^`"\s.;]+["`]?)/i, key: 'confirm.dropDatabase' },
  { re: new RegExp(`^DROP\\s+VIEW\\s+(?:IF\\s+EXISTS\\s+)?${NAME}`, 'i'), key: 'confirm.dropView' },
  { re: new RegExp(`^TRUNCATE\\s+(?:TABLE\\s+)?${NAME}`, 'i'), key: 'confirm.truncateTable' },
]

function statementRisk(statement) {
  const s = stripSqlComments(statement).trim()
  if (!s) return { type: 'none' }
  for (const rule of TYPED) {
    const m = rule.re.exec(s)
    if (m) {
      const objectName = objectNameOf(m[1])
      return { type: 'typed', objectName, message: t(rule.key, { name: objectName }) }
    }
  }
  const u = s.toUpperCase()
  const word = (w) => new RegExp(`\\b${w}\\b`).test(u)
  if (/^DELETE\b/.test(u) && !word('WHERE')) return { type: 'generic', message: t('confirm.deleteWithoutWhere') }
  if (/^UPDATE\b/.test(u) && word('SET') && !word('WHERE')) return { type: 'generic', message: t('confirm.updateWithoutWhere') }
  if (/^ALTER\s+TABLE\b[\s\S]*\bDROP\b/.test(u)) return { type: 'generic', message: t('confirm.alterDrop') }
  return { type: 'none' }
}

export function classifySqlRisk(text) {
  let generic = null
  for (const statement of statementTexts(text)) {
    const v = statementRisk(statement)
    if (v.type === 'typed') return v
    if (v.type === 'generic' && !generic) generic = v
  }
  return generic || { type: 'none' }
}

const WRITE = /^(INSERT|UPDATE|DELETE|REPLACE|DROP|TRUNCATE|ALTER|CREATE|RENAME|GRANT|REVOKE)\b/

export function isWriteSql(text) {
  return statementTexts(text).some((s) => WRITE.test(stripSqlComments(s).trim().toUpperCase()))
}

export async function confirmDangerousSql(text) {
  const v = classifySqlRisk(text)
  if (v.type === 'none') return true
  try {
    if (v.type === 'generic') {
      await ElMessageBox.confirm(v.message, t('confirm.dangerousOp'), { type: 'warning' })
      return true
    }
    const { value } = await ElMessageBox.prompt(t('confirm.enterObjectPrompt', { message: v.message }), t('confirm.dangerousOp'), {
      type: 'warning',
      confirmButtonText: t('common.confirm'),
      inputPlaceholder: v.objectName,
      inputValidator: (input) => input === v.objectName || t('confirm.enterExactName', { name: v.objectName }),
    })
    return value === v.objectName
  } catch {
    return false
  }
}

// Only for connections whose environment is "Production"; `action` is an
// already translated confirm.prodAction.* text.
export async function confirmProduction(action, connectionName, database, extra) {
  let body = t('confirm.prodBody', { action, connName: connectionName, database: database || '—' })
  if (extra) body += `\n\n${extra}`
  try {
    await ElMessageBox.confirm(body, t('confirm.prodTitle'), {
      type: 'warning',
      confirmButtonText: t('common.confirm'),
      customStyle: { whiteSpace: 'pre-wrap' },
    })
    return true
  } catch {
    return false
  }
}
