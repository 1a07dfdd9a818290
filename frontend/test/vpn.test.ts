import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { mountSuspended } from '@nuxt/test-utils/runtime'
import {
  DISCONNECT_PING_DELAY, PING_PROBE_TARGET, maskSecret, useModeReconnect, useVpn, type VpnStatus,
} from '~/composables/vpn'
import { REMEMBERED_SERVER_KEY, rememberedServer } from '~/composables/location'
import { SLOW_CONNECT_DELAY, useNotification } from '~/composables/notification'
import { ENTRY_TYPE, STATE_KEY, type ListEntry } from '~/utils/keys'
import type { Location } from '~/utils/api/types'
import { setLegacyKeyStore } from '~/utils/seal'
import { CONNECTED_PHRASES, nextPhrase } from '~/utils/phrases'
import { api } from '~/utils/api'
import { FakeShell } from './support/fakeShell'
import { useStandIn } from './support/standIn'
import { memoryKeyStore } from './support/sealKeys'

const standIn = useStandIn()


// Each test's components go with it, and their watchers on the window's state too.
const mounted: { unmount(): void }[] = []

async function inComponent<T>(use: () => T): Promise<T> {
  let result!: T
  mounted.push(await mountSuspended(defineComponent({ setup() { result = use(); return () => h('div') } })))
  return result
}

