// The confirmations the tree's menus share.
import { ElMessageBox } from 'element-plus'
import { t } from '../i18n'
import { confirmProduction } from '../sql/risk'

const isProduction = (c) => !!c && c.environment === 'Production'

// The production confirmation, only for connections marked "Production";
// `action` is a confirm.prodAction.* key.
export const productionOk = (conn, action, database, extra) =>
  !isProduction(conn) || confirmProduction(t(action), conn.name, database, extra)

// A warning prompt accepted only when the user types `name` exactly; a
// dismissed prompt is false, without a message.
export async function typedName(prompt, title, button, name) {
  try {
    const { value } = await ElMessageBox.prompt(prompt, title, {
      type: 'warning',
      confirmButtonText: button,
      inputPlaceholder: name,
      inputValidator: (v) => v === name || t('confirm.enterExactName', { name }),
    })
    return value === name
  } catch {
    return false
  }
}

// A text prompt; null when dismissed.
export async function promptText(message, title, options) {
  try {
    const { value } = await ElMessageBox.prompt(message, title, options)
    return String(value ?? '')
  } catch {
    return null
  }
}

// Rename and duplicate accept 1 to 64 characters without backticks, control
// characters or semicolons.
export const validTableName = (v) => v.length > 0 && v.length <= 64 && !/[`;\u0000-\u001f]/.test(v)

export const failure = (err, fallback) => (err && err.message) || t(fallback)
