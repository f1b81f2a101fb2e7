export const BUILTIN_VERSION = '1.18.0'

export function versionLabel(text) {
  const v = text == null ? '' : String(text)
  if (v === '' || v === '...') return '...'
  if (v === 'dev') return 'dev'
  return 'v' + v.replace(/^[vV]/, '')
}
