import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mountSuspended } from '@nuxt/test-utils/runtime'
import SignInPage from '~/pages/index.vue'
import ExpiredPage from '~/pages/expired.vue'
import UserInfo from '~/components/UserInfo.vue'
import { FakeShell, flushPromises } from './support/fakeShell'
import { clearCookies, signInAt, useStandIn } from './support/standIn'

const standIn = useStandIn()
const mounted: { unmount(): void }[] = []

// Every mount is undone after its test, so that a later test's state resets reach no old page.
async function mount(...args: Parameters<typeof mountSuspended>) {
  const wrapper = await mountSuspended(...args)
  mounted.push(wrapper)
  return wrapper
}
const DEVICE = 'a'.repeat(64)

function shell() {
  return new FakeShell()
    .answer('get_hwid', () => DEVICE)
    .answer('disconnect_vpn', () => null)
    .answer('generate_windows_error', () => null)
    .answer('get_ping', () => '12')
    .install()
}

function cookie(name: string): string | undefined {
  const pair = document.cookie.split(/;\s*/).find(item => item.startsWith(`${name}=`))
  return pair === undefined ? undefined : decodeURIComponent(pair.slice(name.length + 1))
}

async function signInWith(key: string) {
  const page = await mount(SignInPage, { route: '/' })
  await page.find('button.primary').trigger('click')
  await vi.waitFor(() => expect(page.find('form').exists()).toBe(true))
  await page.find('input').setValue(key)
  await page.find('form').trigger('submit')
  return page
}

async function arrivesAt(path: string) {
  await vi.waitFor(() => expect(useRoute().path).toBe(path))
}

function signedInAs(key: string) {
  return signInAt(standIn.current, key)
}

beforeEach(async () => {
  clearCookies()
  useState('user-data').value = undefined
  clearNuxtData('profile')
  await navigateTo('/')
})
afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount()
  delete window.__MIRVAK_IPC__
  clearCookies()
})

describe('sign-in page', () => {
  it('starts at step 1 and shows the key form after "Войти"', async () => {
    shell()
    const page = await mount(SignInPage, { route: '/' })
    expect(page.find('h1').text()).toBe('Привет, я VPNот Mirvak')
    expect(page.findAll('button').map(button => button.text())).toEqual(['Войти', 'Приобрести'])
    await page.find('button.primary').trigger('click')
    await vi.waitFor(() => expect(page.find('input').attributes('placeholder')).toBe('Ключ авторизации'))
    expect(page.find('h1').text()).toBe('Готовы?Так полетели!')
    expect(page.find('.message').text()).toBe('')
  })

  it('signs a subscriber in and goes to the main screen', async () => {
    shell()
    await signInWith('MIRVAK-TEST-VALID')
    await arrivesAt('/vpn')
    expect(cookie('isPremium')).toBe('true')
    expect(cookie('authToken')).toMatch(/^[0-9a-f]{48}$/)
    expect(cookie('v2ray_key')).toMatch(/^[0-9a-f-]{36}$/)
  })

  it.each([
    ['an unknown key', 'NOT-A-KEY', 'Такого ключа не существует.'],
    ['an empty key', '', 'Такого ключа не существует.'],
    ['a key without a subscription', 'MIRVAK-TEST-NOSUB', 'На аккаунте отстутствует подписка, пожалуйста приобретите ее в боте.'],
  ])('shows the reason under the input for %s', async (_, key, text) => {
    shell()
    const page = await signInWith(key)
    await vi.waitFor(() => expect(page.find('.message').text()).toBe(text))
    expect(useRoute().path).toBe('/')
  })

  it('keeps the last message until a submission changes it', async () => {
    shell()
    const page = await signInWith('NOT-A-KEY')
    await vi.waitFor(() => expect(page.find('.message').text()).toBe('Такого ключа не существует.'))
    await page.find('input').setValue('MIRVAK-TEST-NOSUB')
    expect(page.find('.message').text()).toBe('Такого ключа не существует.')
    await page.find('form').trigger('submit')
    await vi.waitFor(() => expect(page.find('.message').text()).toMatch(/^На аккаунте/))
  })

  it('sends a signed-in user with an ended subscription to "/expired"', async () => {
    shell()
    await signInWith('MIRVAK-TEST-EXPIRED')
    await arrivesAt('/expired')
    expect(cookie('isPremium')).toBe('false')
  })
})

