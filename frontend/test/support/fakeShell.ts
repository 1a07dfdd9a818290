// A stand-in for the shell's side of the bridge inside one page: it answers commands from
// a table, records every invocation with its exact arguments, routes events to the
// handlers registered through plugin:event|listen, and keeps store files and sealed
// secrets in memory (one secret per name, as the Secret Service keeps them).
import type { EventMessage, MirvakIpc } from '~/bridge/ipc'

export interface Invocation { cmd: string, args: Record<string, unknown> }
type Answer = (args: Record<string, unknown>) => unknown

export const FAKE_SEALED_PREFIX = 'fake-keyring:'

interface Listener { event: string, handler: number, target: { kind: string, label?: string } }

export class FakeShell implements MirvakIpc {
  readonly invocations: Invocation[] = []
  private readonly answers = new Map<string, Answer>()
  private readonly callbacks = new Map<number, (message: EventMessage) => void>()
  private readonly listeners = new Map<number, Listener>()
  private readonly stores = new Map<string, { rid: number, data: Map<string, unknown> }>()
  readonly keyring = new Map<string, string>()
  private nextCallback = 1
  private nextEvent = 1
  private nextRid = 100

  constructor(readonly label = 'main') {
    this.answer('plugin:event|listen', ({ event, target, handler }) => {
      const id = this.nextEvent++
      this.listeners.set(id, { event: String(event), handler: Number(handler), target: target as Listener['target'] })
      return id
    })
    this.answer('plugin:event|unlisten', ({ eventId }) => { this.listeners.delete(Number(eventId)); return null })
    this.answer('plugin:store|load', ({ path }) => this.storeFile(String(path)).rid)
    this.answer('plugin:store|entries', ({ rid }) => [...this.storeById(Number(rid)).data.entries()])
    this.answer('plugin:store|set', ({ rid, key, value }) => {
      this.storeById(Number(rid)).data.set(String(key), value)
      this.emit('store://change', { resourceId: Number(rid), key, exists: true, value })
      return null
    })
    this.answer('seal_secret', ({ name, secret }) => {
      this.keyring.set(String(name), String(secret))
      return `${FAKE_SEALED_PREFIX}${String(name)}`
    })
    this.answer('unseal_secret', ({ sealed }) => {
      const secret = this.keyring.get(String(sealed).slice(FAKE_SEALED_PREFIX.length))
      if (!String(sealed).startsWith(FAKE_SEALED_PREFIX) || secret === undefined) {
        throw { code: 'platform', message: 'Platform: no secret is kept under that name' }
      }
      return secret
    })
    this.answer('forget_secret', ({ name }) => {
      this.keyring.delete(String(name))
      return null
    })
  }

  install(): this {
    window.__MIRVAK_IPC__ = this
    return this
  }

  answer(cmd: string, answer: Answer): this {
    this.answers.set(cmd, answer)
    return this
  }

  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    // The real channel carries JSON: what cannot travel does not arrive.
    const sent = JSON.parse(JSON.stringify(args)) as Record<string, unknown>
    this.invocations.push({ cmd, args: sent })
    const answer = this.answers.get(cmd)
    if (!answer) return Promise.reject(`Command ${cmd} not found`)
    try {
      return Promise.resolve(answer(sent)).then(value => value as T)
    } catch (error) {
      return Promise.reject(error)
    }
  }

  callback(fn: (message: EventMessage) => void): number {
    const id = this.nextCallback++
    this.callbacks.set(id, fn)
    return id
  }

  dropCallback(id: number): void {
    this.callbacks.delete(id)
  }

  // Delivers an event the way the shell does: to every matching listener of this page.
  emit(event: string, payload: unknown, toLabel?: string): void {
    for (const [id, listener] of this.listeners) {
      if (listener.event !== event) continue
      if (toLabel !== undefined && listener.target.kind === 'Window' && listener.target.label !== toLabel) continue
      if (toLabel === undefined && listener.target.kind === 'Window') continue
      this.callbacks.get(listener.handler)?.({ event, id, payload })
    }
  }

  listenerCount(event: string): number {
    return [...this.listeners.values()].filter(listener => listener.event === event).length
  }

  calls(cmd: string): Invocation[] {
    return this.invocations.filter(invocation => invocation.cmd === cmd)
  }

  storeFile(path: string) {
    let store = this.stores.get(path)
    if (!store) {
      store = { rid: this.nextRid++, data: new Map() }
      this.stores.set(path, store)
    }
    return store
  }

  private storeById(rid: number) {
    for (const store of this.stores.values()) if (store.rid === rid) return store
    throw new Error(`no store ${rid}`)
  }
}

export function flushPromises(): Promise<void> {
  return new Promise(resolve => setTimeout(resolve, 0))
}
