// Large downloads (dumps, table exports) go straight into a file the user
// picks where the browser offers a save picker, so a dump of gigabytes never
// gathers in the page's memory. Elsewhere they take the Blob path of http.js.
import { t } from '../i18n'
import { API_BASE, apiDownload, cancelledError, clientHeaders, toApiError } from './http'

function pickerOf(win) {
  return win && win.isSecureContext !== false && typeof win.showSaveFilePicker === 'function' ? win.showSaveFilePicker.bind(win) : null
}

// The picker needs the click that started the download: the caller must not
// await anything before calling this.
// options: timeout (ms, none by default), onDownloadProgress({ loaded, total }),
// onStart() when the request goes out (after the picker, if any).
export async function saveDownload(path, body, fallbackName, signal, options = {}) {
  const win = options.window || (typeof window !== 'undefined' ? window : null)
  const picker = pickerOf(win)
  const start = typeof options.onStart === 'function' ? options.onStart : () => {}
  const blobPath = () => (start(), apiDownload(path, body, fallbackName, signal, options))
  if (!picker) return blobPath()
  let handle
  try {
    handle = await picker({ suggestedName: fallbackName })
  } catch (err) {
    // Dismissed: nothing is requested.
    if (err && err.name === 'AbortError') throw cancelledError()
    // Refused (no user gesture, a policy): the browser's own download still works.
    return blobPath()
  }
  if (signal && signal.aborted) throw cancelledError()
  start()
  await streamToFile(handle, path, body, signal, { ...options, fetch: options.fetch || (win && win.fetch ? win.fetch.bind(win) : fetch) })
  return handle.name || fallbackName
}

function httpStatusError(status) {
  // The words the Blob path's transport uses, so both paths read alike.
  return new Error(`Request failed with status code ${status}`)
}

async function errorReply(res) {
  let env = null
  try {
    env = JSON.parse(await res.text())
  } catch {
    env = null
  }
  if (env && typeof env === 'object' && ('code' in env || 'message' in env)) return toApiError(env, t('common.exportFailed'))
  return httpStatusError(res.status)
}

async function streamToFile(handle, path, body, signal, options) {
  const writable = await handle.createWritable()
  const ctl = new AbortController()
  const onAbort = () => ctl.abort()
  if (signal) signal.addEventListener('abort', onAbort, { once: true })
  let timedOut = false
  const timer = options.timeout > 0 ? setTimeout(() => ((timedOut = true), ctl.abort()), options.timeout) : null
  const progress = typeof options.onDownloadProgress === 'function' ? options.onDownloadProgress : () => {}
  const failure = (err) => {
    if (signal && signal.aborted) return cancelledError()
    if (timedOut) return new Error(`timeout of ${options.timeout}ms exceeded`)
    return err
  }
  let reader = null
  try {
    const headers = { Accept: 'application/json, text/plain, */*', ...clientHeaders() }
    if (body !== undefined) headers['Content-Type'] = 'application/json'
    let res
    try {
      res = await options.fetch(API_BASE + path, {
        method: 'POST',
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        credentials: 'include',
        signal: ctl.signal,
      })
    } catch (err) {
      throw failure(err)
    }
    if (!res.ok) throw failure(await errorReply(res))
    const total = Number(res.headers.get('content-length')) || 0
    let loaded = 0
    progress({ loaded, total })
    reader = res.body.getReader()
    for (;;) {
      let step
      try {
        step = await reader.read()
      } catch (err) {
        // The server ends a dump that lost rows without its last chunk.
        throw failure(new Error(`${t('common.exportFailed')}: ${(err && err.message) || err}`))
      }
      if (step.done) break
      // Awaiting each write holds the reading back while the disk is slower.
      await writable.write(step.value)
      loaded += step.value.byteLength
      progress({ loaded, total })
    }
    reader = null
    if (timedOut || (signal && signal.aborted)) throw failure(null)
    await writable.close()
  } catch (err) {
    ctl.abort()
    if (reader) reader.cancel().catch(() => {})
    // An aborted writable leaves no file that looks complete.
    await writable.abort().catch(() => {})
    throw failure(err)
  } finally {
    if (timer) clearTimeout(timer)
    if (signal) signal.removeEventListener('abort', onAbort)
  }
}
