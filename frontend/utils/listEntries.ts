import { ENTRY_TYPE, type ListEntry } from './keys'

export const PROGRAM_EXTENSIONS = ['exe', 'bat', 'msi', 'jar', 'py'] as const
export const FAVICON_SERVICE_URL: string = __MIRVAK_FAVICON_SERVICE_URL__

const DOMAIN = /^(?!-)(?:[a-zA-Z0-9-]{1,63}(?<!-)\.)+[a-zA-Z]{2,63}$/i
const OCTET = '(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)'
const IP_ADDRESS = new RegExp(`^${OCTET}\\.${OCTET}\\.${OCTET}\\.${OCTET}$`)
const PROGRAM = /^.*\.(exe|bat|msi|jar|py)$/

export function isDomainName(name: string): boolean {
  if (!DOMAIN.test(name)) return false
  const last = name.slice(name.lastIndexOf('.') + 1).toLowerCase()
  return !(PROGRAM_EXTENSIONS as readonly string[]).includes(last)
}

export function isIpAddress(name: string): boolean {
  return IP_ADDRESS.test(name)
}

export function isProgramName(name: string): boolean {
  return PROGRAM.test(name)
}

export function classifyEntry(name: string): ENTRY_TYPE {
  if (isDomainName(name)) return ENTRY_TYPE.DOMAIN
  if (isIpAddress(name)) return ENTRY_TYPE.IP_ADDRESS
  if (isProgramName(name)) return ENTRY_TYPE.PROGRAM
  return ENTRY_TYPE.UNKNOWN
}

export function faviconUrl(name: string): string {
  return `${FAVICON_SERVICE_URL}/ip3/${name}.ico`
}

export function hasEntry(name: string, list: readonly ListEntry[]): boolean {
  return list.some(entry => entry.name === name)
}

export function typedEntry(name: string): ListEntry {
  return { name, logo: faviconUrl(name), type: classifyEntry(name) }
}
