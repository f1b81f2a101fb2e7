// Failures the client does not stop for still leave a trace: logFailure writes
// them to the browser console, showFailure also tells the user.
import { ElMessage } from 'element-plus'

export function logFailure(what, err) {
  console.warn(`[korvane] ${what}:`, (err && err.message) || err)
}

export function showFailure(what, err, fallback) {
  logFailure(what, err)
  ElMessage.error((err && err.message) || fallback || what)
}

// Element Plus message boxes reject with "cancel" or "close" when dismissed:
// not a failure.
export const isDismissal = (err) => err === 'cancel' || err === 'close'
