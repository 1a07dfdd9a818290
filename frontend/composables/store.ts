import { onUnmounted, readonly, watch } from 'vue'
import { Store } from '~/bridge/store'
import type { UnlistenFn } from '~/bridge/event'
import { STATE_KEY, storeDefaults, type SettingsStore } from '~/utils/keys'
import { useSharedState } from './sharedState'

export const SETTINGS_FILE = 'settings.json'

function useStoreState() {
  return useSharedState<SettingsStore>(STATE_KEY.STORE, storeDefaults)
}

export function useStore() {
  const state = useStoreState()
  return {
    store: readonly(state),
    setStoreValue(key: string, value: unknown) {
      state.value[key] = value
    },
  }
}

function jsonCopy<T>(value: T): T {
  return value === undefined ? value : JSON.parse(JSON.stringify(value))
}

// Loads the settings file into the window's state, writes back what the pages change and
// applies what other windows write. Only the root component calls it, once per window.
export function useSettingsStore() {
  const state = useStoreState()
  let handle: Promise<Store> | undefined
  // JSON text of every key as last loaded, received or written.
  let snapshot = new Map<string, string>()
  let unsubscribe: Promise<UnlistenFn> | undefined

  function getHandle(): Promise<Store> {
    if (!handle) {
      handle = Store.load(SETTINGS_FILE)
      handle.catch(() => { handle = undefined })
    }
    return handle
  }

  function remember(key: string, value: unknown) {
    if (value === undefined) snapshot.delete(key)
    else snapshot.set(key, JSON.stringify(value))
  }

  function takeSnapshot() {
    snapshot = new Map()
    for (const [key, value] of Object.entries(state.value)) remember(key, value)
  }

  async function initStore() {
    const store = await getHandle()
    const entries = await store.entries()
    const next: SettingsStore = storeDefaults()
    for (const [key, value] of entries) next[key] = value
    state.value = next
    takeSnapshot()

    if (!unsubscribe) {
      unsubscribe = store.onChange((change) => {
        const value = change.exists ? jsonCopy(change.value) : undefined
        state.value[change.key] = value
        // Only this key: a failed write of another key must stay pending.
        remember(change.key, value)
      })
      unsubscribe.catch((error) => {
        console.error('settings store: subscribing to changes failed', error)
        unsubscribe = undefined
      })
    }
  }

  async function writeBack() {
    const changed: [string, unknown, string][] = []
    for (const [key, value] of Object.entries(state.value)) {
      if (value === undefined) continue
      const text = JSON.stringify(value)
      if (snapshot.get(key) !== text) changed.push([key, value, text])
    }
    if (changed.length === 0) return

    let store: Store
    try {
      store = await getHandle()
    } catch (error) {
      console.error('settings store: opening failed', error)
      return
    }
    const results = await Promise.allSettled(changed.map(([key, value]) => store.set(key, jsonCopy(value))))
    results.forEach((result, i) => {
      const [key, , text] = changed[i]!
      if (result.status === 'fulfilled') snapshot.set(key, text)
      else console.error(`settings store: writing "${key}" failed`, result.reason)
    })
  }

  watch(state, () => { void writeBack() }, { deep: true })

  onUnmounted(async () => {
    if (!unsubscribe) return
    const pending = unsubscribe
    unsubscribe = undefined
    try {
      await (await pending)()
    } catch (error) {
      console.error('settings store: unsubscribing failed', error)
    }
  })

  return { initStore }
}
