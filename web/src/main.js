import { createApp } from 'vue'
import { createPinia } from 'pinia'
import ElementPlus from 'element-plus'
import 'element-plus/dist/index.css'
import 'element-plus/theme-chalk/dark/css-vars.css'
import './styles/theme.css'
import App from './App.vue'
import { applyDocumentLang, locale } from './i18n'
import { elementLocale } from './i18n/elementLocale'
import { createAppRouter } from './router'
import { installBackGuard, installSaveKeyGuard } from './utils/guards'
import { useThemeStore } from './stores/theme'
import { useLayoutStore } from './stores/layout'

applyDocumentLang()

// The router writes its own state into the current history entry when it is
// created; the back guard copies that state into its extra entries.
const router = createAppRouter()
installBackGuard()
installSaveKeyGuard()

const app = createApp(App)
const pinia = createPinia()
app.use(pinia)
app.use(router)
app.use(ElementPlus, { size: 'small', locale: elementLocale(locale.value) })

useThemeStore().applyTheme()
useLayoutStore().apply()

app.mount('#app')
