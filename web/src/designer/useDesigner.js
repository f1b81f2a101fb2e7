// What every designer tab shares: the connection, the production
// confirmation and the failure texts.
import { computed } from 'vue'
import { ElMessage, ElMessageBox } from 'element-plus'
import { t } from '../i18n'
import { confirmProduction } from '../sql/risk'
import { useConnectionsStore } from '../stores/connections'
import { useMetadataStore } from '../stores/metadata'
import { logFailure } from '../utils/report'
import { prodExtra } from './logic'

export function useDesigner(props) {
  const connections = useConnectionsStore()
  const metadata = useMetadataStore()
  const conn = computed(() => connections.getConnection(props.connectionId))
  const isProd = computed(() => !!conn.value && conn.value.environment === 'Production')

  // True when the change may go ahead; `action` is a confirm.prodAction key.
  async function prodOk(action, extra, params) {
    if (!isProd.value) return true
    return confirmProduction(t(action, params), conn.value.name, props.database, extra)
  }

  function fail(what, err, key) {
    logFailure(what, err)
    ElMessage.error((err && err.message) || t(key))
  }

  // Dropping a named object: the warning, the production confirmation, the
  // request, then the toast and a reload, or the failure text.
  async function dropNamed({ name, confirmKey, prodAction, labelKey, run, okKey, what, failKey, reload }) {
    try {
      await ElMessageBox.confirm(t(confirmKey, { name }), t('common.confirmDelete'), { type: 'warning' })
    } catch {
      return
    }
    if (!(await prodOk(prodAction, prodExtra(props.table, labelKey, name)))) return
    try {
      await run()
      ElMessage.success(t(okKey))
      await reload()
    } catch (err) {
      fail(what, err, failKey)
    }
  }

  const warn = (key) => ElMessage.warning(t(key))
  // Editor completion must see the table's new columns.
  const columnsChanged = () => metadata.invalidateTable(props.connectionId, props.database, props.table)

  return { conn, isProd, prodOk, fail, warn, columnsChanged, dropNamed }
}
