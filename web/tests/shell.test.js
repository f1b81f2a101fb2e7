import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter, createWebHistory } from 'vue-router'
import { authGuard, routes } from '../src/router'
import { useLayoutStore } from '../src/stores/layout'
import { useThemeStore } from '../src/stores/theme'
import { currentPanelMode, modeScopedKey, setPanelMode } from '../src/utils/panelMode'
import { versionLabel } from '../src/utils/version'
import { installBackGuard, isSaveShortcut } from '../src/utils/guards'

function fakeAuth({ initialized = null, status = true, user = null } = {}) {
  const calls = { status: 0, me: 0 }
  return {
    calls,
    initialized,
    async checkStatus() {
      calls.status++
      this.initialized = status
      return status
    },
    async fetchMe() {
      calls.me++
      return user
    },
  }
}

const route = (name, isPublic) => ({ name, meta: isPublic ? { public: true } : {} })

describe('router guard', () => {
  it.each([
    ['before set-up every route leads to init', { status: false }, route('workspace'), { name: 'init' }],
    ['before set-up the login page leads to init', { status: false }, route('login', true), { name: 'init' }],
    ['before set-up init is allowed', { status: false }, route('init', true), true],
    ['after set-up init leads to login', { status: true }, route('init', true), { name: 'login' }],
    ['login without a session stays', { status: true }, route('login', true), true],
    ['login with a session goes on to the workspace', { status: true, user: { id: 1 } }, route('login', true), { name: 'workspace' }],
    ['workspace without a session leads to login', { status: true }, route('workspace'), { name: 'login' }],
    ['workspace with a session is allowed', { status: true, user: { id: 1 } }, route('workspace'), true],
  ])('%s', async (_name, opts, to, want) => {
    expect(await authGuard(to, fakeAuth(opts))).toEqual(want)
  })

  it('asks the status once per page load and the user at each private navigation', async () => {
    const auth = fakeAuth({ status: true, user: { id: 1 } })
    await authGuard(route('workspace'), auth)
    await authGuard(route('workspace'), auth)
    expect(auth.calls).toEqual({ status: 1, me: 2 })
  })

  it('redirects unknown paths and the root to the workspace', async () => {
    const router = createRouter({ history: createMemoryHistory(), routes })
    await router.push('/nowhere/deep')
    expect(router.currentRoute.value.path).toBe('/workspace')
    await router.push('/')
    expect(router.currentRoute.value.path).toBe('/workspace')
  })
})

describe('back guard', () => {
  it('keeps the router state in its extra entries', async () => {
    const router = createRouter({ history: createWebHistory(), routes: [{ path: '/:p(.*)', component: {} }] })
    await router.push('/login')
    const before = window.history.state
    const length = window.history.length
    const remove = installBackGuard()
    try {
      expect(window.history.length).toBe(length + 2)
      expect(window.history.state).toEqual({ ...before, korvane: true })
      expect(window.history.state.current).toBe('/login')
      // The router still knows where it is and can move on.
      await router.push('/workspace')
      expect(window.location.pathname).toBe('/workspace')
      expect(window.history.state.current).toBe('/workspace')
      expect(window.history.state.back).toBe('/login')
    } finally {
      remove()
    }
  })

  it('recognises the save shortcut but never with Alt', () => {
    expect(isSaveShortcut({ ctrlKey: true, key: 's' })).toBe(true)
    expect(isSaveShortcut({ metaKey: true, shiftKey: true, key: 'S' })).toBe(true)
    expect(isSaveShortcut({ ctrlKey: true, altKey: true, key: 's' })).toBe(false)
    expect(isSaveShortcut({ key: 's' })).toBe(false)
  })
})

describe('stores and storage', () => {
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
  })

  it('reads the sidebar width clamped and rounded, per panel mode', () => {
    for (const [stored, want] of [['90', 180], ['999.6', 520], ['abc', 260], ['', 260], ['300.4', 300]]) {
      localStorage.setItem('korvane-sidebar-width-online', stored)
      setActivePinia(createPinia())
      expect(useLayoutStore().sidebarWidth, stored).toBe(want)
    }
    localStorage.setItem('korvane-sidebar-width-offline', '400')
    setPanelMode('offline')
    const layout = useLayoutStore()
    layout.reloadForPanelMode()
    expect(layout.sidebarWidth).toBe(400)
  })

  it('shows a collapsed sidebar 44px wide whatever the width', () => {
    localStorage.setItem('korvane-sidebar-width-online', '500')
    const layout = useLayoutStore()
    layout.apply()
    expect(document.documentElement.style.getPropertyValue('--sidebar-width')).toBe('500px')
    layout.toggleSidebar()
    expect(document.documentElement.style.getPropertyValue('--sidebar-width')).toBe('44px')
    expect(localStorage.getItem('korvane-sidebar-collapsed-online')).toBe('1')
    layout.setSidebarWidth(10)
    expect(localStorage.getItem('korvane-sidebar-width-online')).toBe('180')
  })

  it('keeps the panel mode to two values', () => {
    expect(currentPanelMode()).toBe('online')
    localStorage.setItem('korvane-panel-mode', 'OFFLINE')
    expect(currentPanelMode()).toBe('online')
    setPanelMode('offline')
    expect(currentPanelMode()).toBe('offline')
    expect(modeScopedKey('korvane-tree-state')).toBe('korvane-tree-state-offline')
  })

  it('applies the stored theme and falls back to light', () => {
    localStorage.setItem('korvane-theme', 'purple')
    const theme = useThemeStore()
    expect(theme.mode).toBe('light')
    theme.setMode('dark')
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    expect(localStorage.getItem('korvane-theme')).toBe('dark')
    theme.setMode('light')
    expect(document.documentElement.classList.contains('dark')).toBe(false)
  })
})

describe('versionLabel', () => {
  it.each([
    ['', '...'],
    ['...', '...'],
    ['dev', 'dev'],
    ['1.18.0', 'v1.18.0'],
    ['v2.0', 'v2.0'],
    ['V3', 'v3'],
    ['vv1', 'vv1'],
    [undefined, '...'],
  ])('%s', (text, want) => expect(versionLabel(text)).toBe(want))
})
