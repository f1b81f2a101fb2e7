// Copying text for the user: the clipboard API where the page may use it,
// else the older copy command (plain-http addresses have no clipboard API).
import { ElMessage } from 'element-plus'
import { t } from '../i18n'

export async function writeClipboard(text) {
  try {
    await navigator.clipboard.writeText(text)
    return true
  } catch {
    const area = document.createElement('textarea')
    area.value = text
    area.setAttribute('readonly', '')
    area.style.position = 'fixed'
    area.style.left = '-9999px'
    document.body.appendChild(area)
    area.select()
    let ok = false
    try {
      ok = document.execCommand('copy')
    } catch {
      ok = false
    }
    area.remove()
    return ok
  }
}

// Copies and says so: the success toast `key` (with `params`) or "common.copyFailed".
export async function copyWithToast(text, key = 'common.copied', params) {
  const ok = await writeClipboard(text)
  if (ok) ElMessage.success(t(key, params))
  else ElMessage.error(t('common.copyFailed'))
  return ok
}
