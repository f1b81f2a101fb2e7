// Redis and MongoDB browsers connect on first use: an answer "connection not
// active" (10501 / 10601) connects the saved connection and repeats the call
// once. How to connect is the connections store's business: it registers
// itself here (as the workspace store registers the status bar's sink), so the
// transport never imports a store.
import { reporting } from './footer'

export const REDIS_NOT_ACTIVE = 10501
export const MONGO_NOT_ACTIVE = 10601

let connector = null

export function setConnector(fn) {
  connector = typeof fn === 'function' ? fn : null
}

export async function connectThenRetry(id, code, call) {
  try {
    return await reporting(call())
  } catch (err) {
    if (!connector || !err || err.name !== 'ApiError' || err.code !== code) throw err
    await connector(id)
    return reporting(call())
  }
}
