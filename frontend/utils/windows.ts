import { createWindow, getCurrentWindow } from '~/bridge/window'
import type { ListKey } from '~/composables/settings'

const WIDTH = 460
const HEIGHT = 560

// How every window the pages open looks: no frame of the system's, see-through where the
// page paints nothing, and in front at once.
export const PAGE_WINDOW_FRAME = {
  resizable: false,
  decorations: false,
  transparent: true,
  shadow: false,
  focus: true,
} as const

export const HELP_WINDOW = { label: 'help', url: '/help', title: 'Что такое блэклист и вайтлист?' }

export function pickerWindow(list: ListKey) {
  return {
    label: `${list}-programs-choose`,
    url: `/programs-${list}`,
    title: list === 'whitelist' ? 'Добавить программу в вайтлист' : 'Добавить программу в блэклист',
  }
}

// A small window beside the opener; the shell creates nothing when the label is taken.
export async function openSideWindow(target: { label: string, url: string, title: string }) {
  const opener = getCurrentWindow()
  const [position, scale] = await Promise.all([opener.innerPosition(), opener.scaleFactor()])
  await createWindow({
    ...target,
    width: WIDTH,
    height: HEIGHT,
    x: position.x / scale + 30,
    y: position.y / scale - 50,
    ...PAGE_WINDOW_FRAME,
    skipTaskbar: false,
  })
}
