import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { reloadLocale, setLocale } from '../src/i18n'
import { downloadHttp } from '../src/api/http'
import { saveDownload } from '../src/api/download'

const enc = new TextEncoder()

// A file the fake picker hands out: records what reaches it.
function fakeFile(name = 'chosen.sql', { failWriteAt = -1 } = {}) {
  const file = { name, chunks: [], closed: false, aborted: false }
  file.handle = {
    name,
    createWritable: async () => ({
      write: async (chunk) => {
        if (file.chunks.length === failWriteAt) throw new DOMException('The disk is full', 'QuotaExceededError')
        file.chunks.push(new TextDecoder().decode(chunk))
      },
      close: async () => void (file.closed = true),
      abort: async () => void (file.aborted = true),
    }),
  }
  return file
}

// A reply body that gives the chunks, then ends, fails or hangs; it errors
// when the request's signal aborts, as a real fetch body does.
function replyBody(chunks, signal, end = 'done') {
  let i = 0
  return new ReadableStream({
    start(ctl) {
      signal.addEventListener('abort', () => ctl.error(new DOMException('aborted', 'AbortError')))
    },
    pull(ctl) {
      if (i < chunks.length) return ctl.enqueue(enc.encode(chunks[i++]))
      if (end === 'done') return ctl.close()
      if (end === 'fail') return ctl.error(new TypeError('network error'))
      return new Promise(() => {})
    },
  })
}

function fakeWindow({ file, reply, picker } = {}) {
  const seen = { requests: [] }
  const win = {
    isSecureContext: true,
    showSaveFilePicker:
      picker ||
      (async (opts) => {
        seen.suggested = opts.suggestedName
        return file.handle
      }),
    fetch: async (url, init) => {
      seen.requests.push({ url, ...init })
      return reply(init.signal)
    },
  }
  return { win, seen }
}

const ok = (chunks, end) => (signal) => new Response(replyBody(chunks, signal, end), { status: 200, headers: { 'Content-Type': 'application/sql' } })

let blobSaves
beforeEach(() => {
  localStorage.clear()
  reloadLocale()
  setLocale('en-US')
  blobSaves = []
  URL.createObjectURL = vi.fn(() => 'blob:korvane')
  URL.revokeObjectURL = vi.fn()
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function () {
    blobSaves.push(this.download)
  })
  downloadHttp.defaults.adapter = async (config) => ({ data: new Blob(['whole']), status: 200, statusText: '', headers: {}, config, request: {} })
})
afterEach(() => vi.restoreAllMocks())

describe('saveDownload: which path', () => {
  it.each([
    ['no picker', { isSecureContext: true }],
    ['a picker on an insecure page', { isSecureContext: false, showSaveFilePicker: () => Promise.reject(new Error('never asked')) }],
  ])('takes the Blob path with %s', async (_, win) => {
    win.fetch = () => Promise.reject(new Error('not fetched'))
    expect(await saveDownload('/x', {}, 'd.sql', undefined, { window: win })).toBe('d.sql')
    expect(blobSaves).toEqual(['d.sql'])
  })

  it('takes the Blob path when the browser refuses the picker', async () => {
    const { win, seen } = fakeWindow({ picker: () => Promise.reject(new DOMException('no gesture', 'SecurityError')) })
    expect(await saveDownload('/x', {}, 'd.sql', undefined, { window: win })).toBe('d.sql')
    expect(blobSaves).toEqual(['d.sql'])
    expect(seen.requests).toEqual([])
  })

  it('requests nothing when the user dismisses the picker', async () => {
    const { win, seen } = fakeWindow({ picker: () => Promise.reject(new DOMException('dismissed', 'AbortError')) })
    const onStart = vi.fn()
    const err = await saveDownload('/x', {}, 'd.sql', undefined, { window: win, onStart }).catch((e) => e)
    expect(err.name).toBe('AbortError')
    expect(seen.requests).toEqual([])
    expect(onStart).not.toHaveBeenCalled()
    expect(blobSaves).toEqual([])
  })
})

