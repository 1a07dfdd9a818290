// The pages run only in the program's windows: client-side rendering, built ahead of time
// into static files that the program embeds.

const DEFAULT_API_BASE_URL = 'https://api.mirvak-vpn.com'
// The address pinged to learn whether the network is up. Test builds point it at loopback
// so that they never send anything off the machine.
const DEFAULT_PING_PROBE_TARGET = '8.8.8.8'

// Every route gets a page shell of its own, so a window can open on any of them.
const ROUTES = [
  '/', '/expired', '/vpn', '/servers', '/settings', '/programs-whitelist', '/programs-blacklist',
  '/help', '/loader', '/message',
]

// Where list entries get their icons ("/ip3/<name>.ico"). Test builds point it at loopback.
const DEFAULT_FAVICON_SERVICE_URL = 'https://icons.duckduckgo.com'

function faviconServiceUrl(): string {
  return (process.env.MIRVAK_FAVICON_SERVICE_URL?.trim() || DEFAULT_FAVICON_SERVICE_URL).replace(/\/+$/, '')
}

function apiBaseUrl(): string {
  const value = process.env.MIRVAK_API_BASE_URL?.trim() || DEFAULT_API_BASE_URL
  return value.replace(/\/+$/, '')
}

function pingProbeTarget(): string {
  return process.env.MIRVAK_PING_PROBE_TARGET?.trim() || DEFAULT_PING_PROBE_TARGET
}

export default defineNuxtConfig({
  compatibilityDate: '2025-07-15',
  ssr: false,
  devtools: { enabled: false },
  telemetry: false,
  css: ['~/assets/css/main.css'],
  app: {
    head: {
      meta: [{ name: 'viewport', content: 'width=device-width, initial-scale=1' }],
    },
  },
  runtimeConfig: {
    public: {
      key: 'mirvak-vpn',
      API_BASE_URL: apiBaseUrl(),
      COOKIES_MAX_AGE: 1209600,
      HAS_BALANCED_SERVER: false,
    },
  },
  vite: {
    define: {
      __MIRVAK_PING_PROBE_TARGET__: JSON.stringify(pingProbeTarget()),
      __MIRVAK_FAVICON_SERVICE_URL__: JSON.stringify(faviconServiceUrl()),
    },
  },
  nitro: {
    prerender: {
      routes: ROUTES,
      crawlLinks: false,
    },
  },
  typescript: {
    strict: true,
  },
})
