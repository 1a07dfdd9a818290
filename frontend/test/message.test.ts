import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { mountSuspended } from '@nuxt/test-utils/runtime'
import App from '~/app.vue'
import MessagePage from '~/pages/message.vue'
import { messageUrl, useMessage } from '~/composables/message'
import { FakeShell, flushPromises } from './support/fakeShell'

// The opener's shell: a 460 x 560 window at (100, 50) logical on a display scaled by 2.
function openerShell() {
  return new FakeShell('main')
    .answer('plugin:window|outer_size', () => ({ width: 920, height: 1120 }))
    .answer('plugin:window|inner_position', () => ({ x: 200, y: 100 }))
    .answer('plugin:window|scale_factor', () => 2)
    .answer('plugin:webview|create_webview_window', () => null)
    .answer('plugin:window|set_enabled', () => null)
    .answer('plugin:window|set_focus', () => null)
    .answer('plugin:window|unminimize', () => null)
    .answer('plugin:window|destroy', () => null)
    .answer('get_ping', () => '12')
    .answer('plugin:window|close', () => null)
    .install()
}

async function withMessage() {
  let message!: ReturnType<typeof useMessage>
  await mountSuspended(defineComponent({ setup() { message = useMessage(); return () => h('div') } }), { route: '/loader' })
  return message
}

beforeEach(() => {
  useState('is-message-showed').value = false
})
afterEach(() => { delete window.__MIRVAK_IPC__ })

describe('useMessage', () => {
  it('opens the message window centred on its opener and owned by it', async () => {
    const fake = openerShell()
    const { showMesage, isWindowEnabled } = await withMessage()
    expect(isWindowEnabled.value).toBe(true)

    await showMesage('warning', 'Нет сети')

    expect(fake.calls('plugin:webview|create_webview_window')[0]!.args).toEqual({
      options: {
        label: 'message',
        url: '/message?variant=warning&description=%D0%9D%D0%B5%D1%82+%D1%81%D0%B5%D1%82%D0%B8',
        title: 'Внимание!',
        width: 340,
        height: 260,
        x: 160,
        y: 200,
        resizable: false,
        decorations: false,
        transparent: true,
        shadow: false,
        focus: true,
        skipTaskbar: true,
        parent: 'main',
      },
    })
    expect(isWindowEnabled.value).toBe(false)
    expect(fake.calls('plugin:event|listen')[0]!.args).toMatchObject({
      event: 'mirvak://close-requested',
      target: { kind: 'Window', label: 'message' },
    })
  })

  it('gives the opener back on the message window\'s close request', async () => {
    const fake = openerShell()
    const { showMesage, isWindowEnabled } = await withMessage()
    await showMesage()
    expect(fake.calls('plugin:webview|create_webview_window')[0]!.args).toMatchObject({ options: { title: 'Ошибка!' } })
    const before = fake.invocations.length

    fake.emit('mirvak://close-requested', null, 'message')
    await flushPromises()

    expect(isWindowEnabled.value).toBe(true)
    const after = fake.invocations.slice(before).map(i => `${i.cmd} ${JSON.stringify(i.args)}`)
    expect(after).toEqual(expect.arrayContaining([
      'plugin:window|set_focus {"label":"main"}',
      'plugin:window|unminimize {"label":"main"}',
      'plugin:window|destroy {"label":"message"}',
    ]))
    expect(after.findIndex(c => c.startsWith('plugin:window|destroy'))).toBeGreaterThan(after.findIndex(c => c.startsWith('plugin:window|unminimize')))
    expect(fake.listenerCount('mirvak://close-requested')).toBe(0)
  })

  it('keeps blanks and symbols of the description through the address', () => {
    const description = 'a  b & c=d/ё+%?#\nend'
    const query = new URLSearchParams(messageUrl('error', description).split('?')[1])
    expect([...query.keys()]).toEqual(['variant', 'description'])
    expect(query.get('description')).toBe(description)
  })
})

describe('message page', () => {
  it.each([
    ['variant=warning', 'Внимание!'],
    ['variant=error', 'Ошибка!'],
    ['variant=info', 'Ошибка!'],
    ['', 'Ошибка!'],
  ])('with "%s" is titled %s', async (query, title) => {
    openerShell()
    const page = await mountSuspended(MessagePage, { route: `/message?${query}&description=${encodeURIComponent('Текст  с пробелами')}` })
    expect(page.find('.title').text()).toBe(title)
    expect(page.find('.description').element.textContent).toBe('Текст  с пробелами')
  })

  it('asks the shell to close the window with "Закрыть"', async () => {
    const fake = openerShell()
    const page = await mountSuspended(MessagePage, { route: '/message?variant=error&description=x' })
    const button = page.find('button')
    expect(button.text()).toBe('Закрыть')
    await button.trigger('click')
    expect(fake.calls('plugin:window|close')).toEqual([{ cmd: 'plugin:window|close', args: { label: 'main' } }])
  })
})

describe('root component', () => {
  it('disables its window while its message is open and frames only the message window', async () => {
    const fake = openerShell()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const app = await mountSuspended(App, { route: '/loader' })
    await flushPromises()
    expect(app.find('.app').classes()).not.toContain('border')
    expect(fake.calls('plugin:store|load')).toHaveLength(1)

    useState('is-message-showed').value = true
    await nextTick()
    useState('is-message-showed').value = false
    await nextTick()
    expect(fake.calls('plugin:window|set_enabled').map(c => c.args)).toEqual([
      { label: 'main', value: true },
      { label: 'main', value: false },
      { label: 'main', value: true },
    ])
    app.unmount()

    const message = await mountSuspended(App, { route: '/message?variant=error&description=x' })
    await flushPromises()
    expect(message.find('.app').classes()).toContain('border')
    message.unmount()
  })
})
