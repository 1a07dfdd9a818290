import { computed, watch } from 'vue'
import { api } from '~/utils/api'
import type { Location } from '~/utils/api/types'
import { commands } from '~/utils/commands'
import { STATE_KEY } from '~/utils/keys'
import { autoSelectLocation } from './location'
import { useSharedState } from './sharedState'
import { useVpnStatus } from './vpn'

export const BAD_PING_MS = 100

export function pingCacheKey(name: string): string {
  return `ping_${name.replaceAll(' ', '_')}`
}

function cachedPing(location: Location): string {
  return localStorage.getItem(pingCacheKey(location.name)) ?? ''
}

export function isBadPing(ping: string | undefined): boolean {
  const value = Number(ping)
  return ping !== undefined && ping !== '' && Number.isFinite(value) && value >= BAD_PING_MS
}

async function fetchList(): Promise<Location[]> {
  const [list, balanced] = await Promise.all([api.server.list(), api.server.balanced()])
  if (!balanced) return list
  const sorted = [...list].sort((a, b) => String(a.name).localeCompare(String(b.name)))
  if (useRuntimeConfig().public.HAS_BALANCED_SERVER === true) {
    sorted.unshift(autoSelectLocation(balanced))
  }
  return sorted.map(location => ({ ...location, ping: cachedPing(location) }))
}

// The service's locations with their pings, filtered by the search text. Every set-up asks
// the service again while the last list stays shown.
export function useServerList() {
  const list = useSharedState<Location[]>(STATE_KEY.SERVERS_LIST, () => [])
  const loading = useSharedState<boolean>(STATE_KEY.SERVERS_LOADING, () => true)
  const search = useSharedState<string>(STATE_KEY.SERVERS_SEARCH, () => '')
  const status = useVpnStatus()

  async function measure(entry: Location) {
    // While a connection is up or under way no echo goes out: the cache answers.
    if (status.value !== 'disconnected') {
      entry.ping = cachedPing(entry)
      return
    }
    try {
      const value = await commands.getPing(entry.ip)
      entry.ping = value
      localStorage.setItem(pingCacheKey(entry.name), value)
    } catch {
      // The row keeps what it shows.
    }
  }

  const { data } = useAsyncData('server-list', fetchList, { default: () => [] as Location[] })

  watch(data, (answer) => {
    if (!answer || answer.length === 0) return
    list.value = answer.map(location => ({ ...location }))
    loading.value = false
    for (const entry of list.value) void measure(entry)
  })

  const servers = computed(() => {
    const text = search.value.toLowerCase()
    return list.value.filter(entry => entry.country === 'bal'
      || String(entry.name).toLowerCase().includes(text)
      || String(entry.country).toLowerCase().includes(text))
  })

  return { servers, loading, search }
}
