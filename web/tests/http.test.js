import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { AxiosError } from 'axios'
import { reloadLocale, setLocale } from '../src/i18n'
import { apiDelete, apiDownload, apiGet, apiPost, downloadHttp, fileNameFromDisposition, http } from '../src/api/http'

// A transport that answers every request with the given reply and records it.
function fakeTransport(client, reply) {
  const seen = []
  client.defaults.adapter = async (config) => {
    seen.push(config)
    const r = typeof reply === 'function' ? await reply(config) : reply
    if (r instanceof Error) throw r
    const response = { data: r.data, status: r.status || 200, statusText: '', headers: r.headers || {}, config, request: {} }
    if (response.status >= 400) {
      throw new AxiosError(`Request failed with status code ${response.status}`, 'ERR_BAD_REQUEST', config, {}, response)
    }
    return response
  }
  return seen
}

const envelope = (obj) => JSON.stringify(obj)

beforeEach(() => {
  localStorage.clear()
  reloadLocale()
})

describe('JSON client', () => {
  it('leaves out empty, undefined and null parameters but keeps 0', async () => {
    const seen = fakeTransport(http, { data: envelope({ code: 0, message: 'success', data: [] }) })
    await apiGet('/x', { a: '', b: undefined, c: null, d: 0 })
    expect(seen[0].params).toEqual({ d: 0 })
  })

  it('sends the language and panel mode read at send time', async () => {
    const seen = fakeTransport(http, { data: envelope({ code: 0, message: 'success' }) })
    await apiGet('/a')
    expect(seen[0].headers['X-Korvane-Lang']).toBe('zh-CN')
    expect(seen[0].headers['X-Korvane-Network']).toBe('online')
    expect(seen[0].withCredentials).toBe(true)
    expect(seen[0].baseURL).toBe('/api/v1')
    expect(seen[0].timeout).toBe(120000)
    setLocale('en-US')
    localStorage.setItem('korvane-panel-mode', 'offline')
    await apiGet('/b')
    expect(seen[1].headers['X-Korvane-Lang']).toBe('en-US')
    expect(seen[1].headers['X-Korvane-Network']).toBe('offline')
  })

  it('resolves to data, and to nothing when the envelope has none', async () => {
    fakeTransport(http, { data: envelope({ code: 0, message: 'success', data: { id: 7 } }) })
    await expect(apiPost('/x', {})).resolves.toEqual({ id: 7 })
    fakeTransport(http, { data: envelope({ code: 0, message: 'success' }) })
    await expect(apiPost('/x', {})).resolves.toBeUndefined()
  })

  it('turns an error envelope into an ApiError with its detail', async () => {
    fakeTransport(http, { status: 400, data: envelope({ code: 10020, message: 'invalid connection id', data: { detail: 'D' } }) })
    const err = await apiGet('/x').catch((e) => e)
    expect(err.name).toBe('ApiError')
    expect(err.message).toBe('invalid connection id: D')
    expect(err.code).toBe(10020)
    expect(err.detail).toBe('D')
    expect(err.data).toEqual({ detail: 'D' })

    fakeTransport(http, { status: 400, data: envelope({ code: 10020, message: 'M', data: { detail: '' } }) })
    const bare = await apiGet('/x').catch((e) => e)
    expect(bare.message).toBe('M')
  })

  it('treats a success status with a non-zero code as a failure', async () => {
    fakeTransport(http, { data: envelope({ code: 10401, message: 'statement 1 failed', data: { results: [] } }) })
    const err = await apiPost('/x').catch((e) => e)
    expect(err.name).toBe('ApiError')
    expect(err.code).toBe(10401)
    expect(err.message).toBe('statement 1 failed')
    fakeTransport(http, { data: envelope({ code: 5 }) })
    expect((await apiPost('/x').catch((e) => e)).message).toBe('请求失败')
  })

  it('reports a network failure with code 0 and the transport text', async () => {
    fakeTransport(http, (config) => new AxiosError('Network Error', 'ERR_NETWORK', config))
    const err = await apiGet('/x').catch((e) => e)
    expect(err.name).toBe('ApiError')
    expect(err.code).toBe(0)
    expect(err.message).toBe('Network Error')
  })

  it('rejects an aborted call as cancelled in the current language', async () => {
    fakeTransport(http, { data: envelope({ code: 0 }) })
    setLocale('en-US')
    const ctl = new AbortController()
    ctl.abort()
    const err = await apiGet('/x', {}, ctl.signal).catch((e) => e)
    expect(err.name).toBe('AbortError')
    expect(err.message).toBe('Request cancelled')
  })

  it('sends a DELETE body only when one is given', async () => {
    const seen = fakeTransport(http, { data: envelope({ code: 0 }) })
    await apiDelete('/rows', { where: { id: 1 } })
    await apiDelete('/rows')
    expect(JSON.parse(seen[0].data)).toEqual({ where: { id: 1 } })
    expect(seen[1].data).toBeUndefined()
  })
})

describe('downloads', () => {
  let saved
  beforeEach(() => {
    saved = []
    URL.createObjectURL = vi.fn(() => 'blob:korvane')
    URL.revokeObjectURL = vi.fn()
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function () {
      saved.push({ name: this.download, rel: this.rel, href: this.href })
    })
  })
  afterEach(() => vi.restoreAllMocks())

  it('prefers the UTF-8 file name over the plain one', async () => {
    fakeTransport(downloadHttp, {
      data: new Blob(['x']),
      headers: { 'content-disposition': `attachment; filename="fallback.sql"; filename*=UTF-8''%E6%95%B0%E6%8D%AE.sql` },
    })
    await apiDownload('/connections/1/databases/d/export-sql', {}, 'd.sql')
    expect(saved).toEqual([{ name: '数据.sql', rel: 'noopener', href: 'blob:korvane' }])
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:korvane')
    expect(document.querySelectorAll('a').length).toBe(0)
  })

  it('falls back to the caller name without Content-Disposition', async () => {
    fakeTransport(downloadHttp, { data: new Blob(['x']) })
    await apiDownload('/x', {}, 'users.csv')
    expect(saved[0].name).toBe('users.csv')
  })

  it('rejects with the envelope of a failed download', async () => {
    fakeTransport(downloadHttp, { status: 400, data: new Blob([envelope({ code: 10201, message: 'export failed', data: { detail: 'boom' } })]) })
    const err = await apiDownload('/x', {}, 'a.sql').catch((e) => e)
    expect(err.name).toBe('ApiError')
    expect(err.message).toBe('export failed: boom')
    expect(err.code).toBe(10201)
    expect(saved).toEqual([])
  })

  it('rejects with the transport error when the body is no envelope', async () => {
    fakeTransport(downloadHttp, { status: 502, data: new Blob(['<html>bad gateway</html>']) })
    const err = await apiDownload('/x', {}, 'a.sql').catch((e) => e)
    expect(err.message).toBe('Request failed with status code 502')
    expect(saved).toEqual([])
  })
})

describe('fileNameFromDisposition', () => {
  it.each([
    [`attachment; filename="a b.csv"`, 'a b.csv'],
    [`attachment; filename=plain.json`, 'plain.json'],
    [`attachment; FILENAME*=utf-8''%E4%B8%AD.csv; filename="x.csv"`, '中.csv'],
    [`attachment; filename*=UTF-8''%E0%A4%A; filename="ok.csv"`, 'ok.csv'],
    [`attachment`, ''],
    [undefined, ''],
  ])('%s', (header, name) => {
    expect(fileNameFromDisposition(header)).toBe(name)
  })
})
