import { useTokens, withCookieBindings } from '~/composables/cookies'

// Paths that anyone may enter; everything else needs a signed-in subscriber.
const OPEN_PATHS = new Set(['/', '/expired', '/loader', '/message'])

export interface AuthCookies {
  authToken: unknown
  isPremium: unknown
}

// The path to go to instead, or undefined to let the navigation through.
export function authRedirect(path: string, { authToken, isPremium }: AuthCookies): string | undefined {
  // "/loader/" is the same route as "/loader".
  if (path.length > 1 && path.endsWith('/')) path = path.slice(0, -1)
  const open = OPEN_PATHS.has(path)
  const hasToken = typeof authToken === 'string' && authToken.length > 0
  if (!open && isPremium !== true) return '/'
  if (path === '/' && hasToken && isPremium === true) return '/vpn'
  if (!open && !hasToken) return '/'
  return undefined
}

export default defineNuxtRouteMiddleware((to) => {
  const cookies = withCookieBindings(() => {
    const { authToken, isPremium } = useTokens()
    return { authToken: authToken.value, isPremium: isPremium.value }
  })
  const target = authRedirect(to.path, cookies)
  if (target !== undefined) return navigateTo(target)
})
