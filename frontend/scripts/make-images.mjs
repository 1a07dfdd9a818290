// Renders the pages' pictures into public/ and assets/: country flags from the flag-icons
// package, everything else from the drawings below (our own art). The output is committed;
// run `npm run images` after changing a drawing or the flag list.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { createRequire } from 'node:module'
import { Resvg } from '@resvg/resvg-js'

const root = join(dirname(fileURLToPath(import.meta.url)), '..')
const require = createRequire(import.meta.url)
const flagDir = join(dirname(require.resolve('flag-icons/package.json')), 'flags', '1x1')

// The service's country codes are not all ISO 3166-1: some are its own longer forms.
// Each maps to the ISO flag it stands for; "bal" (the auto-select location) has no flag.
const COUNTRY_FLAGS = {
  al: 'al', am: 'am', arg: 'ar', at: 'at', au: 'au', ba: 'ba', be: 'be', bg: 'bg', br: 'br',
  ca: 'ca', ch: 'ch', cl: 'cl', cz: 'cz', de: 'de', dk: 'dk', ee: 'ee', es: 'es', fi: 'fi',
  fin: 'fi', fr: 'fr', gb: 'gb', ge: 'ge', gr: 'gr', hk: 'hk', hr: 'hr', hu: 'hu', ie: 'ie',
  il: 'il', in: 'in', is: 'is', it: 'it', jap: 'jp', jp: 'jp', kr: 'kr', kz: 'kz', li: 'li',
  lt: 'lt', lu: 'lu', lv: 'lv', md: 'md', mk: 'mk', my: 'my', ne: 'nl', no: 'no', nz: 'nz',
  pl: 'pl', pt: 'pt', ro: 'ro', rs: 'rs', ru: 'ru', se: 'se', si: 'si', sk: 'sk', swe: 'se',
  tr: 'tr', us: 'us',
}
const SMALL_FLAGS = new Set(['de', 'ne', 'ru'])

const GREEN = '#39d98a'
const DARK = '#1c1c1e'
const SURFACE = '#262628'
const RED = '#d93939'

function render(svg, width) {
  return new Resvg(svg, {
    fitTo: { mode: 'width', value: width },
    font: { loadSystemFonts: true, defaultFontFamily: 'DejaVu Sans' },
  }).render().asPng()
}

function write(path, bytes) {
  const full = join(root, path)
  mkdirSync(dirname(full), { recursive: true })
  writeFileSync(full, bytes)
}

// A round flag on a transparent ground.
function roundFlag(isoCode, size) {
  const source = readFileSync(join(flagDir, `${isoCode}.svg`), 'utf8')
  const inner = source.replace(/^[\s\S]*?<svg[^>]*>/, '').replace(/<\/svg>\s*$/, '')
  const viewBox = /viewBox="([^"]+)"/.exec(source)?.[1] ?? '0 0 512 512'
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="${size}" height="${size}" viewBox="0 0 512 512">
    <defs><clipPath id="round"><circle cx="256" cy="256" r="256"/></clipPath></defs>
    <g clip-path="url(#round)"><svg x="0" y="0" width="512" height="512" viewBox="${viewBox}" preserveAspectRatio="xMidYMid slice">${inner}</svg></g>
  </svg>`
  return render(svg, size)
}

const BALANCED_FLAG = `<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">
  <circle cx="24" cy="24" r="24" fill="${GREEN}"/>
  <path d="M14 24.5l6.5 6.5L34 17.5" fill="none" stroke="${DARK}" stroke-width="4.5" stroke-linecap="round" stroke-linejoin="round"/>
</svg>`

// The padlock mark: a shackle over a body with a keyhole.
function padlock(width, height, color = GREEN) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 308 412">
    <path d="M74 180V116a80 80 0 0 1 160 0v64" fill="none" stroke="${color}" stroke-width="40" stroke-linecap="round"/>
    <rect x="14" y="170" width="280" height="228" rx="48" fill="${color}"/>
    <circle cx="154" cy="262" r="30" fill="${DARK}"/>
    <path d="M140 274h28l8 64h-44z" fill="${DARK}"/>
  </svg>`
}

const WORDMARK = `<svg xmlns="http://www.w3.org/2000/svg" width="692" height="222" viewBox="0 0 692 222">
  <g transform="translate(6 8) scale(0.5)">
    <path d="M74 180V116a80 80 0 0 1 160 0v64" fill="none" stroke="${GREEN}" stroke-width="40" stroke-linecap="round"/>
    <rect x="14" y="170" width="280" height="228" rx="48" fill="${GREEN}"/>
    <circle cx="154" cy="262" r="30" fill="${DARK}"/>
    <path d="M140 274h28l8 64h-44z" fill="${DARK}"/>
  </g>
  <text x="182" y="160" font-family="DejaVu Sans" font-weight="bold" font-size="128" letter-spacing="-5" fill="#ffffff">mirvak</text>
</svg>`

