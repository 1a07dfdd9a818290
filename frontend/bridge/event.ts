import { invoke, ipc, type EventMessage } from './ipc'

export type EventTarget = { kind: 'Any' } | { kind: 'Window', label: string }
export type UnlistenFn = () => Promise<void>

// Registers a handler with the shell; the returned function removes it again.
export async function listen<T>(
  event: string,
  handler: (message: EventMessage<T>) => void,
  target: EventTarget = { kind: 'Any' },
): Promise<UnlistenFn> {
  const entry = ipc()
  const handlerId = entry.callback(handler as (message: EventMessage) => void)
  let eventId: number
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, target, handler: handlerId })
  } catch (error) {
    entry.dropCallback(handlerId)
    throw error
  }
  return async () => {
    entry.dropCallback(handlerId)
    await invoke('plugin:event|unlisten', { event, eventId })
  }
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload })
}

export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target: { kind: 'Window', label }, event, payload })
}
