// The stand-in itself: the later pages and the end-to-end runs rely on these answers.
import { describe, expect, it } from 'vitest'
import { parseFailures } from '../../tools/service-stand-in/server.mjs'
import { useStandIn } from './support/standIn'

const service = useStandIn()

async function call(path: string, init: { method?: string, token?: string, device?: string, body?: unknown } = {}) {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' }
  if (init.token) headers.Authorization = `Bearer ${init.token}`
  if (init.device) headers['MIRVAK-UNIQUE-ID'] = init.device
  const response = await fetch(`${service.current.url}/${path}`, {
    method: init.method ?? 'GET',
    headers,
    body: init.body === undefined ? undefined : JSON.stringify(init.body),
  })
  return { status: response.status, body: await response.json() as Record<string, unknown> }
}

async function token(key: string): Promise<string> {
  const { body } = await call('auth/key-sign-in', { method: 'POST', body: { key } })
  return body.access_token as string
}

describe('service stand-in', () => {
  it('ties a key to the first device and refuses a second one', async () => {
    const t = await token('MIRVAK-TEST-DATED')
    expect((await call('user/me', { token: t, device: 'a'.repeat(64) })).status).toBe(200)
    expect((await call('user/me', { token: t, device: 'a'.repeat(64) })).status).toBe(200)
    expect((await call('user/me', { token: t, device: 'b'.repeat(64) })).status).toBe(403)
    const other = await token('MIRVAK-TEST-OTHER-DEVICE')
    expect((await call('user/me', { token: other, device: 'a'.repeat(64) })).status).toBe(403)
  })

  it.each([
    ['an unknown key', () => call('auth/key-sign-in', { method: 'POST', body: { key: 'nope' } }), 401],
    ['no token', () => call('locations'), 401],
    ['a forged token', () => call('sub', { token: 'forged' }), 401],
    ['no device id', async () => call('user/me', { token: await token('MIRVAK-TEST-VALID') }), 400],
    ['no subscription', async () => call('sub', { token: await token('MIRVAK-TEST-NOSUB') }), 404],
    ['an unknown route', async () => call('nothing', { token: await token('MIRVAK-TEST-VALID') }), 404],
  ])('refuses %s', async (_, request, status) => {
    expect((await request()).status).toBe(status)
  })

  it('answers the reads the pages make', async () => {
    const t = await token('MIRVAK-TEST-VALID')
    const locations = (await call('locations', { token: t })).body.locations as { ip: string }[]
    expect(locations.length).toBeGreaterThan(0)
    expect(locations.every(l => l.ip.startsWith('127.'))).toBe(true)
    expect((await call('locations/auto', { token: t })).body.location).toEqual(locations[0])
    expect((await call('preset/mirvak-whitelist', { token: t })).body).toMatchObject({ preset: { whitelist: expect.arrayContaining(['youtube.com']) } })
    expect((await call('vpn/users/current', { token: t })).body).toMatchObject({ proxies: { vless: { id: expect.stringMatching(/^[0-9a-f-]{36}$/) } } })
  })

  it('fails a route as told over HTTP, a limited number of times', async () => {
    const t = await token('MIRVAK-TEST-VALID')
    const told = await fetch(`${service.current.url}/__stand-in/fail`, {
      method: 'POST',
      body: JSON.stringify({ path: '/sub', status: 502, times: 1 }),
    })
    expect(told.status).toBe(200)
    expect((await call('sub', { token: t })).status).toBe(502)
    expect((await call('sub', { token: t })).status).toBe(200)
  })

  it.each([
    ['locations=500', [{ path: 'locations', status: 500, times: Infinity }]],
    ['/sub=503:2, locations/auto=404', [{ path: 'sub', status: 503, times: 2 }, { path: 'locations/auto', status: 404, times: Infinity }]],
    ['', []],
  ])('reads the failure switch "%s"', (text, failures) => {
    expect(parseFailures(text)).toEqual(failures)
  })

  it('rejects a malformed failure switch', () => {
    expect(() => parseFailures('locations=5xx')).toThrow(/route=status/)
  })
})
