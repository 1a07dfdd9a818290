import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { useAuth } from '~/composables/auth'
import { clearCookies, useStandIn } from './support/standIn'

const service = useStandIn()

function cookie(name: string): string | undefined {
  const pair = document.cookie.split(/;\s*/).find(p => p.startsWith(`${name}=`))
  return pair === undefined ? undefined : decodeURIComponent(pair.slice(name.length + 1))
}

beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  clearCookies()
  await navigateTo('/loader')
})
afterEach(clearCookies)

describe('useAuth.authUser', () => {
  it('stores nothing when the service refuses the key', async () => {
    await expect(useAuth().authUser('NOT-A-KEY')).resolves.toEqual({ isPremium: false, isAuth: false })
    await nextTick()
    expect(document.cookie).toBe('')
    expect(service.current.hits('sub')).toBe(0)
  })

  it('signs in a subscription without end', async () => {
    document.cookie = 'expiresAt=2000-01-01; Path=/'
    await expect(useAuth().authUser('MIRVAK-TEST-VALID')).resolves.toEqual({ isPremium: true, isAuth: true })
    await nextTick()
    expect(cookie('authToken')).toMatch(/^[0-9a-f]{48}$/)
    expect(cookie('isPremium')).toBe('true')
    expect(cookie('expiresAt')).toBeUndefined()
    expect(cookie('v2ray_key')).toMatch(/^[0-9a-f-]{36}$/)
    // The token was in the browser before the subscription check went out.
    expect(service.current.requests.find(r => r.path === 'sub')!.headers.authorization).toBe(`Bearer ${cookie('authToken')}`)
  })

  it('keeps the end of a dated subscription', async () => {
    await expect(useAuth().authUser('MIRVAK-TEST-DATED')).resolves.toEqual({ isPremium: true, isAuth: true })
    await nextTick()
    expect(new Date(cookie('expiresAt')!).getTime()).toBeGreaterThan(Date.now())
  })

  it('sends an ended subscription to "/expired"', async () => {
    await expect(useAuth().authUser('MIRVAK-TEST-EXPIRED')).resolves.toEqual({ isPremium: false, isAuth: true })
    await nextTick()
    expect(useRoute().path).toBe('/expired')
    expect(cookie('isPremium')).toBe('false')
    expect(cookie('authToken')).toBeDefined()
  })

  it('counts a failed subscription request as not premium', async () => {
    await expect(useAuth().authUser('MIRVAK-TEST-NOSUB')).resolves.toEqual({ isPremium: false, isAuth: true })
    await nextTick()
    expect(cookie('isPremium')).toBe('false')
    expect(useRoute().path).toBe('/loader')
  })
})

describe('useAuth.getSub', () => {
  it.each([
    ['an unparsable end', 'not a date', false],
    ['an end in the past', '2001-01-01T00:00:00Z', false],
    ['an end in the future', '2999-01-01T00:00:00Z', true],
  ])('treats %s', async (_, end, valid) => {
    const { getSub } = useAuth()
    const fetchSpy = vi.spyOn(globalThis, '$fetch' as never)
    ;(fetchSpy as unknown as { mockResolvedValueOnce(v: unknown): void }).mockResolvedValueOnce({ expiresAt: end })
    await expect(getSub()).resolves.toBe(valid)
    expect(useRoute().path).toBe(valid ? '/loader' : '/expired')
  })
})

describe('useAuth.logout', () => {
  it('ends the sign-in but keeps the subscription end and the user id', async () => {
    await useAuth().authUser('MIRVAK-TEST-DATED')
    document.cookie = 'firstName=%D0%A2; Path=/'
    document.cookie = 'telegramUsername=%40t; Path=/'
    await nextTick()
    const expiresAt = cookie('expiresAt')
    const v2rayKey = cookie('v2ray_key')
    const disconnect = vi.fn(() => new Promise<void>(() => {}))

    await useAuth().logout(disconnect)

    expect(disconnect).toHaveBeenCalledTimes(1)
    for (const gone of ['authToken', 'firstName', 'telegramUsername']) expect(cookie(gone)).toBeUndefined()
    expect(cookie('isPremium')).toBe('false')
    expect(cookie('expiresAt')).toBe(expiresAt)
    expect(cookie('v2ray_key')).toBe(v2rayKey)
    expect(useRoute().path).toBe('/')
  })
})
