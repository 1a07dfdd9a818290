import type { FetchError, FetchOptions } from 'ofetch'
import { withCookieBindings } from '~/composables/cookies'

export type ApiFailure = Partial<FetchError> & { statusCode?: number }

export type ApiResult<T = unknown> =
  | { success: true, data: T }
  | { error: true, data: ApiFailure }

export function isApiSuccess<T>(result: ApiResult<T>): result is { success: true, data: T } {
  return 'success' in result && result.success === true
}

export type ApiRequestOptions = Omit<FetchOptions<'json'>, 'headers' | 'baseURL'> & {
  headers?: Record<string, string>
}

// The one way to the service. Never throws: every failure comes back as a result.
// GETs that fail without an answer or with a transient status are sent once more by the
// fetch helper itself; other methods never are.
export async function apiRequest<T = unknown>(path: string, options: ApiRequestOptions = {}): Promise<ApiResult<T>> {
  const base = String(useRuntimeConfig().public.API_BASE_URL ?? '')
  const token = withCookieBindings(() => useCookie<string | null | undefined>('authToken', { path: '/', readonly: true }).value)

  const headers: Record<string, string> = {}
  const fixed: Record<string, string> = {
    'Accept': 'application/json',
    'Content-Type': 'application/json',
  }
  // No credential at all rather than a malformed one while nobody is signed in.
  if (typeof token === 'string' && token !== '') fixed.Authorization = `Bearer ${token}`
  const fixedNames = new Set([...Object.keys(fixed), 'Authorization'].map(name => name.toLowerCase()))
  for (const [name, value] of Object.entries(options.headers ?? {})) {
    if (!fixedNames.has(name.toLowerCase())) headers[name] = value
  }
  Object.assign(headers, fixed)

  try {
    const data = await $fetch<T>(`${base}/${path}`, { ...options, headers } as Parameters<typeof $fetch>[1]) as T
    return { success: true, data }
  } catch (failure) {
    return { error: true, data: failure as ApiFailure }
  }
}
