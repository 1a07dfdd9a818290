import { commands } from '~/utils/commands'
import { useV2rayKey, withCookieBindings } from '~/composables/cookies'
import { apiRequest, isApiSuccess, type ApiFailure, type ApiResult } from './request'
import type {
  BalancedReply, Location, LocationsReply, SignInReply, SubReply, UserReply, VlessUserReply,
  WhitelistPresetReply,
} from './types'

export const DEVICE_HEADER = 'MIRVAK-UNIQUE-ID'

function failureTail(failure: ApiFailure): string | number {
  return failure?.statusCode ?? 'network error'
}

function logFailure(scope: string, path: string, failure: ApiFailure) {
  console.error(`[${scope}] Ошибка запроса ${path}: ${failureTail(failure)}`, failure)
}

export const api = {
  auth: {
    async signIn(key: string): Promise<string | null> {
      const result = await apiRequest<SignInReply>('auth/key-sign-in', { method: 'POST', body: { key } })
      if (!isApiSuccess(result)) return null
      const token = result.data?.access_token
      return typeof token === 'string' && token !== '' ? token : null
    },
  },
  user: {
    async me(): Promise<ApiResult<UserReply>> {
      const hwid = await commands.getHWID()
      return apiRequest<UserReply>('user/me', { headers: { [DEVICE_HEADER]: hwid } })
    },
    async key(): Promise<void> {
      const result = await apiRequest<VlessUserReply>('vpn/users/current')
      if (!isApiSuccess(result)) return
      const id = result.data?.proxies?.vless?.id
      if (typeof id === 'string') withCookieBindings(() => { useV2rayKey().value = id })
    },
    async whitelistPreset(): Promise<string[]> {
      const result = await apiRequest<WhitelistPresetReply>('preset/mirvak-whitelist')
      if (!isApiSuccess(result)) {
        logFailure('api.user.whitelistPreset', '/preset/mirvak-whitelist', result.data)
        return []
      }
      const list = result.data?.preset?.whitelist
      return Array.isArray(list) ? list : []
    },
  },
  sub: {
    get(): Promise<ApiResult<SubReply>> {
      return apiRequest<SubReply>('sub')
    },
  },
  server: {
    async list(): Promise<Location[]> {
      const result = await apiRequest<LocationsReply>('locations')
      if (!isApiSuccess(result)) {
        logFailure('api.server.list', '/locations', result.data)
        return []
      }
      const list = result.data?.locations
      return Array.isArray(list) ? list : []
    },
    async balanced(): Promise<Location | null> {
      const result = await apiRequest<BalancedReply>('locations/auto')
      if (!isApiSuccess(result)) {
        logFailure('api.server.balanced', '/locations/auto', result.data)
        return null
      }
      return result.data?.location ?? null
    },
  },
}
