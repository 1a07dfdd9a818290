import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mountSuspended } from '@nuxt/test-utils/runtime'
import { REMEMBERED_SERVER_KEY, rememberServer, rememberedServer } from '~/composables/location'
import { useVpn } from '~/composables/vpn'
import { STATE_KEY } from '~/utils/keys'
import type { Location } from '~/utils/api/types'
import { setLegacyKeyStore } from '~/utils/seal'
import { api } from '~/utils/api'
import { FAKE_SEALED_PREFIX, FakeShell } from './support/fakeShell'
import { legacyKey, legacySeal, memoryKeyStore } from './support/sealKeys'
import { useStandIn } from './support/standIn'

const standIn = useStandIn()

const PASSWORD = 'stand-in-hysteria-password'
const OBFS = 'stand-in-obfs-password'
const HYSTERIA: Location = {
  name: 'Финляндия', country: 'fin', ip: '127.0.0.4', address: '127.0.0.4', port: '8443',
  protocol: 'hysteria2', password: PASSWORD, obfs_password: OBFS,
}
const NO_PROTECTION = { code: 'platform', message: 'Platform: the Secret Service is not available: no bus' }

function stored(): Record<string, unknown> | null {
  const text = localStorage.getItem(REMEMBERED_SERVER_KEY)
  return text === null ? null : JSON.parse(text)
}

// Every value the page keeps in local storage, to look for a secret in.
function everythingStored(): string {
  return JSON.stringify(Object.entries(localStorage))
}

function withoutProtection(fake: FakeShell): FakeShell {
  return fake
    .answer('seal_secret', () => { throw NO_PROTECTION })
    .answer('unseal_secret', () => { throw NO_PROTECTION })
}

let keys: ReturnType<typeof memoryKeyStore>

beforeEach(() => {
  localStorage.clear()
  keys = memoryKeyStore()
  setLegacyKeyStore(keys)
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  delete window.__MIRVAK_IPC__
  vi.restoreAllMocks()
})

describe('remembered credentials', () => {
  it('are sealed by the system under their own names and open again', async () => {
    const fake = new FakeShell().install()
    await rememberServer(HYSTERIA)
    expect(fake.calls('seal_secret').map(call => call.args)).toEqual([
      { name: 'vpnServer.password', secret: PASSWORD },
      { name: 'vpnServer.obfs_password', secret: OBFS },
    ])
    expect(everythingStored()).not.toContain('stand-in')
    expect(stored()).toEqual({
      ...HYSTERIA, password: `${FAKE_SEALED_PREFIX}vpnServer.password`, obfs_password: `${FAKE_SEALED_PREFIX}vpnServer.obfs_password`,
    })
    expect(await rememberedServer()).toEqual(HYSTERIA)
  })

  it('are not asked for when the location has none', async () => {
    const fake = new FakeShell().install()
    const plain = { name: 'Германия', country: 'de', ip: '127.0.0.2', port: '443' }
    await rememberServer(plain)
    expect(await rememberedServer()).toEqual(plain)
    expect(fake.calls('seal_secret')).toEqual([])
    expect(fake.calls('unseal_secret')).toEqual([])
  })

  it('of the location before are dropped from the system when one without them is chosen', async () => {
    const fake = new FakeShell().install()
    await rememberServer(HYSTERIA)
    const plain = { name: 'Германия', country: 'de', ip: '127.0.0.2', port: '443' }
    await rememberServer(plain)
    expect(fake.calls('forget_secret').map(call => call.args)).toEqual([
      { name: 'vpnServer.password' }, { name: 'vpnServer.obfs_password' },
    ])
    expect(fake.keyring).toEqual(new Map())
    expect(stored()).toEqual(plain)

    // The system cannot drop them now: the location is remembered all the same.
    await rememberServer(HYSTERIA)
    withoutProtection(fake).answer('forget_secret', () => { throw NO_PROTECTION })
    await rememberServer(plain)
    expect(stored()).toEqual(plain)
    expect(await rememberedServer()).toEqual(plain)
  })

  it('leave no location remembered when the system cannot seal them', async () => {
    const fake = new FakeShell().install()
    await rememberServer({ ...HYSTERIA, name: 'Нидерланды' })
    withoutProtection(fake)
    await rememberServer(HYSTERIA)
    expect(stored()).toBeNull()
    expect(everythingStored()).not.toContain('stand-in')
  })

  it('that no longer open give no location rather than one without them', async () => {
    const fake = new FakeShell().install()
    await rememberServer(HYSTERIA)
    const before = everythingStored()
    fake.keyring.delete('vpnServer.obfs_password')
    expect(await rememberedServer()).toBeNull()
    // Kept as they are: the system's store may be back at the next start.
    expect(everythingStored()).toBe(before)
  })
})