describe('saveDownload: streaming into the picked file', () => {
  it('writes every chunk as it arrives, counts the bytes and closes the file', async () => {
    const file = fakeFile('mine.sql')
    const { win, seen } = fakeWindow({ file, reply: ok(['-- dump\n', 'INSERT 1;\n', 'INSERT 2;\n']) })
    const progress = []
    const name = await saveDownload('/connections/1/databases/d/export-sql', { data: true }, 'd.sql', new AbortController().signal, {
      window: win,
      timeout: 960000,
      onStart: () => progress.push(seen.suggested ? 'start' : 'start before the picker'),
      onDownloadProgress: (p) => progress.push(p.loaded),
    })
    expect(name).toBe('mine.sql')
    expect(seen.suggested).toBe('d.sql')
    expect(file.chunks).toEqual(['-- dump\n', 'INSERT 1;\n', 'INSERT 2;\n'])
    expect(file.closed && !file.aborted).toBe(true)
    expect(progress).toEqual(['start', 0, 8, 18, 28])
    const [req] = seen.requests
    expect(req.url).toBe('/api/v1/connections/1/databases/d/export-sql')
    expect(req.method).toBe('POST')
    expect(req.body).toBe('{"data":true}')
    expect(req.credentials).toBe('include')
    expect(req.headers['Content-Type']).toBe('application/json')
    expect(req.headers['X-Korvane-Network']).toBeTruthy()
    expect(req.headers['X-Korvane-Lang']).toBeTruthy()
    expect(blobSaves).toEqual([])
  })

  const envelope = JSON.stringify({ code: 10201, message: 'export failed', data: { detail: 'boom' } })
  it.each([
    ['an error envelope', () => new Response(envelope, { status: 400 }), { message: 'export failed: boom', code: 10201 }],
    ['a reply that is no envelope', () => new Response('<html>bad gateway</html>', { status: 502 }), { message: 'Request failed with status code 502' }],
    ['a body cut short', ok(['-- dump\n'], 'fail'), { message: 'Export failed: network error' }],
    ['an unreachable server', () => Promise.reject(new TypeError('Failed to fetch')), { message: 'Failed to fetch' }],
  ])('aborts the file on %s and rejects with its reason', async (_, reply, want) => {
    const file = fakeFile()
    const { win } = fakeWindow({ file, reply })
    const err = await saveDownload('/x', {}, 'd.sql', undefined, { window: win }).catch((e) => e)
    expect(err).toMatchObject(want)
    expect(file.aborted && !file.closed).toBe(true)
  })

  it('aborts the file and the request when the user cancels mid-stream', async () => {
    const file = fakeFile()
    let fetched
    const { win } = fakeWindow({ file, reply: (signal) => ((fetched = signal), ok(['-- dump\n'], 'hang')(signal)) })
    const ctl = new AbortController()
    const running = saveDownload('/x', {}, 'd.sql', ctl.signal, {
      window: win,
      onDownloadProgress: (p) => p.loaded > 0 && ctl.abort(),
    })
    const err = await running.catch((e) => e)
    expect(err.name).toBe('AbortError')
    expect(fetched.aborted).toBe(true)
    expect(file.aborted && !file.closed).toBe(true)
  })

  it('gives up on a silent server after the time-out', async () => {
    const file = fakeFile()
    const { win } = fakeWindow({ file, reply: ok(['-- dump\n'], 'hang') })
    const err = await saveDownload('/x', {}, 'd.sql', undefined, { window: win, timeout: 30 }).catch((e) => e)
    expect(err.message).toBe('timeout of 30ms exceeded')
    expect(file.aborted && !file.closed).toBe(true)
  })

  it('stops the request when the file cannot be written', async () => {
    const file = fakeFile('d.sql', { failWriteAt: 1 })
    let fetched
    const { win } = fakeWindow({ file, reply: (signal) => ((fetched = signal), ok(['a', 'b', 'c'], 'hang')(signal)) })
    const err = await saveDownload('/x', {}, 'd.sql', undefined, { window: win }).catch((e) => e)
    expect(err.name).toBe('QuotaExceededError')
    expect(fetched.aborted).toBe(true)
    expect(file.chunks).toEqual(['a'])
    expect(file.aborted && !file.closed).toBe(true)
  })
})

describe('the console result export', () => {
  afterEach(() => {
    delete window.showSaveFilePicker
    vi.restoreAllMocks()
  })

  it('streams into the picked file, and a dismissed picker requests nothing', async () => {
    const { queryApi } = await import('../src/api/modules')
    const file = fakeFile('result_1.csv')
    const requests = []
    vi.spyOn(window, 'fetch').mockImplementation(async (url, init) => {
      requests.push({ url, body: JSON.parse(init.body) })
      return ok(['a,b\n', '1,2\n'])(init.signal)
    })
    window.showSaveFilePicker = async () => file.handle
    const name = await queryApi.exportResult(7, { database: 'shop', sql: 'SELECT 1', format: 'csv' }, 'result_1.csv')
    expect(name).toBe('result_1.csv')
    expect(file.chunks.join('')).toBe('a,b\n1,2\n')
    expect(file.closed).toBe(true)
    expect(requests).toHaveLength(1)
    expect(requests[0].url).toMatch(/\/connections\/7\/query\/export$/)
    expect(requests[0].body).toEqual({ database: 'shop', sql: 'SELECT 1', format: 'csv' })

    window.showSaveFilePicker = async () => {
      throw new DOMException('dismissed', 'AbortError')
    }
    const { isCancelled } = await import('../src/api/http')
    const err = await queryApi.exportResult(7, { database: 'shop', sql: 'SELECT 1', format: 'csv' }, 'result_1.csv').catch((e) => e)
    expect(isCancelled(err)).toBe(true)
    expect(requests).toHaveLength(1)
  })
})
