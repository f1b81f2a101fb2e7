import { ref } from 'vue'

export const SCROLL_SLACK_PX = 80

// Loads a keyset-paged list page by page: reload, loadMore, infinite scroll.
export function useKeysetList(fetchPage, pageSize = 40) {
  const items = ref([])
  const loading = ref(false)
  const loadingMore = ref(false)
  const hasMore = ref(false)
  const search = ref('')
  let cursor
  let generation = 0

  const params = (withCursor) => {
    const s = search.value.trim()
    return { cursor: withCursor ? cursor : undefined, search: s || undefined, limit: pageSize }
  }
  const take = (page) => {
    hasMore.value = !!(page && page.hasMore)
    cursor = page ? page.nextCursor : undefined
    return page && Array.isArray(page.items) ? page.items : []
  }

  async function reload() {
    if (loading.value) return
    cursor = undefined
    hasMore.value = false
    loading.value = true
    const gen = ++generation
    try {
      const page = await fetchPage(params(false))
      if (gen !== generation) return
      items.value = take(page)
    } finally {
      if (gen === generation) loading.value = false
    }
  }

  async function loadMore() {
    if (!hasMore.value || loading.value || loadingMore.value) return
    loadingMore.value = true
    const gen = generation
    try {
      const page = await fetchPage(params(true))
      if (gen !== generation) return
      items.value = [...items.value, ...take(page)]
    } finally {
      loadingMore.value = false
    }
  }

  function onScroll(e) {
    const el = e && e.target
    if (!el) return
    if (el.scrollHeight - el.scrollTop - el.clientHeight <= SCROLL_SLACK_PX) loadMore()
  }

  function removeLocal(predicate) {
    items.value = items.value.filter((x) => !predicate(x))
  }

  return { items, loading, loadingMore, hasMore, search, reload, loadMore, onScroll, removeLocal }
}
