import { computed, readonly, ref, watch } from 'vue'
import { useDisconnect, useVpnStatus } from './vpn'

export const SLOW_CONNECT_DELAY = 5000

// The slow-connect notice: shown when a connect stays under way for five seconds.
export function useNotification() {
  const status = useVpnStatus()
  const disconnect = useDisconnect()
  const visible = ref(false)
  let timer: ReturnType<typeof setTimeout> | undefined

  function cancel() {
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
  }

  watch(status, (value) => {
    cancel()
    if (value === 'loading') {
      timer = setTimeout(() => { visible.value = true }, SLOW_CONNECT_DELAY)
    } else {
      visible.value = false
    }
  })

  async function close() {
    await disconnect()
    cancel()
    visible.value = false
  }

  return { isNotificationVisible: readonly(computed(() => visible.value)), close }
}
