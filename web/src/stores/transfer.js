import { defineStore } from 'pinia'
import { apiDelete, apiGet, apiPost } from '../api/http'
import { useMetadataStore } from './metadata'

export const POLL_INTERVAL_MS = 1500
export const ACTIVE_STATUSES = ['PENDING', 'PRECHECKING', 'DDL_APPLYING', 'STREAMING', 'RETRYING_NET', 'ANALYZING']
export const RESUMABLE_STATUSES = ['PAUSED', 'INTERRUPTED', 'FAILED']
export const isActive = (s) => ACTIVE_STATUSES.includes(s)
export const isResumable = (s) => RESUMABLE_STATUSES.includes(s)

const enc = encodeURIComponent
export const transferApi = {
  listDatabases: (id) => apiGet(`/transfers/connections/${Number(id)}/databases`),
  listTables: (id, db) => apiGet(`/transfers/connections/${Number(id)}/databases/${enc(db)}/tables`),
  precheck: (body) => apiPost('/transfers/precheck', body),
  createTasks: (body) => apiPost('/transfers/tasks', body),
  listTasks: () => apiGet('/transfers/tasks', { limit: 100 }),
  getTask: (id) => apiGet(`/transfers/tasks/${Number(id)}`),
  pauseTask: (id) => apiPost(`/transfers/tasks/${Number(id)}/pause`),
  resumeTask: (id) => apiPost(`/transfers/tasks/${Number(id)}/resume`),
  cancelTask: (id, dropTargetTable) => apiPost(`/transfers/tasks/${Number(id)}/cancel`, { dropTargetTable: !!dropTargetTable }),
  deleteTask: (id) => apiDelete(`/transfers/tasks/${Number(id)}`),
}

// The tasks that just finished (were active, now COMPLETED): their target
// database's cached catalogue is stale.
export function completedSince(lastStatus, tasks) {
  const done = []
  for (const task of tasks) {
    if (isActive(lastStatus[task.id]) && task.status === 'COMPLETED') done.push(task)
  }
  return done
}

// Not reactive: timers and remembered statuses are the store's own business.
let timer = null
let timerInterval = 0
let lastStatus = {}
let started = false

export const useTransferStore = defineStore('transfer', {
  state: () => ({
    dialogVisible: false,
    dialogSeed: null,
    drawerVisible: false,
    tasks: [],
    activeCount: 0,
    interruptedCount: 0,
    loading: false,
  }),
  actions: {
    openDialog(seed) {
      this.dialogSeed = seed || null
      this.dialogVisible = true
    },
    openDrawer() {
      this.drawerVisible = true
      this.fetchTasks(true)
      this.ensurePolling()
    },
    closeDrawer() {
      this.drawerVisible = false
      this.ensurePolling()
    },
    async fetchTasks(showLoading = false) {
      if (showLoading) this.loading = true
      try {
        const r = await transferApi.listTasks()
        const tasks = Array.isArray(r && r.tasks) ? r.tasks : []
        const metadata = useMetadataStore()
        for (const task of completedSince(lastStatus, tasks)) metadata.invalidateDatabase(task.targetConnId, task.targetDb)
        for (const task of tasks) lastStatus[task.id] = task.status
        this.tasks = tasks
        this.activeCount = Number(r.activeCount) || 0
        this.interruptedCount = Number(r.interruptedCount) || 0
        this.ensurePolling()
      } catch {
        // A background fetch that fails is retried by the next tick.
      } finally {
        if (showLoading) this.loading = false
      }
    },
    ensurePolling() {
      const want = started && (this.activeCount > 0 || this.drawerVisible)
      if (!want) {
        clearInterval(timer)
        timer = null
        timerInterval = 0
        return
      }
      if (timer && timerInterval === POLL_INTERVAL_MS) return
      clearInterval(timer)
      timerInterval = POLL_INTERVAL_MS
      timer = setInterval(() => this.fetchTasks(false), POLL_INTERVAL_MS)
    },
    startLifecycle() {
      if (started) return
      started = true
      this.fetchTasks(false)
    },
    stopLifecycle() {
      started = false
      this.ensurePolling()
    },
    resetForModeSwitch() {
      lastStatus = {}
      this.tasks = []
      this.activeCount = 0
      this.interruptedCount = 0
      return this.fetchTasks(false)
    },
    async pauseTask(id) {
      await transferApi.pauseTask(id)
      await this.fetchTasks(false)
    },
    async resumeTask(id) {
      await transferApi.resumeTask(id)
      await this.fetchTasks(false)
      this.ensurePolling()
    },
    async cancelTask(id, dropTargetTable) {
      await transferApi.cancelTask(id, dropTargetTable)
      await this.fetchTasks(false)
    },
    async deleteTask(id) {
      await transferApi.deleteTask(id)
      delete lastStatus[id]
      this.tasks = this.tasks.filter((x) => x.id !== id)
      await this.fetchTasks(false)
    },
  },
})

// ---- texts of the dialog and drawer ----

export function shortRows(n) {
  const v = Number(n)
  if (!(v > 0)) return '0'
  if (v >= 100000000) return `${Math.floor(v / 1000000)}M`
  if (v >= 1000000) return `${(v / 1000000).toFixed(1)}M`
  if (v >= 1000) return `${(v / 1000).toFixed(1)}K`
  return String(v)
}

export const thousands = (n) => Math.round(Number(n) || 0).toLocaleString('en-US')

export const DEFAULT_PATTERN = '${table}__restore'
export const resolveName = (pattern, table) => (String(pattern ?? '').trim() || DEFAULT_PATTERN).split('${table}').join(table)

const STATUS_KEYS = {
  PENDING: 'transfer.statusPending',
  PRECHECKING: 'transfer.statusPrechecking',
  DDL_APPLYING: 'transfer.statusDdlApplying',
  STREAMING: 'transfer.statusStreaming',
  RETRYING_NET: 'transfer.statusRetryingNet',
  PAUSED: 'transfer.statusPaused',
  INTERRUPTED: 'transfer.statusInterrupted',
  ANALYZING: 'transfer.statusAnalyzing',
  COMPLETED: 'transfer.statusCompleted',
  FAILED: 'transfer.statusFailed',
  CANCELLED: 'transfer.statusCancelled',
}
// The message key of a status; unknown statuses have none and show raw.
export const statusKey = (s) => STATUS_KEYS[s] || null

export function statusColor(s) {
  if (s === 'COMPLETED') return 'success'
  if (s === 'RETRYING_NET' || s === 'INTERRUPTED') return 'warning'
  if (s === 'FAILED') return 'danger'
  if (s === 'PAUSED' || s === 'CANCELLED') return 'info'
  return 'primary'
}

export function progressStatus(s) {
  if (s === 'COMPLETED') return 'success'
  if (s === 'FAILED') return 'exception'
  if (s === 'INTERRUPTED' || s === 'RETRYING_NET') return 'warning'
  return ''
}

export function chunkRange(c) {
  const hasStart = c.rangeStart != null && c.rangeStart !== ''
  const hasEnd = c.rangeEnd != null && c.rangeEnd !== ''
  if (!hasStart && !hasEnd) return null
  return `[${hasStart ? c.rangeStart : '-∞'} .. ${hasEnd ? c.rangeEnd : '+∞'}]`
}
