import { currentLabel, invoke } from './ipc'
import { listen, type UnlistenFn } from './event'

export interface PhysicalPosition { x: number, y: number }
export interface PhysicalSize { width: number, height: number }

export interface WindowOptions {
  label: string
  url: string
  title: string
  width: number
  height: number
  x?: number
  y?: number
  resizable: boolean
  decorations: boolean
  transparent: boolean
  shadow: boolean
  focus: boolean
  skipTaskbar: boolean
  parent?: string
}

export const CLOSE_REQUESTED_EVENT = 'mirvak://close-requested'
export const DESTROYED_EVENT = 'mirvak://destroyed'

// One page window, addressed by its label; every operation names it explicitly.
export class AppWindow {
  constructor(readonly label: string) {}

  hide(): Promise<void> { return invoke('plugin:window|hide', { label: this.label }) }
  close(): Promise<void> { return invoke('plugin:window|close', { label: this.label }) }
  destroy(): Promise<void> { return invoke('plugin:window|destroy', { label: this.label }) }
  setFocus(): Promise<void> { return invoke('plugin:window|set_focus', { label: this.label }) }
  unminimize(): Promise<void> { return invoke('plugin:window|unminimize', { label: this.label }) }
  startDragging(): Promise<void> { return invoke('plugin:window|start_dragging', { label: this.label }) }
  setEnabled(value: boolean): Promise<void> {
    return invoke('plugin:window|set_enabled', { label: this.label, value })
  }

  innerPosition(): Promise<PhysicalPosition> {
    return invoke('plugin:window|inner_position', { label: this.label })
  }

  outerSize(): Promise<PhysicalSize> {
    return invoke('plugin:window|outer_size', { label: this.label })
  }

  scaleFactor(): Promise<number> {
    return invoke('plugin:window|scale_factor', { label: this.label })
  }

  // While a handler is registered the shell leaves the decision to close to it.
  onCloseRequested(handler: () => void): Promise<UnlistenFn> {
    return listen(CLOSE_REQUESTED_EVENT, () => handler(), { kind: 'Window', label: this.label })
  }
}

export function getCurrentWindow(): AppWindow {
  return new AppWindow(currentLabel())
}

// Creates nothing when a window with the label exists already.
export async function createWindow(options: WindowOptions): Promise<AppWindow> {
  await invoke('plugin:webview|create_webview_window', { options })
  return new AppWindow(options.label)
}
