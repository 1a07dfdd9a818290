import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { mountSuspended } from '@nuxt/test-utils/runtime'
import { PING_PROBE_TARGET, REMEMBERED_SERVER_KEY, SLOW_CONNECT_DELAY, useNotification, useVpn } from '~/composables/vpn'
import { STATE_KEY } from '~/utils/keys'
import { api } from '~/utils/api'
import { FakeShell } from './support/fakeShell'
import { useStandIn } from './support/standIn'

useStandIn()

async function inComponent<T>(use: () => T): Promise<T> {
  let result!: T
  await mountSuspended(defineComponent({ setup() { result = use(); return () => h('div') } }))
  return result
}

beforeEach(async () => {
  const token = await api.auth.signIn('MIRVAK-TEST-VALID')
  document.cookie = `authToken=${token}; Path=/`
  useState(STATE_KEY.VPN_STATUS).value = 'disconnected'
  useState(STATE_KEY.CURRENT_SERVER).value = null
  localStorage.clear()
  vi.spyOn(console, 'log').mockImplementation(() => {})
})
afterEach(() => {
  delete window.__MIRVAK_IPC__
  vi.useRealTimers()
})

describe('slow-connect notice', () => {
  it('shows after five seconds of connecting and hides when the status moves on', async () => {
    new FakeShell().install()
    const { isNotificationVisible } = await inComponent(useNotification)
    const status = useState(STATE_KEY.VPN_STATUS)
    vi.useFakeTimers()

    status.value = 'loading'
    await nextTick()
    vi.advanceTimersByTime(SLOW_CONNECT_DELAY - 1)
    expect(isNotificationVisible.value).toBe(false)
    vi.advanceTimersByTime(1)
    expect(isNotificationVisible.value).toBe(true)

    status.value = 'connected'
    await nextTick()
    expect(isNotificationVisible.value).toBe(false)

    status.value = 'loading'
    await nextTick()
    status.value = 'connected'
    await nextTick()
    vi.advanceTimersByTime(SLOW_CONNECT_DELAY)
    expect(isNotificationVisible.value).toBe(false)
  })

  it('disconnects on its button', async () => {
    const fake = new FakeShell().answer('disconnect_vpn', () => null).install()
    const { isNotificationVisible, close } = await inComponent(useNotification)
    await close()
    expect(fake.calls('disconnect_vpn')).toHaveLength(1)
    expect(useState(STATE_KEY.VPN_STATUS).value).toBe('disconnected')
    expect(isNotificationVisible.value).toBe(false)
  })
})

describe('current server at window start', () => {
  const remembered = { name: 'Нидерланды', country: 'ne', ip: '127.0.0.3', port: '8443' }

  it.each([
    ['the remembered location', remembered, true, 'Нидерланды'],
    ['the service\'s balanced location when none is remembered', null, true, 'Германия'],
    ['the auto-select entry built from the balanced location', { ...remembered, country: 'bal' }, true, 'Авто-Выбор (Германия)'],
    ['the balanced location when the network probe fails', remembered, false, 'Германия'],
  ])('is %s', async (_, stored, probeAnswers, name) => {
    if (stored) localStorage.setItem(REMEMBERED_SERVER_KEY, JSON.stringify(stored))
    const fake = new FakeShell().answer('get_ping', () => {
      if (!probeAnswers) throw { code: 'network', message: 'no route' }
      return '0'
    }).install()
    const { getCurrentServer, currentServer } = await inComponent(useVpn)
    await getCurrentServer()
    expect(currentServer.value?.name).toBe(name)
    expect(fake.calls('get_ping')).toEqual([{ cmd: 'get_ping', args: { target: PING_PROBE_TARGET } }])
  })
})