describe('UserInfo', () => {
  it('shows the cookie names at once, then the profile, and stores it', async () => {
    shell()
    await signedInAs('MIRVAK-TEST-DATED')
    document.cookie = `firstName=${encodeURIComponent('Старое')}; Path=/`
    document.cookie = 'telegramUsername=%40old; Path=/'
    const info = await mount(UserInfo)
    expect(info.find('.name').text()).toBe('Старое')
    await vi.waitFor(() => expect(info.find('.name').text()).toBe('Дата'))
    expect(info.find('.username').text()).toBe('@mirvak_dated')
    await vi.waitFor(() => expect(cookie('telegramUsername')).toBe('@mirvak_dated'))
    expect(cookie('firstName')).toBe('Дата')
    expect(standIn.current.requests.find(r => r.path === 'user/me')!.headers['mirvak-unique-id']).toBe(DEVICE)
  })

  it.each([
    ['a date', '2026-12-31T10:00:00.000Z', '31.12.2026subscription'],
    ['no date', undefined, 'LifeTimesubscription'],
  ])('shows the end for %s, as it was at set-up', async (_, end, text) => {
    shell()
    await signedInAs('MIRVAK-TEST-DATED')
    if (end) document.cookie = `expiresAt=${encodeURIComponent(end)}; Path=/`
    const info = await mount(UserInfo)
    expect(info.find('.subscription').text()).toBe(text)
    // The profile's subscription check rewrites the cookie; the block keeps its text.
    await vi.waitFor(() => expect(cookie('firstName')).toBe('Дата'))
    await vi.waitFor(() => expect(cookie('expiresAt')).not.toBe(end))
    expect(info.find('.subscription').text()).toBe(text)
  })

  it('signs out with an error box when the subscription is used on another device', async () => {
    const fake = shell()
    await signedInAs('MIRVAK-TEST-OTHER-DEVICE')
    await navigateTo('/vpn')
    await mount(UserInfo)
    await arrivesAt('/')
    expect(fake.calls('generate_windows_error').map(call => call.args)).toEqual([
      { title: 'Ошибка', message: 'По одной подписке доступно только одно устройство.' },
    ])
    await vi.waitFor(() => expect(fake.calls('disconnect_vpn')).toHaveLength(1))
    expect(cookie('authToken')).toBeUndefined()
  })

  it('signs out silently when the token is refused', async () => {
    const fake = shell()
    document.cookie = 'authToken=stale; Path=/'
    document.cookie = 'isPremium=true; Path=/'
    await navigateTo('/vpn')
    await mount(UserInfo)
    await arrivesAt('/')
    expect(fake.calls('generate_windows_error')).toEqual([])
    expect(fake.calls('disconnect_vpn')).toHaveLength(1)
  })

  it('keeps what it shows when the profile request fails otherwise', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    shell()
    await signedInAs('MIRVAK-TEST-VALID')
    document.cookie = `firstName=${encodeURIComponent('Было')}; Path=/`
    standIn.current.fail('user/me', 500)
    await navigateTo('/vpn')
    const info = await mount(UserInfo)
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith('[useUserData] Ошибка запроса /user/me: 500', expect.anything()))
    expect(info.find('.name').text()).toBe('Было')
    expect(useRoute().path).toBe('/vpn')
  })

  it('signs out when the profile arrives but the subscription has ended since', async () => {
    shell()
    await signedInAs('MIRVAK-TEST-EXPIRED')
    await navigateTo('/vpn')
    await mount(UserInfo)
    await arrivesAt('/')
    await flushPromises()
    expect(useRoute().path).toBe('/')
    expect(cookie('authToken')).toBeUndefined()
  })
})

describe('expired page', () => {
  it('signs out to the sign-in page at step 1 with "Выйти"', async () => {
    const fake = shell()
    await signedInAs('MIRVAK-TEST-EXPIRED')
    await navigateTo('/expired')
    const page = await mount(ExpiredPage, { route: '/expired' })
    expect(page.find('h1').text()).toBe('Уважаемый пользователь MirVak')
    await page.findAll('button')[1]!.trigger('click')
    await arrivesAt('/')
    expect(fake.calls('disconnect_vpn')).toHaveLength(1)
    expect(cookie('authToken')).toBeUndefined()
    expect(cookie('isPremium')).toBe('false')
  })
})
