import { watch } from 'vue'
import { ElMessage, ElMessageBox } from 'element-plus'
import { isCancelled } from '../api/http'
import { t } from '../i18n'
import { SCROLL_SLACK_PX, useKeysetList } from '../utils/keysetList'

const SEARCH_DEBOUNCE_MS = 300

// A drawer's searchable, cursor-paged list: failed loads show a toast, typing reloads after a
// pause (clearing the box reloads at once), scrolling near the bottom loads the next page.
export function usePagedList(fetchPage, pageSize = 40) {
  const list = useKeysetList(fetchPage, pageSize)
  let timer = null

  async function load(fn) {
    try {
      await fn()
    } catch (err) {
      if (!isCancelled(err)) ElMessage.error((err && err.message) || t('common.loadFailed'))
    }
  }
  const reload = () => load(list.reload)

  watch(list.search, (v) => {
    clearTimeout(timer)
    if (!v) reload()
    else timer = setTimeout(reload, SEARCH_DEBOUNCE_MS)
  })

  function onScroll(e) {
    const el = e.target
    if (el.scrollHeight - el.scrollTop - el.clientHeight <= SCROLL_SLACK_PX) load(list.loadMore)
  }

  return { list, reload, onScroll }
}

// Asks before a destructive step; a dismissed box does nothing, a failed step shows its error.
export async function confirmThen(message, title, action, failMessage) {
  try {
    await ElMessageBox.confirm(message, title, { type: 'warning' })
  } catch {
    return
  }
  try {
    await action()
  } catch (err) {
    ElMessage.error((err && err.message) || failMessage)
  }
}
