import { invoke } from '~/bridge/ipc'

export interface VpnConnectConfig {
  vpn_mode: 'whitelist' | 'transparent' | 'blacklist'
  uuid?: string | null
  server_ip: string
  server_port: string
  domains: string[]
  processes: string[]
  smart_mode: boolean
  protocol?: string | null
  password?: string | null
  obfs_password?: string | null
}

export interface FileEntry { name: string, checksum: string, localPath: string }
export interface Manifest { clientManifest: FileEntry[] }
export interface CheckUpdate { updateInfo: string, clientManifest: Manifest }
export interface RunningProgram { name: string, logo: string }

// Null counts as "no value" as well: such a member is left out of the arguments.
function present<T>(value: T | null | undefined): T | undefined {
  return value === null ? undefined : value
}

// The pages' one way to the program's own commands. Rejections pass through unchanged.
export const commands = {
  checkUpdates: () => invoke<CheckUpdate>('check_updates'),
  connectVpn: async (config: VpnConnectConfig): Promise<void> => {
    await invoke('connect_vpn', {
      vpnMode: config.vpn_mode,
      uuid: present(config.uuid),
      serverIp: config.server_ip,
      serverPort: config.server_port,
      domains: config.domains,
      processes: config.processes,
      smartMode: config.smart_mode,
      protocol: present(config.protocol),
      password: present(config.password),
      obfsPassword: present(config.obfs_password),
    })
  },
  disableMethod: async (): Promise<void> => { await invoke('disable_method') },
  disconnectVpn: async (): Promise<void> => { await invoke('disconnect_vpn') },
  getLogoFromPath: (path: string) => invoke<string>('get_logo_from_path', { path }),
  getPing: (target: string) => invoke<string>('get_ping', { target }),
  getProcesses: () => invoke<RunningProgram[]>('get_processes'),
  getHWID: () => invoke<string>('get_hwid'),
  generateWindowsError: (title: string, message: string) =>
    invoke<null>('generate_windows_error', { title, message }),
  getSkipUpdateStatus: () => invoke<boolean>('get_skip_update_status'),
  getUpdate: (manifest: Manifest) => invoke<boolean>('get_update', { manifest }),
  sealSecret: (name: string, secret: string) => invoke<string>('seal_secret', { name, secret }),
  unsealSecret: (sealed: string) => invoke<string>('unseal_secret', { sealed }),
  forgetSecret: (name: string) => invoke<null>('forget_secret', { name }),
}

export interface VpnError { code: 'vpn', message: unknown }

function isVpnError(value: unknown): value is VpnError {
  return typeof value === 'object' && value !== null
    && 'code' in value && (value as { code: unknown }).code === 'vpn'
    && 'message' in value
}

function isAlreadyConnectedError(value: unknown): boolean {
  return isVpnError(value) && value.message === 'VPN: already connected'
}

export const commandErrors = {
  vpn: { isVpnError, isAlreadyConnectedError },
}
