import { createRouter, createWebHistory } from 'vue-router'
import { useAuthStore } from '../stores/auth'
import { logFailure } from '../utils/report'

export const routes = [
  { path: '/init', name: 'init', component: () => import('../pages/InitPage.vue'), meta: { public: true } },
  { path: '/login', name: 'login', component: () => import('../pages/LoginPage.vue'), meta: { public: true } },
  { path: '/workspace', name: 'workspace', component: () => import('../pages/WorkspacePage.vue') },
  { path: '/', redirect: '/workspace' },
  { path: '/:pathMatch(.*)*', redirect: '/workspace' },
]

// Decides where a navigation to `to` ends: true to allow, or a route location.
export async function authGuard(to, auth) {
  if (auth.initialized === null) {
    try {
      await auth.checkStatus()
    } catch (err) {
      // Unknown stays unknown; the set-up page asks again.
      logFailure('reading the set-up status', err)
    }
  }
  if (auth.initialized === false) {
    return to.name === 'init' ? true : { name: 'init' }
  }
  if (to.name === 'init') return { name: 'login' }
  if (to.meta && to.meta.public) {
    if (to.name === 'login' && auth.initialized === true && (await auth.fetchMe())) {
      return { name: 'workspace' }
    }
    return true
  }
  return (await auth.fetchMe()) ? true : { name: 'login' }
}

export function createAppRouter(history = createWebHistory()) {
  const router = createRouter({ history, routes })
  router.beforeEach((to) => authGuard(to, useAuthStore()))
  return router
}
