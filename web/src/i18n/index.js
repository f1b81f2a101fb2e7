import { ref } from 'vue'
import { readStorage, writeStorage } from '../utils/storage'
import { messages } from './messages'

export const LOCALE_KEY = 'korvane-locale'
export const LOCALES = ['zh-CN', 'en-US']
const DEFAULT_LOCALE = 'zh-CN'

function initialLocale() {
  const stored = readStorage(LOCALE_KEY)
  return LOCALES.includes(stored) ? stored : DEFAULT_LOCALE
}

// Observable so that every text on screen follows a switch at once.
export const locale = ref(initialLocale())

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g

export function getText(key, language = locale.value, params) {
  const table = messages[language] || messages[DEFAULT_LOCALE]
  let text = table[key]
  if (text === undefined) text = messages[DEFAULT_LOCALE][key]
  if (text === undefined) return key
  if (params == null) return text
  return text.replace(PLACEHOLDER, (whole, name) => {
    if (!Object.prototype.hasOwnProperty.call(params, name)) return whole
    const value = params[name]
    return value === undefined ? whole : String(value)
  })
}

export function t(key, params) {
  return getText(key, locale.value, params)
}

export function applyDocumentLang() {
  if (typeof document !== 'undefined') document.documentElement.lang = locale.value
}

export function setLocale(language) {
  if (!LOCALES.includes(language)) return
  locale.value = language
  applyDocumentLang()
  writeStorage(LOCALE_KEY, language)
}

// Re-reads the stored language; used at boot and by tests.
export function reloadLocale() {
  locale.value = initialLocale()
  applyDocumentLang()
}
