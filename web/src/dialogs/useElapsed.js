import { onBeforeUnmount, ref } from 'vue'

// A ticking elapsed-time counter for long requests (updated twice a second).
export function useElapsed() {
  const ms = ref(0)
  let began = 0
  let timer = null
  const tick = () => (ms.value = Date.now() - began)
  function start() {
    stop()
    began = Date.now()
    ms.value = 0
    timer = setInterval(tick, 500)
  }
  function stop() {
    if (timer) {
      clearInterval(timer)
      timer = null
      tick()
    }
  }
  onBeforeUnmount(stop)
  return { ms, start, stop }
}
