import { createWindow, getCurrentWindow } from '~/bridge/window'
import type { ListKey } from '~/composables/settings'

const WIDTH = 460
const HEIGHT = 560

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
    resizable: false,
    decorations: false,
    transparent: true,
    shadow: false,
    focus: true,
    skipTaskbar: false,
  })
}