describe('credentials of the older sealed form', () => {
  async function seedLegacy(record: Location) {
    keys.key = await legacyKey()
    const legacy = {
      ...record,
      password: await legacySeal(keys.key, record.password!),
      obfs_password: await legacySeal(keys.key, record.obfs_password!),
    }
    localStorage.setItem(REMEMBERED_SERVER_KEY, JSON.stringify(legacy))
  }

  it('are opened once, sealed again by the system, and their key is deleted', async () => {
    const fake = new FakeShell().install()
    await seedLegacy(HYSTERIA)
    expect(await rememberedServer()).toEqual(HYSTERIA)
    expect(stored()).toMatchObject({
      password: `${FAKE_SEALED_PREFIX}vpnServer.password`, obfs_password: `${FAKE_SEALED_PREFIX}vpnServer.obfs_password`,
    })
    expect(fake.keyring).toEqual(new Map([['vpnServer.password', PASSWORD], ['vpnServer.obfs_password', OBFS]]))
    expect(keys.key).toBeUndefined()
    expect(keys.forgotten).toBe(1)

    // The next start needs the old key no more.
    expect(await rememberedServer()).toEqual(HYSTERIA)
  })

  it('are used this time but not kept when the system cannot seal them', async () => {
    withoutProtection(new FakeShell()).install()
    await seedLegacy(HYSTERIA)
    expect(await rememberedServer()).toEqual(HYSTERIA)
    expect(stored()).toBeNull()
    expect(everythingStored()).not.toContain('stand-in')
    expect(keys.key).toBeUndefined()
  })

  it('are left alone when their key is gone, as while another window moves them over', async () => {
    const fake = new FakeShell().install()
    await seedLegacy(HYSTERIA)
    const before = everythingStored()
    keys.key = undefined
    expect(await rememberedServer()).toBeNull()
    expect(everythingStored()).toBe(before)
    expect(fake.calls('seal_secret')).toEqual([])
  })

  it('lose their key also when no location is remembered', async () => {
    new FakeShell().install()
    keys.key = await legacyKey()
    expect(await rememberedServer()).toBeNull()
    expect(keys.key).toBeUndefined()
  })
})

describe('main screen without the system\'s protection', () => {
  beforeEach(async () => {
    const token = await api.auth.signIn('MIRVAK-TEST-VALID')
    document.cookie = `authToken=${token}; Path=/`
    useState(STATE_KEY.VPN_STATUS).value = 'disconnected'
    useState(STATE_KEY.CURRENT_SERVER).value = null
    // No balanced location to fall back on: the page has nothing to show but the choice.
    standIn.current.fail('locations/auto', 404)
  })
  it('asks for a server again after a restart', async () => {
    const fake = new FakeShell().answer('get_ping', () => '1').install()
    await rememberServer(HYSTERIA)
    // The next start finds the system's store gone.
    withoutProtection(fake)
    let vpn!: ReturnType<typeof useVpn>
    await mountSuspended(defineComponent({ setup() { vpn = useVpn(); return () => h('div') } }))
    await vpn.getCurrentServer()
    expect(vpn.currentServer.value).toBeNull()

    const VpnPage = (await import('~/pages/vpn.vue')).default
    const page = await mountSuspended(VpnPage, { route: '/vpn' })
    expect(page.find('.server').text()).toBe('Выберите сервер')
    page.unmount()
  })
})
