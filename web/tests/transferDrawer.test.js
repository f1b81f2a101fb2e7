import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import ElementPlus, { ElMessageBox } from 'element-plus'
import { http } from '../src/api/http'
import { reloadLocale } from '../src/i18n'
import { useTransferStore } from '../src/stores/transfer'
import TransferTasksDrawer from '../src/transfer/TransferTasksDrawer.vue'

const task = (ddlApplied) => ({
  id: 7, status: 'PAUSED', sourceConnId: 1, sourceDb: 'src', sourceTable: 'orders', targetConnId: 1, targetDb: 'dst', targetTable: 'orders__restore',
  copiedRows: 10, estimatedRows: 100, progressPct: 10, ddlApplied,
})

function fakeServer(tasks) {
  const calls = []
  http.defaults.adapter = async (config) => {
    const body = typeof config.data === 'string' ? JSON.parse(config.data) : config.data
    calls.push({ key: `${config.method.toUpperCase()} ${config.url}`, body })
    const data = config.method === 'get' ? { tasks, activeCount: 0, interruptedCount: 0 } : {}
    return { data: JSON.stringify({ code: 0, message: 'success', data }), status: 200, statusText: '', headers: {}, config, request: {} }
  }
  return calls
}

async function cancelWith(ddlApplied, answers) {
  const calls = fakeServer([task(ddlApplied)])
  const confirm = vi.spyOn(ElMessageBox, 'confirm')
  for (const a of answers) confirm.mockImplementationOnce(() => (a === 'confirm' ? Promise.resolve('confirm') : Promise.reject(a)))
  const w = mount(TransferTasksDrawer, { global: { plugins: [ElementPlus] }, attachTo: document.body })
  useTransferStore().openDrawer()
  await flushPromises()
  document.querySelector('[data-test="transfer-cancel"]').click()
  await flushPromises()
  w.unmount()
  return { questions: confirm.mock.calls.length, cancels: calls.filter((c) => c.key.endsWith('/cancel')) }
}

describe('transfer drawer cancel', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    localStorage.clear()
    reloadLocale()
  })
  afterEach(() => {
    useTransferStore().stopLifecycle()
    vi.restoreAllMocks()
    document.body.innerHTML = ''
  })

  it('asks once, and keeps the target, when the target table was never made', async () => {
    const r = await cancelWith(false, ['confirm'])
    expect(r.questions).toBe(1)
    expect(r.cancels).toEqual([{ key: 'POST /transfers/tasks/7/cancel', body: { dropTargetTable: false } }])
  })

  it('asks about the target table once it exists: drop, keep or close', async () => {
    expect((await cancelWith(true, ['confirm', 'confirm'])).cancels[0].body).toEqual({ dropTargetTable: true })
    expect((await cancelWith(true, ['confirm', 'cancel'])).cancels[0].body).toEqual({ dropTargetTable: false })
    const closed = await cancelWith(true, ['confirm', 'close'])
    expect(closed.questions).toBe(2)
    expect(closed.cancels[0].body).toEqual({ dropTargetTable: false })
  })

  it('going back at the first question sends nothing', async () => {
    const r = await cancelWith(true, ['cancel'])
    expect(r.questions).toBe(1)
    expect(r.cancels).toEqual([])
  })
})
