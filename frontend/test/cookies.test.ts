import { afterEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { useTokens, useUserCookies, useV2rayKey } from '~/composables/cookies'

function rawCookies(): Record<string, string> {
  return Object.fromEntries(document.cookie.split(/;\s*/).filter(Boolean).map((pair) => {
    const at = pair.indexOf('=')
    return [pair.slice(0, at), pair.slice(at + 1)]
  }))
}

function clearCookies() {
  for (const name of Object.keys(rawCookies())) document.cookie = `${name}=; Path=/; Max-Age=-1`
}

afterEach(clearCookies)

describe('cookies', () => {
  it.each([
    ['a text, percent-encoded', 'firstName', 'Иван Петров', encodeURIComponent('Иван Петров')],
    ['a text that looks like a number stays a text', 'firstName', '007', '007'],
    ['a boolean as JSON', 'isPremium', true, 'true'],
    ['a handle with "@"', 'telegramUsername', '@mirvak_user', '%40mirvak_user'],
  ] as const)('writes %s', async (_, name, value, raw) => {
    const cookie = name === 'isPremium' ? useTokens().isPremium : useUserCookies()[name as 'firstName']
    ;(cookie as { value: unknown }).value = value
    await nextTick()
    expect(rawCookies()[name]).toBe(raw)
  })

  it.each([
    ['true', true],
    ['false', false],
    // A stored null is the same as no cookie.
    ['null', undefined],
    ['42', 42],
    ['%5B1%2C2%5D', [1, 2]],
    ['%7B%22a%22%3A1%7D', { a: 1 }],
    ['%22quoted%22', 'quoted'],
    ['2030-01-01T00%3A00%3A00.000Z', '2030-01-01T00:00:00.000Z'],
    ['plain', 'plain'],
    ['%7Bbroken', '{broken'],
    ['%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82', 'Привет'],
  ])('reads %s leniently', (raw, value) => {
    document.cookie = `expiresAt=${raw}; Path=/`
    expect(useTokens().expiresAt.value).toEqual(value)
  })

  it('reads a missing cookie as no value and deletes a cookie set to null', async () => {
    expect(useTokens().authToken.value).toBeUndefined()
    const key = useV2rayKey()
    key.value = 'c0ffee'
    await nextTick()
    expect(rawCookies().v2ray_key).toBe('c0ffee')
    key.value = null
    await nextTick()
    expect(rawCookies().v2ray_key).toBeUndefined()
  })
})
