import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// Library code goes into named chunks so the start page can preload them and
// the browser caches them across client releases that leave them unchanged.
function chunkFor(id) {
  // Rollup puts a manual chunk's dependencies into that chunk, so helpers the
  // entry shares with the editor get a chunk of their own; otherwise the start
  // page would load the whole editor to reach the preload helper.
  if (id.includes('vite/preload-helper') || id.includes('commonjsHelpers')) return 'vendor'
  if (!id.includes('node_modules')) return undefined
  if (/\/node_modules\/(@vue|vue|vue-router|pinia|axios)\//.test(id)) return 'vendor'
  if (id.includes('/monaco-editor/')) return 'monaco'
  if (id.includes('/echarts/') || id.includes('/zrender/')) return 'echarts'
  if (id.includes('/element-plus/') || id.includes('/@element-plus/')) return 'element-plus'
  return undefined
}

export default defineConfig({
  plugins: [vue()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: { manualChunks: chunkFor },
    },
  },
  worker: { format: 'es' },
  server: {
    proxy: { '/api': process.env.KORVANE_API || 'http://127.0.0.1:8080' },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.js'],
  },
})
