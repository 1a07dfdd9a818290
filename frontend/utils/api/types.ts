// One server location as the service delivers it. The pages add `ping` themselves.
export interface Location {
  name: string
  country: string
  ip: string
  address?: string
  port: string
  protocol?: string
  password?: string
  obfs_password?: string
  ping?: string
}

export interface SignInReply { access_token: string }
export interface UserReply { firstName: string, telegramUsername: string }
export interface VlessUserReply { proxies: { vless: { id: string } } }
export interface SubReply { expiresAt: string | null }
export interface LocationsReply { locations: Location[] }
export interface BalancedReply { location: Location }
export interface WhitelistPresetReply { preset: { whitelist: string[] } }
