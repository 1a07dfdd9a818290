import { nextTick } from 'vue'
import { api } from '~/utils/api'
import { isApiSuccess } from '~/utils/api/request'
import { useTokens, useUserCookies } from './cookies'

export interface AuthOutcome { isPremium: boolean, isAuth: boolean }

export function useAuth() {
  const { authToken, isPremium, expiresAt } = useTokens()
  const { firstName, telegramUsername } = useUserCookies()

  async function handleSubscriptionExpired() {
    console.log('Subscription expired')
    isPremium.value = false
    await nextTick()
    await navigateTo('/expired')
  }

  async function getSub(): Promise<boolean> {
    const result = await api.sub.get()
    if (!isApiSuccess(result)) return false
    const end = result.data?.expiresAt
    expiresAt.value = end ?? null
    if (end === null || end === undefined) return true
    const endsAt = new Date(end).getTime()
    if (Number.isFinite(endsAt) && endsAt > Date.now()) return true
    await handleSubscriptionExpired()
    return false
  }

  async function getUser() {
    await api.user.key()
  }

  async function authUser(key: string): Promise<AuthOutcome> {
    const token = await api.auth.signIn(key)
    if (!token) return { isPremium: false, isAuth: false }
    authToken.value = token
    // The cookie reaches the browser in the next update turn; later requests read it there.
    await nextTick()
    const premium = await getSub()
    isPremium.value = premium
    await getUser()
    return { isPremium: premium, isAuth: true }
  }

  async function logout(disconnect: () => unknown) {
    console.log('logout')
    void Promise.resolve().then(disconnect).catch(error => console.error('disconnect failed', error))
    authToken.value = null
    isPremium.value = false
    firstName.value = null
    telegramUsername.value = null
    // The guard of "/" reads the browser's cookies: they must be gone first.
    await nextTick()
    await navigateTo('/')
  }

  return {
    authUser,
    getUser,
    getSub,
    getServers: () => api.server.list(),
    getBalancedServer: () => api.server.balanced(),
    logout,
    handleSubscriptionExpired,
  }
}
