import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mountSuspended } from '@nuxt/test-utils/runtime'
import ServersPage from '~/pages/servers.vue'
import { isBadPing, pingCacheKey } from '~/composables/serverList'
import { STATE_KEY } from '~/utils/keys'
import { FakeShell } from './support/fakeShell'
import { setLegacyKeyStore } from '~/utils/seal'
import { memoryKeyStore } from './support/sealKeys'
import { clearCookies, signInAt, useStandIn } from './support/standIn'

const standIn = useStandIn()
const mounted: { unmount(): void }[] = []

const PINGS: Record<string, string> = { '127.0.0.2': '40', '127.0.0.3': '100', '127.0.0.4': '99', '127.0.0.5': '7' }

function shell() {
  return new FakeShell()
    .answer('get_hwid', () => 'a'.repeat(64))
    .answer('get_ping', ({ target }) => {
      const value = PINGS[String(target)]
      if (value === undefined) throw { code: 'network', message: 'Network: no answer' }
      return value
    })
    .answer('connect_vpn', () => null)
    .answer('disconnect_vpn', () => null)
    .install()
}

async function open() {
  const page = await mountSuspended(ServersPage, { route: '/servers' })
  mounted.push(page)
  return page
}

function rows(page: Awaited<ReturnType<typeof open>>) {
  return page.findAll('.row').map(row => [row.find('.name').text(), row.find('.ping').text()])
}

beforeEach(async () => {
  clearCookies()
  localStorage.clear()
  setLegacyKeyStore(memoryKeyStore())
  await signInAt(standIn.current, 'MIRVAK-TEST-VALID')
  useState(STATE_KEY.SERVERS_LIST).value = []
  useState(STATE_KEY.SERVERS_LOADING).value = true
  useState(STATE_KEY.SERVERS_SEARCH).value = ''
  useState(STATE_KEY.VPN_STATUS).value = 'disconnected'
  useState(STATE_KEY.CURRENT_SERVER).value = null
  clearNuxtData('server-list')
  useRuntimeConfig().public.HAS_BALANCED_SERVER = false
})
afterEach(() => {
  for (const page of mounted.splice(0)) page.unmount()
  delete window.__MIRVAK_IPC__
})

describe('server list', () => {
  it('shows the spinner, then the sorted list with every ping measured', async () => {
    const fake = shell()
    standIn.current.fail('locations', 500, 2)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const page = await open()
    expect(page.find('.loading').text()).toBe('Загрузка серверов...')
    mounted.pop()!.unmount()

    const again = await open()
    await vi.waitFor(() => expect(rows(again)).toEqual([
      ['Германия', '40мс'], ['Нидерланды', '100мс'], ['США', '7мс'], ['Финляндия', '99мс'],
    ]))
    expect(again.find('.loading').exists()).toBe(false)
    expect(again.findAll('.ping.bad').map(ping => ping.text())).toEqual(['100мс'])
    expect(localStorage.getItem('ping_Нидерланды')).toBe('100')
    expect(fake.calls('get_ping').map(call => call.args.target).sort()).toEqual(['127.0.0.2', '127.0.0.3', '127.0.0.4', '127.0.0.5'])
  })

  it('puts the auto-select entry first when the setting asks for it, and keeps it in every search', async () => {
    useRuntimeConfig().public.HAS_BALANCED_SERVER = true
    shell()
    const page = await open()
    await vi.waitFor(() => expect(rows(page)[0]).toEqual(['Авто-Выбор (Германия)', '40мс']))
    await page.find('input').setValue('NOTHING')
    expect(rows(page).map(([name]) => name)).toEqual(['Авто-Выбор (Германия)'])
    await page.find('input').setValue('FIN')
    expect(rows(page).map(([name]) => name)).toEqual(['Авто-Выбор (Германия)', 'Финляндия'])
  })

  it('keeps the service order without the balanced location', async () => {
    standIn.current.fail('locations/auto', 404)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    shell()
    const page = await open()
    await vi.waitFor(() => expect(rows(page).map(([name]) => name)).toEqual(['Германия', 'Нидерланды', 'Финляндия', 'США']))
  })

  it('sends no echo while connected and shows the cached pings', async () => {
    const fake = shell()
    useState(STATE_KEY.VPN_STATUS).value = 'connected'
    localStorage.setItem(pingCacheKey('США'), '55')
    const page = await open()
    await vi.waitFor(() => expect(rows(page)).toEqual([
      ['Германия', 'мс'], ['Нидерланды', 'мс'], ['США', '55мс'], ['Финляндия', 'мс'],
    ]))
    expect(fake.calls('get_ping')).toEqual([])
  })

  it('marks and remembers the chosen location without connecting while disconnected', async () => {
    const fake = shell()
    const page = await open()
    await vi.waitFor(() => expect(page.findAll('.row')).toHaveLength(4))
    await page.findAll('.row')[3]!.trigger('click')
    await vi.waitFor(() => expect(page.find('.row.current .name').text()).toBe('Финляндия'))
    await vi.waitFor(() => expect(JSON.parse(localStorage.getItem('vpnServer') ?? '{}').name).toBe('Финляндия'))
    expect(fake.calls('connect_vpn')).toEqual([])
    expect(useRoute().path).toBe('/servers')
  })

  it.each([
    ['99', false], ['100', true], ['250', true], ['', false], ['n/a', false],
  ])('reads a ping of %j as bad: %s', (ping, bad) => {
    expect(isBadPing(ping)).toBe(bad)
  })

  it('caches under the name with blanks made underscores', () => {
    expect(pingCacheKey('Новая  Зеландия')).toBe('ping_Новая__Зеландия')
  })
})
