import { invoke } from './ipc'
import { listen, type UnlistenFn } from './event'

export const STORE_CHANGE_EVENT = 'store://change'

export interface StoreChange {
  resourceId: number
  key: string
  exists: boolean
  value: unknown
}

// A key-value store file of the shell; the same path gives the same resource id in every
// window, and every set reaches every window as a change event.
export class Store {
  constructor(readonly rid: number) {}

  static async load(path: string): Promise<Store> {
    const rid = await invoke<number>('plugin:store|load', { path, options: { autoSave: true } })
    return new Store(rid)
  }

  entries<T = unknown>(): Promise<[string, T][]> {
    return invoke('plugin:store|entries', { rid: this.rid })
  }

  async get<T = unknown>(key: string): Promise<T | undefined> {
    const [value, exists] = await invoke<[T, boolean]>('plugin:store|get', { rid: this.rid, key })
    return exists ? value : undefined
  }

  set(key: string, value: unknown): Promise<void> {
    return invoke('plugin:store|set', { rid: this.rid, key, value })
  }

  onChange(handler: (change: StoreChange) => void): Promise<UnlistenFn> {
    return listen<StoreChange>(STORE_CHANGE_EVENT, (message) => {
      if (message.payload?.resourceId === this.rid) handler(message.payload)
    })
  }
}
