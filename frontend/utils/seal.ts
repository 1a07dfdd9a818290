// Sealing of small secrets kept in local storage. The key is an AES-GCM key made by the web
// view's crypto, marked not extractable and kept in IndexedDB: page scripts can use it but
// never read it, and the storage files hold no secret in the clear.

export interface SealKeyStore {
  load(): Promise<CryptoKey | undefined>
  save(key: CryptoKey): Promise<void>
}

const DB_NAME = 'mirvak-seal'
const DB_STORE = 'keys'
const KEY_ID = 'local-storage'
const PREFIX = 'sealed:v1:'

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result)
    req.onerror = () => reject(req.error)
  })
}

function openDb(): Promise<IDBDatabase> {
  const req = indexedDB.open(DB_NAME, 1)
  req.onupgradeneeded = () => { req.result.createObjectStore(DB_STORE) }
  return request(req)
}

export const indexedDbKeyStore: SealKeyStore = {
  async load() {
    const db = await openDb()
    try {
      return await request(db.transaction(DB_STORE).objectStore(DB_STORE).get(KEY_ID)) as CryptoKey | undefined
    } finally {
      db.close()
    }
  },
  async save(key) {
    const db = await openDb()
    try {
      await request(db.transaction(DB_STORE, 'readwrite').objectStore(DB_STORE).put(key, KEY_ID))
    } finally {
      db.close()
    }
  },
}

let keyStore: SealKeyStore = indexedDbKeyStore
let cachedKey: Promise<CryptoKey> | undefined

export function setSealKeyStore(store: SealKeyStore) {
  keyStore = store
  cachedKey = undefined
}

async function loadOrMakeKey(create: boolean): Promise<CryptoKey> {
  const stored = await keyStore.load()
  if (stored) return stored
  if (!create) throw new Error('no sealing key')
  const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt'])
  await keyStore.save(key)
  // Another window may have saved its key first: use whichever is stored.
  return (await keyStore.load()) ?? key
}

function sealingKey(create: boolean): Promise<CryptoKey> {
  if (!cachedKey) {
    const pending = loadOrMakeKey(create)
    cachedKey = pending
    pending.catch(() => { if (cachedKey === pending) cachedKey = undefined })
  }
  return cachedKey
}

function toBase64(bytes: Uint8Array): string {
  let text = ''
  for (const byte of bytes) text += String.fromCharCode(byte)
  return btoa(text)
}

function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const raw = atob(text)
  const bytes = new Uint8Array(raw.length)
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i)
  return bytes
}

export function isSealed(value: unknown): value is string {
  return typeof value === 'string' && value.startsWith(PREFIX)
}

export async function seal(text: string): Promise<string> {
  const key = await sealingKey(true)
  const iv = crypto.getRandomValues(new Uint8Array(12))
  const data = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(text)))
  return `${PREFIX}${toBase64(iv)}:${toBase64(data)}`
}

// Rejects for anything that is not a sealed text of this key, a changed one included.
export async function unseal(sealed: string): Promise<string> {
  if (!isSealed(sealed)) throw new Error('not a sealed text')
  const [iv, data] = sealed.slice(PREFIX.length).split(':')
  if (!iv || !data) throw new Error('malformed sealed text')
  const key = await sealingKey(false)
  const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: fromBase64(iv) }, key, fromBase64(data))
  return new TextDecoder().decode(plain)
}
