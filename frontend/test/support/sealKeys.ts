import type { SealKeyStore } from '~/utils/seal'

// The web view keeps the sealing key in IndexedDB; tests keep it in memory.
export function memoryKeyStore(): SealKeyStore & { key?: CryptoKey } {
  const holder: SealKeyStore & { key?: CryptoKey } = {
    load: async () => holder.key,
    save: async (key) => { holder.key = key },
  }
  return holder
}
