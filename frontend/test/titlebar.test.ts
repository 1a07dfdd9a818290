import { afterEach, describe, expect, it } from 'vitest'
import { h } from 'vue'
import { mountSuspended } from '@nuxt/test-utils/runtime'
import Titlebar from '~/components/Titlebar.vue'
import Layout from '~/layouts/default.vue'
import { FakeShell, flushPromises } from './support/fakeShell'
import { clearCookies } from './support/standIn'

function shell(label: string) {
  return new FakeShell(label)
    .answer('plugin:window|close', () => null)
    .answer('plugin:window|hide', () => null)
    .answer('disable_method', () => null)
    .install()
}

// Signed-in pages are guarded: their title bars are seen by a subscriber.
function signIn() {
  document.cookie = 'authToken=token; Path=/'
  document.cookie = 'isPremium=true; Path=/'
}

afterEach(() => {
  delete window.__MIRVAK_IPC__
  clearCookies()
})

describe('Titlebar', () => {
  it.each([
    ['/', 'logo', false],
    ['/vpn', 'logo', true],
    ['/settings', 'logo', true],
    ['/help', 'Что такое блэклист и вайтлист?', true],
    ['/programs-blacklist', 'Добавить программу в блэклист', true],
    ['/programs-whitelist', 'Добавить программу в вайтлист', true],
    ['/message', ' ', false],
  ])('on %s shows %s, hide button %s', async (route, title, hides) => {
    shell('main')
    if (route !== '/' && route !== '/message') signIn()
    const bar = await mountSuspended(Titlebar, { route })
    if (title === 'logo') {
      expect(bar.find('img').attributes()).toMatchObject({ alt: 'Logo', width: '50', height: '16', draggable: 'false' })
      expect(bar.find('.title').exists()).toBe(false)
    } else {
      expect(bar.find('img').exists()).toBe(false)
      expect(bar.find('.title').element.textContent).toBe(title)
    }
    expect(bar.find('.hide').exists()).toBe(hides)
    expect(bar.find('.close').exists()).toBe(true)
    expect(bar.find('header').attributes()).toHaveProperty('data-mirvak-drag-region')
  })

  it.each([
    ['the default', {}, ['plugin:window|close', 'disable_method']],
    ['a message window', { needToDisableOnClose: false }, ['plugin:window|close']],
  ])('close in %s', async (_, props, expected) => {
    const fake = shell('help')
    signIn()
    const bar = await mountSuspended(Titlebar, { route: '/help', props })
    await bar.find('.close').trigger('click')
    await flushPromises()
    expect(fake.invocations.map(i => i.cmd)).toEqual(expected)
    expect(fake.calls('plugin:window|close')[0]!.args).toEqual({ label: 'help' })
  })

  it('still cancels a connect when closing the window fails', async () => {
    const fake = shell('main').answer('plugin:window|close', () => { throw 'refused' })
    signIn()
    const bar = await mountSuspended(Titlebar, { route: '/vpn' })
    await bar.find('.close').trigger('click')
    await flushPromises()
    expect(fake.calls('disable_method')).toHaveLength(1)
  })

  it('hides its own window', async () => {
    const fake = shell('whitelist-programs-choose')
    signIn()
    const bar = await mountSuspended(Titlebar, { route: '/programs-whitelist' })
    await bar.find('.hide').trigger('click')
    expect(fake.invocations).toEqual([{ cmd: 'plugin:window|hide', args: { label: 'whitelist-programs-choose' } }])
  })
})

// Each page's meta chooses its window frame: the loader has no title bar and moves the
// window from anywhere; a message box closes without touching the routing method.
describe('layout', () => {
  it.each([
    ['/vpn', true, ['plugin:window|close', 'disable_method']],
    ['/help', true, ['plugin:window|close', 'disable_method']],
    ['/message', true, ['plugin:window|close']],
    ['/loader', false, []],
  ])('on %s: title bar %s, closing sends %j', async (route, titlebar, closing) => {
    const fake = shell('main')
    signIn()
    const layout = await mountSuspended(Layout, { route, slots: { default: () => h('p', 'page') } })
    expect(layout.find('main p').text()).toBe('page')
    expect(layout.find('header').exists()).toBe(titlebar)
    expect(layout.find('.layout').attributes('data-mirvak-drag-region') !== undefined).toBe(!titlebar)
    if (!titlebar) return
    await layout.find('.close').trigger('click')
    await flushPromises()
    expect(fake.invocations.map(i => i.cmd)).toEqual(closing)
  })
})
