// Local storage that never throws: a blocked or full storage behaves as empty
// and the in-memory value still applies.
export function readStorage(key) {
  try {
    return window.localStorage.getItem(key)
  } catch {
    return null
  }
}

export function writeStorage(key, value) {
  try {
    window.localStorage.setItem(key, value)
  } catch (err) {
    console.warn(`[korvane] saving ${key} in local storage:`, err && err.message)
  }
}

export function removeStorage(key) {
  try {
    window.localStorage.removeItem(key)
  } catch (err) {
    console.warn(`[korvane] removing ${key} from local storage:`, err && err.message)
  }
}

export function readJSON(key) {
  const raw = readStorage(key)
  if (raw == null || raw === '') return null
  try {
    return JSON.parse(raw)
  } catch {
    return null
  }
}
