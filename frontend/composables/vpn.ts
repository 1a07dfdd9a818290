import { computed, readonly, ref, watch } from 'vue'
import { commands } from '~/utils/commands'
import { STATE_KEY } from '~/utils/keys'
import type { Location } from '~/utils/api/types'
import { useAuth } from './auth'
import { useSharedState } from './sharedState'

export type VpnStatus = 'disconnected' | 'loading' | 'connected'

export const PING_PROBE_TARGET: string = __MIRVAK_PING_PROBE_TARGET__
export const SLOW_CONNECT_DELAY = 5000
export const DISCONNECT_PING_DELAY = 3000
export const REMEMBERED_SERVER_KEY = 'vpnServer'

export function useVpnStatus() {
  return useSharedState<VpnStatus>(STATE_KEY.VPN_STATUS, () => 'disconnected')
}

function autoSelectLocation(balanced: Location): Location {
  return {
    name: `Авто-Выбор (${balanced.name})`,
    country: 'bal',
    ip: balanced.ip,
    port: balanced.port,
    ping: '',
  }
}

function rememberedServer(): Location | null {
  const text = localStorage.getItem(REMEMBERED_SERVER_KEY)
  return text === null ? null : JSON.parse(text) as Location
}

// The window's connection state and the operations the root component needs.
export function useVpn() {
  const status = useVpnStatus()
  const ping = useSharedState<string>(STATE_KEY.CURRENT_PING, () => '')
  const currentServer = useSharedState<Location | null>(STATE_KEY.CURRENT_SERVER, () => null)
  const { getBalancedServer } = useAuth()

  async function getCurrentServer() {
    let location = rememberedServer() ?? await getBalancedServer()
    if (location?.country === 'bal') {
      const balanced = await getBalancedServer()
      if (balanced) location = autoSelectLocation(balanced)
    }
    try {
      await commands.getPing(PING_PROBE_TARGET)
    } catch {
      const balanced = await getBalancedServer()
      if (balanced) location = balanced
    }
    currentServer.value = location ?? null
  }

  async function disconnect() {
    await commands.disconnectVpn()
    status.value = 'disconnected'
    console.log('disconnect')
    setTimeout(() => {
      commands.getPing(PING_PROBE_TARGET).then((value) => { ping.value = value }).catch(() => {})
    }, DISCONNECT_PING_DELAY)
  }

  return { status, ping, currentServer, getCurrentServer, disconnect }
}

// The slow-connect notice: shown when a connect stays under way for five seconds.
export function useNotification() {
  const status = useVpnStatus()
  const { disconnect } = useVpn()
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
