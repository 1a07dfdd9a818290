// The one low-level entry the shell injects into every web view. Nothing outside this
// folder touches it.

export interface EventMessage<T = unknown> {
  event: string
  id: number
  payload: T
}

export interface MirvakIpc {
  label: string
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>
  callback(fn: (message: EventMessage) => void): number
  dropCallback(id: number): void
}

declare global {
  interface Window {
    __MIRVAK_IPC__?: MirvakIpc
  }
}

export class BridgeMissingError extends Error {
  constructor() {
    super('the native bridge is not present in this window')
    this.name = 'BridgeMissingError'
  }
}

export function ipc(): MirvakIpc {
  const entry = typeof window === 'undefined' ? undefined : window.__MIRVAK_IPC__
  if (!entry) throw new BridgeMissingError()
  return entry
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== 'object') return false
  const proto = Object.getPrototypeOf(value)
  return proto === Object.prototype || proto === null
}

// Members whose value is undefined are left out, at every depth of plain objects, so the
// native side sees them as missing rather than as null.
export function withoutAbsent(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {}
  for (const [key, value] of Object.entries(args)) {
    if (value === undefined) continue
    out[key] = isPlainObject(value) ? withoutAbsent(value) : value
  }
  return out
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return ipc().invoke<T>(cmd, withoutAbsent(args))
  } catch (error) {
    return Promise.reject(error)
  }
}

export function currentLabel(): string {
  return ipc().label
}
