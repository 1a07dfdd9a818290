import type { LegacyKeyStore } from '~/utils/seal'

// The older form kept its key in the web view's IndexedDB; tests keep it in memory and
// count how often it was deleted.
export function memoryKeyStore(key?: CryptoKey): LegacyKeyStore & { key?: CryptoKey, forgotten: number } {
  const holder = {
    key,
    forgotten: 0,
    load: async () => holder.key,
    forget: async () => {
      holder.key = undefined
      holder.forgotten++
    },
  }
  return holder
}

export function legacyKey(): Promise<CryptoKey> {
  return crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt'])
}

function toBase64(bytes: Uint8Array): string {
  let text = ''
  for (const byte of bytes) text += String.fromCharCode(byte)
  return btoa(text)
}

// A value in the older sealed form, as earlier versions of the pages wrote it.
export async function legacySeal(key: CryptoKey, text: string): Promise<string> {
  const iv = crypto.getRandomValues(new Uint8Array(12))
  const data = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(text)))
  return `sealed:v1:${toBase64(iv)}:${toBase64(data)}`
}
