// The service's messenger bot: subscriptions are bought and keys handed out there.
export const BOT_URL = 'https://t.me/mirvak_vpn_bot'

// The shell decides where a new window's address opens; nothing waits for it.
export function openBotUrl() {
  window.open(BOT_URL, '_blank')
}
