// A page shows whole in its first frame: the font subsets its texts use and the pictures
// every window shows from the program's own files are loaded and decoded before the app
// mounts. Otherwise the text stays invisible while its font loads (font-display: block)
// and a picture first appears once its file has arrived and been decoded.
import logo from '~/assets/Logo.png'

// One character from each Geist subset: Latin, Latin Extended, Cyrillic.
const FONT_SAMPLES = ['A', 'Ā', 'Я']
const PICTURES = [logo, '/img/mirvak-mini-logo.png']
// The files are the program's own and come at once; should one never come, the page
// must still show.
const WAIT_LIMIT_MS = 2000

// Kept for the life of the page, so that the decoded pictures stay in the image cache.
const decoded: HTMLImageElement[] = []

function decodePicture(source: string): Promise<void> {
  const image = new Image()
  image.src = source
  decoded.push(image)
  return image.decode()
}

export default defineNuxtPlugin({
  name: 'first-frame',
  async setup() {
    // The DOM of the unit tests has no font set.
    const fonts: FontFaceSet | undefined = document.fonts
    const loads = [
      ...(fonts ? FONT_SAMPLES.map(sample => fonts.load('16px Geist', sample)) : []),
      ...PICTURES.map(decodePicture),
    ]
    let timer: ReturnType<typeof setTimeout> | undefined
    const limit = new Promise<void>((resolve) => { timer = setTimeout(resolve, WAIT_LIMIT_MS) })
    await Promise.race([Promise.allSettled(loads), limit])
    clearTimeout(timer)
  },
})