// Seven small tiles for the services that the whitelist preset covers.
const SERVICE_GLYPHS = [
  ['#e5484d', '<path d="M14 11l12 7-12 7z" fill="#fff"/>'],
  ['#2aabee', '<path d="M9 18l17-7-3 15-5-4-3 3v-5l8-6-10 5z" fill="#fff"/>'],
  ['#1db954', '<path d="M15 25V12l10-2v12" fill="none" stroke="#fff" stroke-width="2.5" stroke-linecap="round"/><circle cx="13" cy="25" r="3" fill="#fff"/><circle cx="23" cy="22" r="3" fill="#fff"/>'],
  ['#c13584', '<rect x="10" y="10" width="16" height="16" rx="5" fill="none" stroke="#fff" stroke-width="2.5"/><circle cx="18" cy="18" r="4" fill="none" stroke="#fff" stroke-width="2.5"/>'],
  ['#5865f2', '<path d="M10 12h16v10h-9l-5 4v-4h-2z" fill="#fff"/>'],
  ['#0a84ff', '<circle cx="18" cy="18" r="8" fill="none" stroke="#fff" stroke-width="2.2"/><path d="M10 18h16M18 10c-4 5-4 11 0 16M18 10c4 5 4 11 0 16" fill="none" stroke="#fff" stroke-width="1.8"/>'],
  ['#9146ff', '<rect x="9" y="13" width="18" height="11" rx="5" fill="#fff"/><path d="M13 17v3M11.5 18.5h3" stroke="#9146ff" stroke-width="1.8" stroke-linecap="round"/><circle cx="22" cy="17.5" r="1.3" fill="#9146ff"/><circle cx="24" cy="20" r="1.3" fill="#9146ff"/>'],
]

function serviceIcon(color, glyph) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="36" height="36" viewBox="0 0 36 36">
    <rect width="36" height="36" rx="9" fill="${color}"/>${glyph}
  </svg>`
}

// Help pictures: a tile with a drawing and a hand-lettered word beside it.
function helpPicture(width, color, drawing, word) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="128" viewBox="0 0 ${width} 128">
    <rect width="128" height="128" rx="20" fill="${SURFACE}"/>
    <g fill="none" stroke="${color}" stroke-width="5" stroke-linecap="round" stroke-linejoin="round">${drawing}</g>
    <text x="148" y="82" font-family="DejaVu Sans" font-style="italic" font-weight="bold" font-size="46" letter-spacing="-1" fill="${color}" transform="rotate(-3 148 82)">${word}</text>
  </svg>`
}

const WHITELIST_DRAWING = `
  <path d="M34 24h44l16 16v64H34z"/>
  <path d="M46 66h8v22h-8zM54 84c8 2 18 2 24 0 2-6 3-12 2-16-6-1-12-1-14-2l2-10c0-4-6-6-8 0l-6 10"/>
  <path d="M58 44l6 6 12-12"/>`
const BLACKLIST_DRAWING = `
  <path d="M30 26c0-6 10-6 10 0v70c0 6 10 6 10 0V34h50v62"/>
  <path d="M56 46h34M56 58h34M56 70h22" />
  <path d="M54 42l40 24" />
  <circle cx="92" cy="92" r="14"/><path d="M82 102l20-20"/>`

// An icon file holding one 32 x 32 PNG image.
function icoFromPng(png) {
  const header = Buffer.alloc(22)
  header.writeUInt16LE(0, 0)
  header.writeUInt16LE(1, 2)
  header.writeUInt16LE(1, 4)
  header.writeUInt8(32, 6)
  header.writeUInt8(32, 7)
  header.writeUInt8(0, 8)
  header.writeUInt8(0, 9)
  header.writeUInt16LE(1, 10)
  header.writeUInt16LE(32, 12)
  header.writeUInt32LE(png.length, 14)
  header.writeUInt32LE(22, 18)
  return Buffer.concat([header, png])
}

for (const [code, iso] of Object.entries(COUNTRY_FLAGS)) {
  write(`public/img/countries/${code}.png`, roundFlag(iso, SMALL_FLAGS.has(code) ? 40 : 160))
}
write('public/img/countries/bal.png', render(BALANCED_FLAG, 48))

SERVICE_GLYPHS.forEach(([color, glyph], i) => {
  write(`public/img/services/${i + 1}.png`, render(serviceIcon(color, glyph), 36))
})

const wordmark = render(WORDMARK, 692)
write('assets/Logo.png', wordmark)
write('public/Logo.png', wordmark)
write('public/img/mirvak-mini-logo.png', render(padlock(308, 412), 308))
write('public/img/mini-logo.png', new Resvg(padlock(52, 53).replace('viewBox="0 0 308 412"', 'viewBox="-52 0 412 412" preserveAspectRatio="xMidYMid meet"'), { fitTo: { mode: 'width', value: 52 } }).render().asPng())
write('public/favicon.ico', icoFromPng(render(padlock(32, 32).replace('viewBox="0 0 308 412"', 'viewBox="-52 0 412 412"'), 32)))
write('public/img/help/whitelist.png', render(helpPicture(408, GREEN, WHITELIST_DRAWING, 'Вайтлист'), 408))
write('public/img/help/blacklist.png', render(helpPicture(440, RED, BLACKLIST_DRAWING, 'Блеклист'), 440))
write('public/robots.txt', '\r\n')

console.log(`wrote ${Object.keys(COUNTRY_FLAGS).length + 1} flags, ${SERVICE_GLYPHS.length} service icons and the logos`)
