import { effectScope } from 'vue'

export const DEFAULT_COOKIES_MAX_AGE = 1209600

// Texts are written percent-encoded, anything else as percent-encoded JSON. Reading
// undoes the encoding and then reads leniently (booleans, null, numbers and JSON-looking
// texts become values; any other text stays text): the framework's own cookie codec.
function cookieOptions(maxAge: number | undefined) {
  return { path: '/', maxAge }
}

function maxAgeSetting(): number | undefined {
  const value = useRuntimeConfig().public.COOKIES_MAX_AGE
  return typeof value === 'number' ? value : undefined
}

// Sign-in cookies: two weeks when no lifetime is configured.
function signInCookie<T>(name: string) {
  return useCookie<T | null | undefined>(name, cookieOptions(maxAgeSetting() ?? DEFAULT_COOKIES_MAX_AGE))
}

// Profile cookies: a session cookie when no lifetime is configured.
function profileCookie<T>(name: string) {
  return useCookie<T | null | undefined>(name, cookieOptions(maxAgeSetting()))
}

export function useTokens() {
  return {
    authToken: signInCookie<string>('authToken'),
    isPremium: signInCookie<boolean>('isPremium'),
    expiresAt: signInCookie<string>('expiresAt'),
  }
}

export function useUserCookies() {
  return {
    firstName: profileCookie<string>('firstName'),
    telegramUsername: profileCookie<string>('telegramUsername'),
  }
}

export function useV2rayKey() {
  return profileCookie<string>('v2ray_key')
}

// A cookie binding lives as long as the effect scope it was made in. Helpers that are not a
// component (a request, the route guard) would otherwise leave theirs in the application's
// own scope for good; here they get a scope of their own that ends, and writes, when `use`
// returns.
export function withCookieBindings<T>(use: () => T): T {
  const scope = effectScope(true)
  try {
    return scope.run(use) as T
  } finally {
    scope.stop()
  }
}
