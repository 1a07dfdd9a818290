import { watch } from 'vue'
import { commandErrors, commands, type VpnConnectConfig } from '~/utils/commands'
import { ENTRY_TYPE, SETTINGS_KEY, STATE_KEY, type ListEntry } from '~/utils/keys'
import type { Location } from '~/utils/api/types'
import { useAuth } from './auth'
import { useV2rayKey } from './cookies'
import { autoSelectLocation, rememberServer, rememberedServer, useCurrentServer } from './location'
import { useSettings } from './settings'
import { useSharedState } from './sharedState'
import { useStore } from './store'
import { MODE_KEY, VPN_MODES, useVpnMode } from './vpnMode'

export type VpnStatus = 'disconnected' | 'loading' | 'connected'

export const PING_PROBE_TARGET: string = __MIRVAK_PING_PROBE_TARGET__
export const DISCONNECT_PING_DELAY = 3000

export const LAST_PING_KEY = 'ping'

export function useVpnStatus() {
  return useSharedState<VpnStatus>(STATE_KEY.VPN_STATUS, () => 'disconnected')
}

function useCurrentPing() {
  return useSharedState<string>(STATE_KEY.CURRENT_PING, () => '')
}

// Takes the connection down; the network is probed again a little later. All that the
// parts of a window need that only ever disconnect.
export function useDisconnect() {
  const status = useVpnStatus()
  const ping = useCurrentPing()
  return async function disconnect() {
    await commands.disconnectVpn()
    status.value = 'disconnected'
    console.log('disconnect')
    setTimeout(() => {
      commands.getPing(PING_PROBE_TARGET).then((value) => { ping.value = value }).catch(() => {})
    }, DISCONNECT_PING_DELAY)
  }
}

// Logs show a secret's ends only, and nothing of a short one.
export function maskSecret(value: string | null | undefined): string | null | undefined {
  if (typeof value !== 'string') return value
  return value.length < 9 ? '*'.repeat(value.length) : `${value.slice(0, 4)}…${value.slice(-4)}`
}

type ListName = SETTINGS_KEY.WHITELIST | SETTINGS_KEY.BLACKLIST

function activeList(mode: string): ListName | null {
  if (mode === 'whitelist') return SETTINGS_KEY.WHITELIST
  if (mode === 'blacklist') return SETTINGS_KEY.BLACKLIST
  return null
}

// The window's connection state and the operations on it.
export function useVpn() {
  const status = useVpnStatus()
  const ping = useCurrentPing()
  const disconnect = useDisconnect()
  const currentServer = useCurrentServer()
  const mode = useVpnMode()
  const { getBalancedServer, getSub } = useAuth()
  const v2rayKey = useV2rayKey()
  const { store } = useStore()
  const { settingsList } = useSettings()

  async function getPing() {
    if (status.value === 'connected') {
      ping.value = localStorage.getItem(LAST_PING_KEY) ?? '0'
      return
    }
    try {
      ping.value = await commands.getPing(PING_PROBE_TARGET)
    } catch (error) {
      console.error('ping probe failed', error)
    }
  }

  async function getCurrentServer() {
    let location = await rememberedServer() ?? await getBalancedServer()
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

  function extractListEntries(vpnMode: string) {
    const key = activeList(vpnMode)
    const entries = key === null ? [] : (store.value[key] as readonly ListEntry[] | undefined) ?? []
    const domains: string[] = []
    const processes: string[] = []
    for (const entry of Array.isArray(entries) ? entries : []) {
      if (entry.type === ENTRY_TYPE.DOMAIN) domains.push(entry.name)
      else if (entry.type === ENTRY_TYPE.PROGRAM) processes.push(entry.name)
    }
    console.log('Extracted processes:', processes)
    console.log('Extracted domains:', domains)
    return { domains, processes }
  }

  async function connect() {
    const server = currentServer.value
    if (!server) return
    try {
      const measured = await commands.getPing(server.ip)
      ping.value = measured
      localStorage.setItem(LAST_PING_KEY, String(measured))
    } catch (error) {
      console.error('ping before connecting failed', error)
      return
    }
    status.value = 'loading'
    if (!(await getSub())) return

    const smartMode = settingsList.value.find(row => row.key === SETTINGS_KEY.SMART_MODE)?.model ?? true
    const vpnMode = VPN_MODES[mode.value]?.mode ?? VPN_MODES[0].mode
    const { domains, processes } = extractListEntries(vpnMode)
    const config: VpnConnectConfig = {
      vpn_mode: vpnMode,
      uuid: typeof v2rayKey.value === 'string' ? v2rayKey.value : undefined,
      server_ip: typeof server.address === 'string' && server.address !== '' ? server.address : server.ip,
      server_port: server.port,
      domains,
      processes,
      smart_mode: smartMode,
      protocol: server.protocol,
      password: server.password,
      obfs_password: server.obfs_password,
    }
    console.log('VPN Connect Config:', {
      ...config,
      uuid: maskSecret(config.uuid),
      password: maskSecret(config.password),
      obfs_password: maskSecret(config.obfs_password),
    })

    try {
      await commands.connectVpn(config)
      status.value = 'connected'
    } catch (error) {
      console.error('VPN Connect Error:', error)
      if (!commandErrors.vpn.isAlreadyConnectedError(error)) return
      console.log('VPN Already Connected, reloading...')
      try {
        await commands.disconnectVpn()
        await commands.connectVpn(config)
        status.value = 'connected'
      } catch (retryError) {
        console.error('VPN reconnect failed:', retryError)
      }
    }
  }

  async function reload() {
    console.log(`Reload called, current status: ${status.value}`)
    if (status.value === 'disconnected') {
      console.log('VPN is already disconnected, no need to reload')
      return
    }
    console.log('Disconnecting VPN...')
    await disconnect()
    console.log('Reconnecting VPN...')
    await connect()
    console.log('VPN reload completed')
  }

  async function selectServer(location: Location) {
    currentServer.value = location
    await rememberServer(location)
    await reload()
  }

  return { status, mode, ping, currentServer, getPing, getCurrentServer, selectServer, connect, disconnect, reload }
}

// Stores every new mode and reconnects with it while connected. Only the root component
// calls it, once per window.
export function useModeReconnect({ status, mode, reload }: Pick<ReturnType<typeof useVpn>, 'status' | 'mode' | 'reload'>) {
  watch(mode, (next, previous) => {
    console.log(`VPN mode changed from ${previous} to ${next}`)
    localStorage.setItem(MODE_KEY, String(next))
    if (status.value === 'connected') {
      console.log('VPN is connected, reconnecting with new mode...')
      reload().catch(error => console.error('reconnecting failed', error))
    } else {
      console.log('VPN is not connected, no need to reconnect')
    }
  })
}
