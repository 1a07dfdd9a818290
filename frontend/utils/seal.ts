// Credentials kept in local storage are sealed by the operating system for the user
// (seal_secret / unseal_secret / forget_secret): the profile holds a sealed text that nothing in the
// profile opens. Where the system offers no such protection they are not kept at all.
//
// An older form sealed them with an AES-GCM key that the pages kept in IndexedDB, in the
// same profile as the values. Such values are opened once, sealed again by the system
// and the key is deleted.

import { commands } from '~/utils/commands'

export interface LegacyKeyStore {
  load(): Promise<CryptoKey | undefined>
  forget(): Promise<void>
}

const LEGACY_DB_NAME = 'mirvak-seal'
const LEGACY_DB_STORE = 'keys'
const LEGACY_KEY_ID = 'local-storage'
const LEGACY_PREFIX = 'sealed:v1:'

export const CREDENTIALS = ['password', 'obfs_password'] as const

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result)
    req.onerror = () => reject(req.error)
  })
}

export const indexedDbKeyStore: LegacyKeyStore = {
  async load() {
    const open = indexedDB.open(LEGACY_DB_NAME, 1)
    // No database means no key: do not leave an empty one behind.
    open.onupgradeneeded = () => open.transaction?.abort()
    let db: IDBDatabase
    try {
      db = await request(open)
    } catch {
      return undefined
    }
    try {
      if (!db.objectStoreNames.contains(LEGACY_DB_STORE)) return undefined
      return await request(db.transaction(LEGACY_DB_STORE).objectStore(LEGACY_DB_STORE).get(LEGACY_KEY_ID)) as CryptoKey | undefined
    } finally {
      db.close()
    }
  },
  forget() {
    // A window that still has the database open delays the deletion, which then goes
    // on by itself once it closes: nothing to wait for here.
    return new Promise((resolve) => {
      const deletion = indexedDB.deleteDatabase(LEGACY_DB_NAME)
      deletion.onsuccess = deletion.onerror = deletion.onblocked = () => resolve()
    })
  },
}

let legacyKeys: LegacyKeyStore = indexedDbKeyStore

export function setLegacyKeyStore(store: LegacyKeyStore) {
  legacyKeys = store
}

export function isLegacySealed(value: unknown): value is string {
  return typeof value === 'string' && value.startsWith(LEGACY_PREFIX)
}

function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const raw = atob(text)
  const bytes = new Uint8Array(raw.length)
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i)
  return bytes
}

async function legacyUnseal(sealed: string): Promise<string> {
  const [iv, data] = sealed.slice(LEGACY_PREFIX.length).split(':')
  if (!iv || !data) throw new Error('malformed sealed text')
  const key = await legacyKeys.load()
  if (!key) throw new Error('the key of the older sealed form is gone')
  const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: fromBase64(iv) }, key, fromBase64(data))
  return new TextDecoder().decode(plain)
}

// `name` says what the secret is, e.g. "vpnServer.password"; sealing again under a name
// may stop an earlier sealed text of that name from opening.
export function seal(name: string, text: string): Promise<string> {
  return commands.sealSecret(name, text)
}

export function unseal(sealed: string): Promise<string> {
  return isLegacySealed(sealed) ? legacyUnseal(sealed) : commands.unsealSecret(sealed)
}

// Drops what sealing under `name` left with the system. A failure changes nothing for the
// page: the sealed text that pointed to it is gone already.
async function forget(name: string): Promise<void> {
  try {
    await commands.forgetSecret(name)
  } catch (error) {
    console.error(`the system still keeps ${name}`, error)
  }
}

type WithCredentials = Partial<Record<(typeof CREDENTIALS)[number], unknown>>

// Writes the record as JSON under the local-storage key, its credentials sealed. When one
// cannot be sealed the record is not kept at all: without its credentials it would only
// fail later, while a missing one just asks for a choice again.
export async function storeSealed(key: string, record: WithCredentials): Promise<void> {
  const stored: Record<string, unknown> = { ...record }
  try {
    for (const field of CREDENTIALS) {
      const value = record[field]
      if (typeof value === 'string') stored[field] = await seal(`${key}.${field}`, value)
    }
  } catch (error) {
    console.error(`the credentials of ${key} cannot be sealed; it is not remembered`, error)
    localStorage.removeItem(key)
    return
  }
  localStorage.setItem(key, JSON.stringify(stored))
  // A record without a credential leaves none of an earlier record's with the system.
  for (const field of CREDENTIALS) {
    if (typeof record[field] !== 'string') await forget(`${key}.${field}`)
  }
}

// The record under the local-storage key with its credentials opened; null when there is
// none or a credential does not open. Values of the older form are sealed again on the way.
export async function loadSealed<T extends WithCredentials>(key: string): Promise<T | null> {
  const text = localStorage.getItem(key)
  if (text === null) {
    await legacyKeys.forget()
    return null
  }
  const record = JSON.parse(text) as T
  let legacy = false
  try {
    for (const field of CREDENTIALS) {
      const value = record[field]
      if (value === undefined) continue
      legacy ||= isLegacySealed(value)
      record[field] = await unseal(String(value)) as T[typeof field]
    }
  } catch (error) {
    // Another window may be moving the older form over right now: leave it to that one.
    console.error(`the credentials of ${key} cannot be opened`, error)
    return null
  }
  if (legacy) await storeSealed(key, record)
  await legacyKeys.forget()
  return record
}
