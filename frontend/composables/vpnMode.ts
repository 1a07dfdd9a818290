import { STATE_KEY } from '~/utils/keys'
import { useSharedState } from './sharedState'

export const VPN_MODES = [
  { mode: 'whitelist', label: 'Вайтлист' },
  { mode: 'transparent', label: 'Напрямую' },
  { mode: 'blacklist', label: 'Блэклист' },
] as const

export const MODE_KEY = 'vpn-mode'

// Index into VPN_MODES; anything but a stored valid index reads as the first mode.
export function storedMode(): number {
  const text = localStorage.getItem(MODE_KEY)
  const index = text === null ? 0 : Number.parseInt(text, 10)
  return Number.isInteger(index) && index >= 0 && index < VPN_MODES.length ? index : 0
}

// The window's mode, an index into VPN_MODES, read from storage when first asked for.
export function useVpnMode() {
  return useSharedState<number>(STATE_KEY.VPN_MODE, storedMode)
}