beforeEach(async () => {
  const token = await api.auth.signIn('MIRVAK-TEST-VALID')
  document.cookie = `authToken=${token}; Path=/`
  useState(STATE_KEY.VPN_STATUS).value = 'disconnected'
  useState(STATE_KEY.CURRENT_SERVER).value = null
  // The mode is read from storage when a window first asks for it.
  clearNuxtState(STATE_KEY.VPN_MODE)
  useState(STATE_KEY.STORE).value = { whitelist: [], blacklist: [] }
  document.cookie = 'v2ray_key=; Path=/; Max-Age=-1'
  localStorage.clear()
  setLegacyKeyStore(memoryKeyStore())
  vi.spyOn(console, 'log').mockImplementation(() => {})
})
afterEach(() => {
  for (const component of mounted.splice(0)) component.unmount()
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

const HYSTERIA: Location = {
  name: 'Финляндия', country: 'fin', ip: '127.0.0.4', address: '127.0.0.4', port: '8443',
  protocol: 'hysteria2', password: 'stand-in-hysteria-password', obfs_password: 'stand-in-obfs-password',
}
const PLAIN: Location = { name: 'Германия', country: 'de', ip: '127.0.0.2', port: '443' }

const LIST: ListEntry[] = [
  { name: 'youtube.com', logo: '', type: ENTRY_TYPE.DOMAIN },
  { name: 'game.exe', logo: '', type: ENTRY_TYPE.PROGRAM },
  { name: '10.0.0.1', logo: '', type: ENTRY_TYPE.IP_ADDRESS },
  { name: 'what', logo: '', type: ENTRY_TYPE.UNKNOWN },
]

function vpnShell() {
  return new FakeShell()
    .answer('get_ping', () => '23')
    .answer('connect_vpn', () => null)
    .answer('disconnect_vpn', () => null)
    .install()
}

async function connectWith(location: Location, setUp: () => void = () => {}) {
  const fake = vpnShell()
  setUp()
  const vpn = await inComponent(useVpn)
  vpn.currentServer.value = location
  await vpn.connect()
  return { fake, vpn }
}

describe('connect', () => {
  it.each([
    ['the whitelist when no mode is stored, with its domains and programs only', PLAIN, () => {
      useState(STATE_KEY.STORE).value = { whitelist: LIST, blacklist: [] }
    }, {
      vpnMode: 'whitelist', serverIp: '127.0.0.2', serverPort: '443', domains: ['youtube.com'], processes: ['game.exe'], smartMode: true,
    }],
    ['no list in the direct mode', PLAIN, () => {
      localStorage.setItem('vpn-mode', '1')
      useState(STATE_KEY.STORE).value = { whitelist: LIST, blacklist: LIST }
    }, {
      vpnMode: 'transparent', serverIp: '127.0.0.2', serverPort: '443', domains: [], processes: [], smartMode: true,
    }],
    ['the blacklist, smart mode off and the VLESS key', { ...PLAIN, address: '', protocol: 'vless' }, () => {
      localStorage.setItem('vpn-mode', '2')
      useState(STATE_KEY.STORE).value = { whitelist: LIST, blacklist: [LIST[1]!], 'smart-mode': false }
      document.cookie = 'v2ray_key=0f0e0d0c-0000-4000-8000-000000000000; Path=/'
    }, {
      vpnMode: 'blacklist', uuid: '0f0e0d0c-0000-4000-8000-000000000000', serverIp: '127.0.0.2', serverPort: '443',
      domains: [], processes: ['game.exe'], smartMode: false, protocol: 'vless',
    }],
    ['the address and the Hysteria2 credentials', HYSTERIA, () => {}, {
      vpnMode: 'whitelist', serverIp: '127.0.0.4', serverPort: '8443', domains: [], processes: [], smartMode: true,
      protocol: 'hysteria2', password: 'stand-in-hysteria-password', obfsPassword: 'stand-in-obfs-password',
    }],
  ])('sends %s', async (_, location, setUp, args) => {
    const { fake, vpn } = await connectWith(location, setUp)
    expect(fake.calls('get_ping')[0]!.args).toEqual({ target: location.ip })
    expect(fake.calls('connect_vpn').map(call => call.args)).toEqual([args])
    expect(vpn.status.value).toBe('connected')
    expect(vpn.ping.value).toBe('23')
    expect(localStorage.getItem('ping')).toBe('23')
  })

  it('logs the configuration with its secrets masked', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    await connectWith(HYSTERIA, () => { document.cookie = 'v2ray_key=0f0e0d0c-0000-4000-8000-000000000000; Path=/' })
    const logged = JSON.stringify(log.mock.calls)
    expect(logged).not.toContain('stand-in-hysteria-password')
    expect(logged).not.toContain('0f0e0d0c-0000-4000-8000-000000000000')
    expect(logged).toContain('stan…word')
  })

  it.each([
    ['', ''], ['12345678', '********'], ['123456789', '1234…6789'], [undefined, undefined],
  ])('masks %j as %j', (value, masked) => {
    expect(maskSecret(value)).toBe(masked)
  })

  it('answers "already connected" with one disconnect and one more connect', async () => {
    const fake = vpnShell()
    let refused = false
    fake.answer('connect_vpn', () => {
      if (!refused) { refused = true; throw { code: 'vpn', message: 'VPN: already connected' } }
      return null
    })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const vpn = await inComponent(useVpn)
    vpn.currentServer.value = PLAIN
    await vpn.connect()
    expect(fake.invocations.map(call => call.cmd).filter(cmd => cmd !== 'get_ping'))
      .toEqual(['connect_vpn', 'disconnect_vpn', 'connect_vpn'])
    expect(fake.calls('connect_vpn')[1]!.args).toEqual(fake.calls('connect_vpn')[0]!.args)
    expect(vpn.status.value).toBe('connected')
  })

  it.each([
    ['another refusal', { code: 'vpn', message: 'VPN: already connecting' }],
    ['a failed engine start', { code: 'vpn', message: 'VPN: TUN interface mirvak-tun did not appear after 3 attempts' }],
  ])('stays connecting after %s', async (_, error) => {
    const fake = vpnShell().answer('connect_vpn', () => { throw error })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const vpn = await inComponent(useVpn)
    vpn.currentServer.value = PLAIN
    await vpn.connect()
    expect(fake.calls('connect_vpn')).toHaveLength(1)
    expect(fake.calls('disconnect_vpn')).toHaveLength(0)
    expect(vpn.status.value).toBe('loading')
  })

  it('does nothing without a location, and stops before connecting when the ping fails', async () => {
    const fake = vpnShell().answer('get_ping', () => { throw { code: 'network', message: 'Network: timeout' } })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const vpn = await inComponent(useVpn)
    await vpn.connect()
    expect(fake.invocations).toEqual([])
    vpn.currentServer.value = PLAIN
    await vpn.connect()
    expect(fake.calls('get_ping')).toHaveLength(1)
    expect(fake.calls('connect_vpn')).toEqual([])
    expect(vpn.status.value).toBe('disconnected')
  })

  it('stays connecting without connecting when the subscription check fails', async () => {
    standIn.current.fail('sub', 404)
    const { fake, vpn } = await connectWith(PLAIN)
    expect(fake.calls('connect_vpn')).toEqual([])
    expect(vpn.status.value).toBe('loading')
  })
})

describe('disconnect, reload and the mode', () => {
  it('probes the network 3000 ms after a disconnect', async () => {
    const fake = vpnShell().answer('get_ping', () => '7')
    const vpn = await inComponent(useVpn)
    vpn.status.value = 'connected'
    vi.useFakeTimers()
    await vpn.disconnect()
    expect(vpn.status.value).toBe('disconnected')
    vi.advanceTimersByTime(DISCONNECT_PING_DELAY - 1)
    expect(fake.calls('get_ping')).toEqual([])
    vi.advanceTimersByTime(1)
    vi.useRealTimers()
    await vi.waitFor(() => expect(vpn.ping.value).toBe('7'))
    expect(fake.calls('get_ping')[0]!.args).toEqual({ target: PING_PROBE_TARGET })
  })

  it('keeps the status when the disconnect is refused', async () => {
    vpnShell().answer('disconnect_vpn', () => { throw { code: 'vpn', message: 'VPN: currently disconnecting' } })
    const vpn = await inComponent(useVpn)
    vpn.status.value = 'connected'
    await expect(vpn.disconnect()).rejects.toEqual({ code: 'vpn', message: 'VPN: currently disconnecting' })
    expect(vpn.status.value).toBe('connected')
  })

  it.each([
    ['disconnected: only remembers it', 'disconnected', [], 'disconnected'],
    ['connected: reconnects to it', 'connected', ['disconnect_vpn', 'connect_vpn'], 'connected'],
    ['connecting: reconnects to it', 'loading', ['disconnect_vpn', 'connect_vpn'], 'connected'],
  ])('choosing a location while %s', async (_, before, commandsSent, after) => {
    const fake = vpnShell()
    const vpn = await inComponent(useVpn)
    vpn.status.value = before as VpnStatus
    await vpn.selectServer(HYSTERIA)
    expect(vpn.currentServer.value).toEqual(HYSTERIA)
    expect(fake.invocations.map(call => call.cmd).filter(cmd => !['get_ping', 'seal_secret'].includes(cmd))).toEqual(commandsSent)
    expect(vpn.status.value).toBe(after)
    expect((await rememberedServer())).toEqual(HYSTERIA)
  })

  it('stores a new mode and reconnects with it only while connected', async () => {
    const fake = vpnShell()
    const vpn = await inComponent(() => { const vpn = useVpn(); useModeReconnect(vpn); return vpn })
    vpn.mode.value = 2
    await nextTick()
    expect(localStorage.getItem('vpn-mode')).toBe('2')
    expect(fake.calls('connect_vpn')).toEqual([])

    vpn.currentServer.value = PLAIN
    vpn.status.value = 'connected'
    vpn.mode.value = 1
    await vi.waitFor(() => expect(fake.calls('connect_vpn')).toHaveLength(1))
    expect(fake.calls('disconnect_vpn')).toHaveLength(1)
    expect(fake.calls('connect_vpn')[0]!.args.vpnMode).toBe('transparent')
  })

  it('connects every part of the window with the mode chosen last', async () => {
    const fake = vpnShell()
    const servers = await inComponent(useVpn)
    const main = await inComponent(useVpn)
    main.mode.value = 2
    main.status.value = 'connected'
    await servers.selectServer(PLAIN)
    expect(fake.calls('connect_vpn').map(call => call.args.vpnMode)).toEqual(['blacklist'])
  })

  it.each([['7'], ['-1'], ['x']])('reads a stored mode of %j as the first', async (stored) => {
    localStorage.setItem('vpn-mode', stored)
    vpnShell()
    expect((await inComponent(useVpn)).mode.value).toBe(0)
  })
})

describe('marquee phrases', () => {
  it('never draws the phrase shown last', () => {
    const draws = [0, 0, 0.5, 0.5, 0.99]
    const random = () => draws.shift() ?? 0.3
    expect(nextPhrase(CONNECTED_PHRASES, CONNECTED_PHRASES[0])).not.toBe(CONNECTED_PHRASES[0])
    expect(nextPhrase(CONNECTED_PHRASES, CONNECTED_PHRASES[0], random)).toBe(CONNECTED_PHRASES[10])
    expect(nextPhrase(['only'], 'only')).toBe('only')
  })
})

describe('main screen', () => {
  it('connects from the circle button and shows what it is connected to', async () => {
    const fake = vpnShell()
    useState(STATE_KEY.CURRENT_SERVER).value = PLAIN
    const VpnPage = (await import('~/pages/vpn.vue')).default
    const page = await mountSuspended(VpnPage, { route: '/vpn' })
    expect(page.findAll('.toggle-buttons button, [class*=toggle] button').map(b => b.text()).slice(0, 3))
      .toEqual(['Вайтлист', 'Напрямую', 'Блэклист'])
    expect(page.find('h1').text()).toBe('VPN не включен')
    expect(page.find('.server').text()).toBe('Германия')
    await vi.waitFor(() => expect(page.find('.ping .value').text()).toBe('23'))
    await page.find('.power').trigger('click')
    await vi.waitFor(() => expect(page.find('h1').text()).toBe('VPN включен'))
    expect(fake.calls('connect_vpn')).toHaveLength(1)
    await page.find('.power').trigger('click')
    await vi.waitFor(() => expect(page.find('h1').text()).toBe('VPN не включен'))
    expect(fake.calls('disconnect_vpn')).toHaveLength(1)
  })

  it('shows "Выберите сервер" with the "ru" flag when there is no location', async () => {
    vpnShell()
    const VpnPage = (await import('~/pages/vpn.vue')).default
    const page = await mountSuspended(VpnPage, { route: '/vpn' })
    expect(page.find('.server').text()).toBe('Выберите сервер')
    expect(page.find('.server img').attributes('src')).toBe('/img/countries/ru.png')
  })
})
