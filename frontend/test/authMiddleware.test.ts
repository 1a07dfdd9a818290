import { describe, expect, it, vi } from 'vitest'
import { authRedirect } from '~/middleware/auth-middleware.global'

describe('auth-middleware', () => {
  const subscriber = { authToken: 'token', isPremium: true }
  const lapsed = { authToken: 'token', isPremium: false }
  const premiumWithoutToken = { authToken: undefined, isPremium: true }
  const emptyToken = { authToken: '', isPremium: true }
  const nobody = { authToken: undefined, isPremium: undefined }

  it.each([
    ['a subscriber opening "/" goes to the main screen', '/', subscriber, '/vpn'],
    ['a subscriber reaches a signed-in page', '/servers', subscriber, undefined],
    ['a lapsed user opening "/servers" goes to sign-in', '/servers', lapsed, '/'],
    ['a lapsed user stays on "/"', '/', lapsed, undefined],
    ['a lapsed user may see "/expired"', '/expired', lapsed, undefined],
    ['premium without a token is sent to sign-in', '/vpn', premiumWithoutToken, '/'],
    ['an empty token counts as none', '/settings', emptyToken, '/'],
    ['an empty token on "/" stays there', '/', emptyToken, undefined],
    ['nobody opens the loader', '/loader', nobody, undefined],
    ['nobody opens the loader with a trailing slash', '/loader/', nobody, undefined],
    ['nobody opens a message window', '/message', nobody, undefined],
    ['nobody opens help', '/help', nobody, '/'],
    ['a subscriber opens the loader', '/loader', subscriber, undefined],
    ['a subscriber opening "/expired" stays', '/expired', subscriber, undefined],
    ['"true" as text is not premium', '/vpn', { authToken: 'token', isPremium: 'true' }, '/'],
  ])('%s', (_, path, cookies, expected) => {
    expect(authRedirect(path, cookies)).toBe(expected)
  })
})

describe('auth-middleware in the router', () => {
  it('guards every navigation and leaves no cookie binding behind', async () => {
    const store = (globalThis as unknown as { cookieStore: EventTarget }).cookieStore
    const added = vi.spyOn(store, 'addEventListener')
    const removed = vi.spyOn(store, 'removeEventListener')
    await navigateTo('/loader')
    await navigateTo('/servers')
    expect(useRoute().path).toBe('/')
    await navigateTo('/message')
    expect(useRoute().path).toBe('/message')
    expect(added.mock.calls.length).toBeGreaterThan(0)
    expect(removed).toHaveBeenCalledTimes(added.mock.calls.length)
  })
})
