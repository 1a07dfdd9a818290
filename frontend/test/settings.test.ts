import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { mountSuspended } from '@nuxt/test-utils/runtime'
import SettingsPage from '~/pages/settings.vue'
import { useListEditor, useSettings } from '~/composables/settings'
import { ENTRY_TYPE, SETTINGS_KEY, STATE_KEY, type ListEntry } from '~/utils/keys'
import { classifyEntry, faviconUrl } from '~/utils/listEntries'
import { FakeShell } from './support/fakeShell'
import { clearCookies, signInAt, useStandIn } from './support/standIn'

const standIn = useStandIn()
const mounted: { unmount(): void }[] = []

function store() {
  return useState<Record<string, unknown>>(STATE_KEY.STORE)
}

function names(key: string) {
  return (store().value[key] as ListEntry[]).map(entry => entry.name)
}

beforeEach(() => {
  store().value = { whitelist: [], blacklist: [] }
  localStorage.clear()
})
afterEach(() => {
  for (const page of mounted.splice(0)) page.unmount()
  delete window.__MIRVAK_IPC__
  clearCookies()
})

describe('entry types', () => {
  it.each([
    ['YouTube.COM', ENTRY_TYPE.DOMAIN],
    ['1.2.3.4.example', ENTRY_TYPE.DOMAIN],
    ['setup.exe.download', ENTRY_TYPE.DOMAIN],
    ['a-b.example.org', ENTRY_TYPE.DOMAIN],
    ['example.c', ENTRY_TYPE.UNKNOWN],
    ['-bad.com', ENTRY_TYPE.UNKNOWN],
    ['bad-.com', ENTRY_TYPE.UNKNOWN],
    ['under_score.com', ENTRY_TYPE.UNKNOWN],
    ['пример.com', ENTRY_TYPE.UNKNOWN],
    ['two..dots.com', ENTRY_TYPE.UNKNOWN],
    ['localhost', ENTRY_TYPE.UNKNOWN],
    ['8.8.8.8', ENTRY_TYPE.IP_ADDRESS],
    ['010.001.000.255', ENTRY_TYPE.IP_ADDRESS],
    ['256.1.1.1', ENTRY_TYPE.UNKNOWN],
    ['1.1.1.1000', ENTRY_TYPE.UNKNOWN],
    ['game.exe', ENTRY_TYPE.PROGRAM],
    ['C:\\Games\\game.exe', ENTRY_TYPE.PROGRAM],
    ['script.py', ENTRY_TYPE.PROGRAM],
    ['GAME.EXE', ENTRY_TYPE.UNKNOWN],
    ['Setup.Msi', ENTRY_TYPE.UNKNOWN],
    ['game.exe ', ENTRY_TYPE.UNKNOWN],
    ['youtube.com/', ENTRY_TYPE.UNKNOWN],
    ['', ENTRY_TYPE.UNKNOWN],
  ])('%j is %s', (name, type) => {
    expect(classifyEntry(name)).toBe(type)
  })
})

describe('list editor', () => {
  it('adds typed names without the scheme, once, with their icon and type', async () => {
    const editor = useListEditor(SETTINGS_KEY.WHITELIST)
    for (const typed of ['https://youtube.com', 'http://8.8.8.8', 'youtube.com', 'YouTube.com', 'https://', 'https://a.org/', '']) {
      editor.itemToAdd.value = typed
      await editor.addItem()
      expect(editor.itemToAdd.value).toBe('')
    }
    expect(store().value.whitelist).toEqual([
      { name: 'youtube.com', logo: faviconUrl('youtube.com'), type: ENTRY_TYPE.DOMAIN },
      { name: '8.8.8.8', logo: faviconUrl('8.8.8.8'), type: ENTRY_TYPE.IP_ADDRESS },
      { name: 'YouTube.com', logo: faviconUrl('YouTube.com'), type: ENTRY_TYPE.DOMAIN },
      { name: '', logo: faviconUrl(''), type: ENTRY_TYPE.UNKNOWN },
      { name: 'a.org/', logo: faviconUrl('a.org/'), type: ENTRY_TYPE.UNKNOWN },
    ])
    expect(faviconUrl('a.org/')).toMatch(/\/ip3\/a\.org\/\.ico$/)
    expect(store().value.blacklist).toEqual([])
  })

  it('filters while typing, renames the shown row, deletes every entry of a name', async () => {
    store().value.blacklist = [
      { name: 'alpha.com', logo: 'a', type: ENTRY_TYPE.DOMAIN },
      { name: 'beta.com', logo: 'b', type: ENTRY_TYPE.DOMAIN },
      { name: 'alpha.com', logo: 'c', type: ENTRY_TYPE.DOMAIN },
      { name: 'gamma.exe', logo: 'g', type: ENTRY_TYPE.PROGRAM },
    ]
    const editor = useListEditor(SETTINGS_KEY.BLACKLIST)
    editor.itemToAdd.value = 'GAM'
    expect(editor.processList.value.map(entry => entry.name)).toEqual(['gamma.exe'])

    const field = document.createElement('input')
    field.value = 'renamed'
    await editor.finishEditItem(0, { target: field } as unknown as Event)
    expect(store().value.blacklist).toContainEqual({ name: 'renamed', logo: 'g', type: ENTRY_TYPE.PROGRAM })
    await editor.finishEditItem(0, { target: document.createElement('div') } as unknown as Event)

    await editor.deleteItem('alpha.com')
    expect(names('blacklist')).toEqual(['beta.com', 'renamed'])
  })

  it('adds the preset names not yet listed, in the preset\'s order', async () => {
    clearCookies()
    await signInAt(standIn.current, 'MIRVAK-TEST-VALID')
    store().value.whitelist = [{ name: 'discord.com', logo: '', type: ENTRY_TYPE.DOMAIN }]
    await useListEditor(SETTINGS_KEY.WHITELIST).addPreset()
    expect(names('whitelist')).toEqual([
      'discord.com', 'youtube.com', 'googlevideo.com', 'ytimg.com', 'instagram.com', 'cdninstagram.com', 'discord.gg',
    ])
  })
})

