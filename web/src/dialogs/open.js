// Shortcuts for opening the shared dialogs from menus and panels.
import { ElMessage } from 'element-plus'
import { tableApi } from '../api/modules'
import { t } from '../i18n'
import { useDialogsStore } from '../stores/dialogs'

// Loads a table's or view's DDL and shows it; a failure is a toast.
export async function openTableDdl(connectionId, database, name) {
  let r
  try {
    r = await tableApi.ddl(connectionId, database, name)
  } catch (err) {
    ElMessage.error((err && err.message) || t('ddl.loadFailed'))
    return false
  }
  useDialogsStore().open('ddl', { ddl: (r && r.ddl) || '', title: `${name} DDL` })
  return true
}
