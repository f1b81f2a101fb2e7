import { apiGet, apiPost } from './http'

export const authApi = {
  status: () => apiGet('/auth/status'),
  init: (username, password) => apiPost('/auth/init', { username, password }),
  login: (username, password) => apiPost('/auth/login', { username, password }),
  logout: () => apiPost('/auth/logout'),
  me: () => apiGet('/auth/me'),
  changePassword: (currentPassword, newPassword) => apiPost('/auth/change-password', { currentPassword, newPassword }),
}

export const systemApi = {
  health: () => apiGet('/health'),
}