describe('general switches', () => {
  it('shows the defaults until set, and stores the opposite of what is shown', () => {
    const { settingsList, toggleSetting } = useSettings()
    const models = () => settingsList.value.map(row => [row.key, row.model])
    expect(models()).toEqual([['autostart', false], ['smart-mode', true]])
    toggleSetting('smart-mode')
    toggleSetting('autostart')
    expect(store().value).toMatchObject({ 'autostart': true, 'smart-mode': false })
    expect(models()).toEqual([['autostart', true], ['smart-mode', false]])
  })
})

describe('settings page', () => {
  async function open() {
    const page = await mountSuspended(SettingsPage, { route: '/settings' })
    mounted.push(page)
    await nextTick()
    return page
  }

  it.each([
    [null, 'whitelist'], ['1', 'general'], ['2', 'blacklist'], ['7', 'blacklist'], ['tab', 'blacklist'],
  ])('opens on the tab stored as %j', async (stored, shown) => {
    if (stored !== null) localStorage.setItem('settings-tab', stored)
    localStorage.setItem('was-whitelist-preset-opened', 'true')
    new FakeShell().install()
    const page = await open()
    const visible = page.find('.general').exists() ? 'general' : page.find('.preset, .whitelist').exists() ? 'whitelist' : 'blacklist'
    expect(visible).toBe(shown)
  })

  it('offers the preset once, and "Настрою сам" answers it', async () => {
    new FakeShell().install()
    const page = await open()
    expect(page.find('.preset').exists()).toBe(true)
    await page.find('.preset .close').trigger('click')
    expect(page.find('.preset').exists()).toBe(false)
    expect(localStorage.getItem('was-whitelist-preset-opened')).toBe('true')
    await page.find('.help-bar .offer').trigger('click')
    expect(page.find('.card').exists()).toBe(true)
  })

  it.each([
    ['help', '.help-bar .what', { label: 'help', url: '/help', title: 'Что такое блэклист и вайтлист?' }],
    ['the whitelist picker', '.list-tab > button', {
      label: 'whitelist-programs-choose', url: '/programs-whitelist', title: 'Добавить программу в вайтлист',
    }],
  ])('opens %s beside the window', async (_, selector, target) => {
    localStorage.setItem('was-whitelist-preset-opened', 'true')
    const fake = new FakeShell()
      .answer('plugin:window|inner_position', () => ({ x: 300, y: 400 }))
      .answer('plugin:window|scale_factor', () => 2)
      .answer('plugin:webview|create_webview_window', () => null)
      .install()
    const page = await open()
    await page.find(selector).trigger('click')
    await vi.waitFor(() => expect(fake.calls('plugin:webview|create_webview_window')).toHaveLength(1))
    expect(fake.calls('plugin:webview|create_webview_window')[0]!.args).toEqual({
      options: {
        ...target, width: 460, height: 560, x: 180, y: 150, resizable: false, decorations: false,
        transparent: true, shadow: false, focus: true, skipTaskbar: false,
      },
    })
  })
})
