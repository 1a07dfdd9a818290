// Keys of the per-window shared state.
export enum STATE_KEY {
  STORE = 'store',
  VPN_STATUS = 'vpn-status',
  SERVERS_LIST = 'servers-list',
  SERVERS_LOADING = 'servers-loading',
  SERVERS_SEARCH = 'servers-search',
  CURRENT_SERVER = 'current-server',
  CURRENT_PING = 'current-ping',
  VPN_MODE = 'vpn-mode',
  USER_DATA = 'user-data',
}

// Keys of the settings store file that the pages use.
export enum SETTINGS_KEY {
  BLACKLIST = 'blacklist',
  WHITELIST = 'whitelist',
  AUTOSTART = 'autostart',
  SMART_MODE = 'smart-mode',
}

// A list entry's type, stored as its label.
export enum ENTRY_TYPE {
  DOMAIN = 'Домен',
  PROGRAM = 'Программа',
  UNKNOWN = 'НЛО',
  IP_ADDRESS = 'IP-адрес',
}

export interface ListEntry {
  name: string
  logo: string
  type: ENTRY_TYPE | string
}

export type SettingsStore = Record<string, unknown> & {
  whitelist?: ListEntry[]
  blacklist?: ListEntry[]
  autostart?: boolean
  'smart-mode'?: boolean
}

// Only the two lists; the switches stay absent until the user first sets them.
export const STORE_DEFAULTS: Readonly<{ blacklist: ListEntry[], whitelist: ListEntry[] }> = Object.freeze({
  blacklist: [],
  whitelist: [],
})

export function storeDefaults(): SettingsStore {
  return { blacklist: [], whitelist: [] }
}
