// The status bar's last command line is fed from API replies. The workspace
// store registers the sink; until then reports go nowhere.
let sink = null

export function setCommandSink(fn) {
  sink = fn
}

export function reportCommand(text) {
  if (typeof text === 'string' && text !== '' && sink) sink(text)
}

// The SQL or command text a reply or a failure carries, if any.
export function commandOfReply(r) {
  if (!r || typeof r !== 'object') return undefined
  for (const k of ['sql', 'executedSql', 'command']) if (typeof r[k] === 'string') return r[k]
  return undefined
}

export function commandOfError(err) {
  const d = err && err.data
  if (!d || typeof d !== 'object') return undefined
  if (typeof d.command === 'string') return d.command
  if (typeof d.sql === 'string') return d.sql
  return undefined
}

// Wraps an API promise so its SQL or command text reaches the status bar.
export async function reporting(promise) {
  try {
    const r = await promise
    reportCommand(commandOfReply(r))
    return r
  } catch (err) {
    reportCommand(commandOfError(err))
    throw err
  }
}
