import { computed } from 'vue'
import { createWindow, getCurrentWindow } from '~/bridge/window'
import { PAGE_WINDOW_FRAME } from '~/utils/windows'
import { useSharedState } from './sharedState'

export type MessageVariant = 'error' | 'warning'

export const MESSAGE_TITLES: Record<MessageVariant, string> = {
  error: 'Ошибка!',
  warning: 'Внимание!',
}

export const MESSAGE_WINDOW_SIZE = { width: 340, height: 260 }
export const MESSAGE_WINDOW_LABEL = 'message'

export function messageUrl(variant: MessageVariant, description: string): string {
  return `/message?${new URLSearchParams([['variant', variant], ['description', description]]).toString()}`
}

export function useMessage() {
  const route = useRoute()
  const isMessageShowed = useSharedState<boolean>('is-message-showed', () => false)

  const isWindowEnabled = computed(() => route.name === 'message' || !isMessageShowed.value)

  async function showMesage(variant: MessageVariant = 'error', description = '') {
    const opener = getCurrentWindow()
    const [size, position, scale] = await Promise.all([
      opener.outerSize(), opener.innerPosition(), opener.scaleFactor(),
    ])
    const x = position.x / scale + size.width / scale / 2 - MESSAGE_WINDOW_SIZE.width / 2
    const y = position.y / scale + size.height / scale / 2 - MESSAGE_WINDOW_SIZE.height / 2

    const message = await createWindow({
      label: MESSAGE_WINDOW_LABEL,
      url: messageUrl(variant, description),
      title: MESSAGE_TITLES[variant] ?? MESSAGE_TITLES.error,
      width: MESSAGE_WINDOW_SIZE.width,
      height: MESSAGE_WINDOW_SIZE.height,
      x: Math.round(x),
      y: Math.round(y),
      ...PAGE_WINDOW_FRAME,
      skipTaskbar: true,
      parent: opener.label,
    })
    isMessageShowed.value = true

    const unlisten = message.onCloseRequested(async () => {
      // One close request per message window: later ones belong to a newer window.
      void unlisten.then(stop => stop()).catch(() => {})
      isMessageShowed.value = false
      await opener.setFocus().catch(() => {})
      await opener.unminimize().catch(() => {})
      await message.destroy().catch(error => console.error('closing the message window failed', error))
    })
    await unlisten
  }

  return { isWindowEnabled, showMesage }
}
