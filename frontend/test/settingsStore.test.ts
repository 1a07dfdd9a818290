import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { mountSuspended } from '@nuxt/test-utils/runtime'
import { SETTINGS_FILE, useSettingsStore, useStore } from '~/composables/store'
import { ENTRY_TYPE, STATE_KEY, storeDefaults, type ListEntry } from '~/utils/keys'
import { FakeShell, flushPromises } from './support/fakeShell'

const program: ListEntry = { name: 'game.exe', logo: 'data:image/png;base64,AA==', type: ENTRY_TYPE.PROGRAM }

// Mounts a component that binds the store the way the root component does.
async function bindStore(fake: FakeShell) {
  fake.install()
  let api!: ReturnType<typeof useStore>
  const wrapper = await mountSuspended(defineComponent({
    async setup() {
      const { initStore } = useSettingsStore()
      api = useStore()
      await initStore()
      return () => h('div')
    },
  }))
  await flushPromises()
  return { wrapper, ...api }
}

function sets(fake: FakeShell) {
  return fake.calls('plugin:store|set').map(call => [call.args.key, call.args.value])
}

describe('settings store', () => {
  beforeEach(() => {
    useState(STATE_KEY.STORE).value = storeDefaults()
  })
  afterEach(() => { delete window.__MIRVAK_IPC__ })

  it('loads the file over the defaults and writes nothing back', async () => {
    const fake = new FakeShell()
    fake.storeFile(SETTINGS_FILE).data.set('smart-mode', false)
    fake.storeFile(SETTINGS_FILE).data.set('custom', { kept: [1, 2] })
    const { store, wrapper } = await bindStore(fake)

    expect(store.value).toEqual({ blacklist: [], whitelist: [], 'smart-mode': false, 'custom': { kept: [1, 2] } })
    expect(fake.calls('plugin:store|load')[0]!.args).toEqual({ path: 'settings.json', options: { autoSave: true } })
    expect(sets(fake)).toEqual([])
    wrapper.unmount()
  })

  it('writes exactly the changed key, and its own echo writes nothing', async () => {
    const fake = new FakeShell()
    const { setStoreValue, wrapper } = await bindStore(fake)

    setStoreValue('whitelist', [program])
    await flushPromises()
    await flushPromises()

    // The fake delivers the change event of that set back to this window, as the shell does.
    expect(sets(fake)).toEqual([['whitelist', [program]]])
    wrapper.unmount()
  })

  it('applies another window\'s change without writing it back', async () => {
    const fake = new FakeShell()
    const { store, wrapper } = await bindStore(fake)
    const rid = fake.storeFile(SETTINGS_FILE).rid

    fake.emit('store://change', { resourceId: rid, key: 'blacklist', exists: true, value: [program] })
    fake.emit('store://change', { resourceId: rid + 1, key: 'whitelist', exists: true, value: [program] })
    await flushPromises()

    expect(store.value.blacklist).toEqual([program])
    expect(store.value.whitelist).toEqual([])
    expect(sets(fake)).toEqual([])
    wrapper.unmount()
  })

  it('retries a failed set at the next change, also after other windows wrote meanwhile', async () => {
    const fake = new FakeShell()
    const { setStoreValue, wrapper } = await bindStore(fake)
    const rid = fake.storeFile(SETTINGS_FILE).rid
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})

    const realSet = fake['answers'].get('plugin:store|set')!
    fake.answer('plugin:store|set', () => { throw 'disk full' })
    setStoreValue('autostart', true)
    await flushPromises()
    expect(error).toHaveBeenCalled()

    fake.answer('plugin:store|set', realSet)
    fake.emit('store://change', { resourceId: rid, key: 'blacklist', exists: true, value: [program] })
    await flushPromises()
    setStoreValue('smart-mode', false)
    await flushPromises()
    await flushPromises()

    const written = sets(fake).slice(1)
    expect(written).toEqual(expect.arrayContaining([['autostart', true], ['smart-mode', false]]))
    expect(written).toHaveLength(2)
    wrapper.unmount()
  })

  it('stops listening when the root unmounts', async () => {
    const fake = new FakeShell()
    const { wrapper } = await bindStore(fake)
    expect(fake.listenerCount('store://change')).toBe(1)
    wrapper.unmount()
    await flushPromises()
    expect(fake.listenerCount('store://change')).toBe(0)
    expect(fake.calls('plugin:event|unlisten')).toHaveLength(1)
  })

  it('fails the start when the store cannot be opened', async () => {
    const fake = new FakeShell().answer('plugin:store|load', () => { throw 'no data folder' }).install()
    const { initStore } = await new Promise<ReturnType<typeof useSettingsStore>>((resolve) => {
      void mountSuspended(defineComponent({ setup() { resolve(useSettingsStore()); return () => h('div') } }))
    })
    await expect(initStore()).rejects.toBe('no data folder')
    expect(fake.calls('plugin:store|entries')).toEqual([])
    await nextTick()
  })
})
