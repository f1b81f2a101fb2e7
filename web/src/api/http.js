import axios from 'axios'
import { locale, t } from '../i18n'
import { saveBlob } from '../utils/download'
import { currentPanelMode } from '../utils/panelMode'

export const API_BASE = '/api/v1'

export class ApiError extends Error {
  constructor(message, code = 0, detail, data) {
    super(message)
    this.name = 'ApiError'
    this.code = code
    if (detail !== undefined) this.detail = detail
    if (data !== undefined) this.data = data
  }
}

export function toApiError(body, fallback) {
  const env = body && typeof body === 'object' ? body : {}
  const data = env.data
  const detail = data && typeof data === 'object' && typeof data.detail === 'string' ? data.detail : undefined
  const base = typeof env.message === 'string' && env.message !== '' ? env.message : fallback
  const message = detail ? `${base}: ${detail}` : base
  const code = Number.isInteger(env.code) ? env.code : 0
  return new ApiError(message, code, detail, data)
}

export function cancelledError() {
  return new DOMException(t('common.requestCancelled'), 'AbortError')
}

export function isCancelled(err) {
  return !!err && (err.name === 'AbortError' || err.name === 'CanceledError' || axios.isCancel(err))
}

// What every request tells the server about the client.
export function clientHeaders() {
  return { 'X-Korvane-Network': currentPanelMode(), 'X-Korvane-Lang': locale.value }
}

function withClientHeaders(config) {
  config.headers = config.headers || {}
  Object.assign(config.headers, clientHeaders())
  return config
}

export const http = axios.create({ baseURL: API_BASE, withCredentials: true, timeout: 120000 })
http.interceptors.request.use(withClientHeaders)

// Downloads have no time-out: a dump may stream for as long as the server allows.
export const downloadHttp = axios.create({ baseURL: API_BASE, withCredentials: true, timeout: 0, responseType: 'blob' })
downloadHttp.interceptors.request.use(withClientHeaders)

function transportError(err) {
  if (isCancelled(err)) return cancelledError()
  const fallback = (err && err.message) || t('common.requestFailed')
  const body = err && err.response ? err.response.data : undefined
  return toApiError(body && typeof body === 'object' ? body : undefined, fallback)
}

async function send(config) {
  let res
  try {
    res = await http.request(config)
  } catch (err) {
    throw transportError(err)
  }
  const body = res.data
  if (!body || typeof body !== 'object' || body.code !== 0) {
    throw toApiError(body, t('common.requestFailed'))
  }
  return body.data
}

function cleanParams(params) {
  if (!params) return undefined
  const out = {}
  for (const [k, v] of Object.entries(params)) {
    if (v === undefined || v === null || v === '') continue
    out[k] = v
  }
  return out
}

export function apiGet(path, params, signal) {
  return send({ method: 'get', url: path, params: cleanParams(params), signal })
}

export function apiPost(path, body, signal) {
  return send({ method: 'post', url: path, data: body, signal })
}

// Dumps and imports run on the server for up to 15 minutes; the client waits a
// minute longer, so the server's own verdict always arrives first, yet a
// connection that went silent is given up in the end.
export const LONG_WORK_TIMEOUT_MS = 960000

// Progress of a long request: { loaded, total } bytes (total 0 when unknown).
function progressOf(fn) {
  if (typeof fn !== 'function') return undefined
  return (e) => fn({ loaded: Number(e && e.loaded) || 0, total: Number(e && e.total) || 0 })
}

export function apiPostLong(path, body, signal, options = {}) {
  return send({ method: 'post', url: path, data: body, signal, timeout: LONG_WORK_TIMEOUT_MS, onUploadProgress: progressOf(options.onUploadProgress) })
}

export function apiPut(path, body, signal) {
  return send({ method: 'put', url: path, data: body, signal })
}

export function apiDelete(path, body, signal) {
  const config = { method: 'delete', url: path, signal }
  if (body !== undefined) config.data = body
  return send(config)
}

// Uploads have no time-out unless the caller gives one (an import: longer than the server's own).
export function apiUpload(path, formData, signal, options = {}) {
  return send({ method: 'post', url: path, data: formData, signal, timeout: options.timeout || 0, onUploadProgress: progressOf(options.onUploadProgress) })
}

function decodeOrNull(s) {
  try {
    return decodeURIComponent(s)
  } catch {
    return null
  }
}

export function fileNameFromDisposition(header) {
  if (!header) return ''
  const ext = /filename\*\s*=\s*UTF-8''([^;]*)/i.exec(header)
  if (ext) {
    // Malformed escapes fall through to the plain parameter.
    const name = decodeOrNull(ext[1].trim())
    if (name) return name
  }
  const plain = /(?:^|;)\s*filename\s*=\s*(?:"([^"]*)"|([^;]*))/i.exec(header)
  if (plain) {
    const name = (plain[1] !== undefined ? plain[1] : plain[2] || '').trim()
    if (name) return name
  }
  return ''
}

export { saveBlob }

async function blobText(data) {
  if (typeof Blob !== 'undefined' && data instanceof Blob) {
    if (typeof data.text === 'function') return data.text()
    return new Promise((resolve, reject) => {
      const reader = new FileReader()
      reader.onload = () => resolve(String(reader.result))
      reader.onerror = () => reject(reader.error)
      reader.readAsText(data)
    })
  }
  if (data instanceof ArrayBuffer) return new TextDecoder().decode(data)
  if (typeof data === 'string') return data
  return null
}

// options: timeout (ms, none by default) and onDownloadProgress({ loaded, total }).
export async function apiDownload(path, body, fallbackName, signal, options = {}) {
  let res
  try {
    res = await downloadHttp.request({
      method: 'post',
      url: path,
      data: body,
      signal,
      timeout: options.timeout || 0,
      onDownloadProgress: progressOf(options.onDownloadProgress),
    })
  } catch (err) {
    if (isCancelled(err)) throw cancelledError()
    const data = err && err.response ? err.response.data : undefined
    if (data != null) {
      let env = null
      try {
        const text = await blobText(data)
        env = text == null ? null : JSON.parse(text)
      } catch {
        env = null
      }
      if (env && typeof env === 'object' && ('code' in env || 'message' in env)) {
        throw toApiError(env, t('common.exportFailed'))
      }
    }
    if (err instanceof Error) throw err
    throw new Error(t('common.exportFailed'))
  }
  const headers = res.headers || {}
  const disposition = typeof headers.get === 'function' ? headers.get('content-disposition') : headers['content-disposition']
  const name = fileNameFromDisposition(disposition) || fallbackName
  const blob = res.data instanceof Blob ? res.data : new Blob([res.data])
  saveBlob(blob, name)
  return name
}
