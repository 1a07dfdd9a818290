import { afterEach, describe, expect, it, vi } from 'vitest'
import { api } from '~/utils/api'
import { apiRequest, isApiSuccess } from '~/utils/api/request'
import { FakeShell } from './support/fakeShell'
import { clearCookies, useStandIn } from './support/standIn'

const service = useStandIn()

async function signIn(): Promise<string> {
  const result = await apiRequest<{ access_token: string }>('auth/key-sign-in', { method: 'POST', body: { key: 'MIRVAK-TEST-VALID' } })
  if (!isApiSuccess(result)) throw new Error('stand-in refused the test key')
  document.cookie = `authToken=${result.data.access_token}; Path=/`
  service.current.reset()
  return result.data.access_token
}

afterEach(() => {
  clearCookies()
  delete window.__MIRVAK_IPC__
})

describe('apiRequest', () => {
  it('sends the fixed headers over given ones and parses the reply', async () => {
    const token = await signIn()
    const result = await apiRequest('sub', { headers: { 'authorization': 'Bearer forged', 'X-Extra': '1', 'accept': 'text/plain' } })
    expect(result).toEqual({ success: true, data: { expiresAt: null } })
    expect(service.current.requests[0]!.headers).toMatchObject({
      'accept': 'application/json',
      'content-type': 'application/json',
      'authorization': `Bearer ${token}`,
    })
  })

  it.each([
    ['GET', 503, 2],
    ['GET', 500, 2],
    ['GET', 404, 1],
    ['POST', 503, 1],
  ] as const)('a %s answered %i reaches the service %i time(s)', async (method, status, times) => {
    const path = method === 'GET' ? 'locations' : 'auth/key-sign-in'
    service.current.fail(path, status)
    const result = await apiRequest(path, { method, body: method === 'POST' ? { key: 'x' } : undefined })
    expect(result).toMatchObject({ error: true, data: { statusCode: status } })
    expect(service.current.hits(path)).toBe(times)
  })

  it('a GET that fails once with 503 succeeds on its repeat', async () => {
    await signIn()
    service.current.fail('locations', 503, 1)
    const result = await apiRequest<{ locations: unknown[] }>('locations')
    expect(isApiSuccess(result) && result.data.locations.length).toBeGreaterThan(0)
    expect(service.current.hits('locations')).toBe(2)
  })

  it('leaves no cookie binding behind', async () => {
    await signIn()
    // A live binding follows the browser's cookie changes until its scope ends.
    const store = (globalThis as unknown as { cookieStore: EventTarget }).cookieStore
    const added = vi.spyOn(store, 'addEventListener')
    const removed = vi.spyOn(store, 'removeEventListener')
    for (let i = 0; i < 3; i++) await apiRequest('sub')
    await api.user.key()
    expect(added.mock.calls.length).toBeGreaterThanOrEqual(4)
    expect(removed).toHaveBeenCalledTimes(added.mock.calls.length)
  })

  it('gives a failure without a status when nothing answers', async () => {
    const config = useRuntimeConfig().public
    const live = config.API_BASE_URL
    const closed = service.current.url.replace(/:\d+$/, ':1')
    config.API_BASE_URL = closed
    try {
      const result = await apiRequest('sub')
      expect('error' in result && result.error).toBe(true)
      expect(result.data).not.toHaveProperty('statusCode', expect.any(Number))
    } finally {
      config.API_BASE_URL = live
    }
  })
})

describe('api modules', () => {
  it('gives an empty server list after one console error ending in the status', async () => {
    await signIn()
    service.current.fail('locations', 500)
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    await expect(api.server.list()).resolves.toEqual([])
    expect(service.current.hits('locations')).toBe(2)
    expect(error).toHaveBeenCalledTimes(1)
    expect(error.mock.calls[0]![0]).toBe('[api.server.list] Ошибка запроса /locations: 500')
  })

  it.each([
    ['api.server.balanced', () => api.server.balanced(), null, '[api.server.balanced] Ошибка запроса /locations/auto: network error'],
    ['api.user.whitelistPreset', () => api.user.whitelistPreset(), [], '[api.user.whitelistPreset] Ошибка запроса /preset/mirvak-whitelist: network error'],
  ] as const)('%s without an answer logs "network error"', async (_, call, empty, text) => {
    const config = useRuntimeConfig().public
    const live = config.API_BASE_URL
    config.API_BASE_URL = service.current.url.replace(/:\d+$/, ':1')
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    try {
      await expect(call()).resolves.toEqual(empty)
    } finally {
      config.API_BASE_URL = live
    }
    expect(error.mock.calls.map(c => c[0])).toEqual([text])
  })

  it('sends the device id with the profile request', async () => {
    await signIn()
    new FakeShell().answer('get_hwid', () => 'a'.repeat(64)).install()
    const result = await api.user.me()
    expect(result).toEqual({ success: true, data: { firstName: 'Тест', telegramUsername: 'mirvak_tester' } })
    expect(service.current.requests[0]!.headers['mirvak-unique-id']).toBe('a'.repeat(64))
  })

  it('returns the sign-in token, or null when the key is refused', async () => {
    await expect(api.auth.signIn('MIRVAK-TEST-VALID')).resolves.toMatch(/^[0-9a-f]{48}$/)
    await expect(api.auth.signIn('NOT-A-KEY')).resolves.toBeNull()
  })
})
