import { invoke } from './ipc'

export interface DialogFilter { name: string, extensions: string[] }

export interface OpenDialogOptions {
  title?: string
  filters?: DialogFilter[]
  multiple?: boolean
  directory?: boolean
}

// Resolves with the chosen path, or null when the user cancelled.
export function openFile(options: OpenDialogOptions = {}): Promise<string | null> {
  return invoke('plugin:dialog|open', {
    options: {
      title: options.title,
      filters: options.filters ?? [],
      multiple: options.multiple ?? false,
      directory: options.directory ?? false,
    },
  })
}

export function message(text: string, title?: string, kind?: 'info' | 'warning' | 'error'): Promise<void> {
  return invoke('plugin:dialog|message', { message: text, title, kind })
}
