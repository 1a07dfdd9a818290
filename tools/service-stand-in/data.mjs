// Test data of the stand-in. Nothing here is a real credential.

const DAY = 24 * 60 * 60 * 1000

// Sign-in keys and what the service knows about each of them.
//   sub: 'endless' (no end date), 'dated' (ends in 30 days), 'expired' (ended yesterday),
//        'none' (the subscription request fails with 404)
//   boundDevice: a device id the key is already tied to; any other device is refused
export const KEYS = {
  'MIRVAK-TEST-VALID': { firstName: 'Тест', telegramUsername: 'mirvak_tester', sub: 'endless' },
  'MIRVAK-TEST-DATED': { firstName: 'Дата', telegramUsername: 'mirvak_dated', sub: 'dated' },
  'MIRVAK-TEST-EXPIRED': { firstName: 'Прошло', telegramUsername: 'mirvak_expired', sub: 'expired' },
  'MIRVAK-TEST-NOSUB': { firstName: 'Без', telegramUsername: 'mirvak_nosub', sub: 'none' },
  'MIRVAK-TEST-OTHER-DEVICE': {
    firstName: 'Чужой',
    telegramUsername: 'mirvak_other',
    sub: 'endless',
    boundDevice: 'f'.repeat(64),
  },
}

export function subscriptionEnd(kind, now) {
  switch (kind) {
    case 'endless': return null
    case 'dated': return new Date(now.getTime() + 30 * DAY).toISOString()
    case 'expired': return new Date(now.getTime() - DAY).toISOString()
    default: return undefined
  }
}

// Locations on loopback addresses, so that pinging them never leaves the machine.
export const LOCATIONS = [
  { name: 'Германия', country: 'de', ip: '127.0.0.2', port: '443' },
  { name: 'Нидерланды', country: 'ne', ip: '127.0.0.3', address: '', port: '8443', protocol: 'vless' },
  {
    name: 'Финляндия',
    country: 'fin',
    ip: '127.0.0.4',
    address: '127.0.0.4',
    port: '8443',
    protocol: 'hysteria2',
    password: 'stand-in-hysteria-password',
    obfs_password: 'stand-in-obfs-password',
  },
  { name: 'США', country: 'us', ip: '127.0.0.5', port: '443' },
]

export const WHITELIST_PRESET = [
  'youtube.com', 'googlevideo.com', 'ytimg.com', 'instagram.com', 'cdninstagram.com',
  'discord.com', 'discord.gg',
]
