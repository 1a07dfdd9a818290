import { watch } from 'vue'
import { api } from '~/utils/api'
import { isApiSuccess } from '~/utils/api/request'
import { commands } from '~/utils/commands'
import { STATE_KEY } from '~/utils/keys'
import { useAuth } from './auth'
import { useUserCookies } from './cookies'
import { useSharedState } from './sharedState'
import { useDisconnect } from './vpn'

export interface UserData { telegramUsername: string | null, firstName: string | null }

export const DEVICE_TAKEN_TITLE = 'Ошибка'
export const DEVICE_TAKEN_MESSAGE = 'По одной подписке доступно только одно устройство.'

const NOBODY: UserData = Object.freeze({ telegramUsername: null, firstName: null })

function asText(value: unknown): string | null {
  return value === undefined || value === null ? null : String(value)
}

// The signed-in user's names: shown at once from the cookies, refreshed from the service on
// every set-up. A refused device or token signs the user out.
export function useUserData() {
  const cookies = useUserCookies()
  const userData = useSharedState<UserData>(STATE_KEY.USER_DATA, () => ({
    telegramUsername: asText(cookies.telegramUsername.value),
    firstName: asText(cookies.firstName.value),
  }))
  const { logout, getSub } = useAuth()
  const disconnect = useDisconnect()

  async function fetchProfile(): Promise<UserData> {
    const result = await api.user.me()
    if (isApiSuccess(result)) {
      const firstName = asText(result.data?.firstName)
      const name = asText(result.data?.telegramUsername)
      return { telegramUsername: name === null ? null : `@${name}`, firstName }
    }
    const status = result.data?.statusCode
    if (status === 403) {
      commands.generateWindowsError(DEVICE_TAKEN_TITLE, DEVICE_TAKEN_MESSAGE)
        .catch(error => console.error('showing the error box failed', error))
      await logout(disconnect)
    } else if (status === 401) {
      await logout(disconnect)
    } else {
      console.error(`[useUserData] Ошибка запроса /user/me: ${status ?? 'network error'}`, result.data)
    }
    return { ...NOBODY }
  }

  const { data } = useAsyncData('profile', () => fetchProfile().catch((error) => {
    console.error('[useUserData] Ошибка запроса /user/me: network error', error)
    return { ...NOBODY }
  }), { default: () => null })

  watch(data, async (profile) => {
    if (!profile?.telegramUsername || !profile.firstName) return
    userData.value = { ...profile }
    cookies.telegramUsername.value = profile.telegramUsername
    cookies.firstName.value = profile.firstName
    if (!(await getSub())) await logout(disconnect)
  })

  return { userData }
}
