// What every designer tab shares: the connection, the production
// confirmation and the failure texts.
import { computed } from 'vue'
import { ElMessage } from 'element-plus'
import { t } from '../i18n'
import { confirmProduction } from '../sql/risk'
import { useConnectionsStore } from '../stores/connections'
import { useMetadataStore } from '../stores/metadata'
import { logFailure } from '../utils/report'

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

  const warn = (key) => ElMessage.warning(t(key))
  // Editor completion must see the table's new columns.
  const columnsChanged = () => metadata.invalidateTable(props.connectionId, props.database, props.table)

  return { conn, isProd, prodOk, fail, warn, columnsChanged }
}
