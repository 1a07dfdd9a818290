import type { Location } from '~/utils/api/types'
import { STATE_KEY } from '~/utils/keys'
import { loadSealed, storeSealed } from '~/utils/seal'
import { useSharedState } from './sharedState'

export const REMEMBERED_SERVER_KEY = 'vpnServer'

// The location the window connects to.
export function useCurrentServer() {
  return useSharedState<Location | null>(STATE_KEY.CURRENT_SERVER, () => null)
}

// The entry that stands for the service's choice, connecting to its balanced location.
export function autoSelectLocation(balanced: Location): Location {
  return {
    name: `Авто-Выбор (${balanced.name})`,
    country: 'bal',
    ip: balanced.ip,
    port: balanced.port,
    ping: '',
  }
}

// The remembered location keeps its credentials only sealed by the system; when they
// cannot be sealed or opened, no location is remembered.
export function rememberServer(location: Location): Promise<void> {
  return storeSealed(REMEMBERED_SERVER_KEY, location)
}

export function rememberedServer(): Promise<Location | null> {
  return loadSealed<Location>(REMEMBERED_SERVER_KEY)
}
