// A stand-in for the VPN service's HTTP API, on loopback. It answers the requests the
// pages make, with the test keys and locations of data.mjs, and can be told to fail a
// route with a status (in code, over HTTP under /__stand-in/, or by the environment).
import { createHash, randomBytes } from 'node:crypto'
import { createServer } from 'node:http'
import { KEYS, LOCATIONS, WHITELIST_PRESET, subscriptionEnd } from './data.mjs'

export const DEVICE_HEADER = 'mirvak-unique-id'
const CONTROL_PREFIX = '/__stand-in/'

function vlessId(key) {
  const hex = createHash('sha256').update(`vless:${key}`).digest('hex')
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-4${hex.slice(13, 16)}-8${hex.slice(17, 20)}-${hex.slice(20, 32)}`
}

// "locations=500,sub=503:2" -> route failures (the number after ":" limits how many times).
export function parseFailures(text) {
  const failures = []
  for (const item of (text ?? '').split(',').map(s => s.trim()).filter(Boolean)) {
    const match = /^([^=]+)=(\d{3})(?::(\d+))?$/.exec(item)
    if (!match) throw new Error(`bad failure switch "${item}" (want route=status[:times])`)
    failures.push({ path: match[1].replace(/^\/+/, ''), status: Number(match[2]), times: match[3] ? Number(match[3]) : Infinity })
  }
  return failures
}

export function createServiceStandIn({ now = () => new Date(), failures = [] } = {}) {
  const tokens = new Map()
  const devices = new Map()
  const failing = new Map()
  const requests = []

  function fail(path, status, times = Infinity) {
    failing.set(path.replace(/^\/+/, ''), { status, times })
  }
  for (const failure of failures) fail(failure.path, failure.status, failure.times)

  function reset() {
    failing.clear()
    requests.length = 0
  }

  function hits(path, method) {
    const route = path.replace(/^\/+/, '')
    return requests.filter(r => r.path === route && (method === undefined || r.method === method)).length
  }

  function send(res, status, body) {
    res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' })
    res.end(JSON.stringify(body))
  }

  function signedInKey(req) {
    const match = /^Bearer (.+)$/.exec(req.headers.authorization ?? '')
    return match ? tokens.get(match[1]) : undefined
  }

  async function readJson(req) {
    const chunks = []
    for await (const chunk of req) chunks.push(chunk)
    const text = Buffer.concat(chunks).toString('utf8')
    return text ? JSON.parse(text) : undefined
  }

  const routes = {
    'POST auth/key-sign-in': async (req, res) => {
      const body = await readJson(req).catch(() => undefined)
      const key = typeof body?.key === 'string' ? body.key.trim() : ''
      if (!KEYS[key]) return send(res, 401, { message: 'Unknown key' })
      const token = randomBytes(24).toString('hex')
      tokens.set(token, key)
      send(res, 201, { access_token: token })
    },
    'GET user/me': (req, res, key) => {
      const device = req.headers[DEVICE_HEADER]
      if (typeof device !== 'string' || device === '') return send(res, 400, { message: 'Device id missing' })
      const bound = devices.get(key) ?? KEYS[key].boundDevice
      if (bound === undefined) devices.set(key, device)
      else if (bound !== device) return send(res, 403, { message: 'Another device uses this subscription' })
      const { firstName, telegramUsername } = KEYS[key]
      send(res, 200, { firstName, telegramUsername })
    },
    'GET vpn/users/current': (_req, res, key) => send(res, 200, { proxies: { vless: { id: vlessId(key) } } }),
    'GET sub': (_req, res, key) => {
      const end = subscriptionEnd(KEYS[key].sub, now())
      if (end === undefined) return send(res, 404, { message: 'No subscription' })
      send(res, 200, { expiresAt: end })
    },
    'GET locations': (_req, res) => send(res, 200, { locations: LOCATIONS }),
    'GET locations/auto': (_req, res) => send(res, 200, { location: LOCATIONS[0] }),
    'GET preset/mirvak-whitelist': (_req, res) => send(res, 200, { preset: { whitelist: WHITELIST_PRESET } }),
  }

  async function control(req, res, action) {
    if (req.method === 'POST' && action === 'fail') {
      const body = await readJson(req).catch(() => undefined)
      if (typeof body?.path !== 'string' || !Number.isInteger(body?.status)) {
        return send(res, 400, { message: 'want {path, status, times?}' })
      }
      fail(body.path, body.status, Number.isInteger(body.times) ? body.times : Infinity)
      return send(res, 200, { ok: true })
    }
    if (req.method === 'POST' && action === 'reset') {
      reset()
      return send(res, 200, { ok: true })
    }
    if (req.method === 'GET' && action === 'requests') return send(res, 200, requests)
    send(res, 404, { message: 'unknown control' })
  }

  async function handle(req, res) {
    // The pages come from the program's own loopback origin, never from this one.
    res.setHeader('Access-Control-Allow-Origin', req.headers.origin ?? '*')
    res.setHeader('Vary', 'Origin')
    res.setHeader('Access-Control-Allow-Headers', 'Accept, Authorization, Content-Type, MIRVAK-UNIQUE-ID')
    res.setHeader('Access-Control-Allow-Methods', 'GET, POST, OPTIONS')
    if (req.method === 'OPTIONS') {
      res.writeHead(204)
      return res.end()
    }

    const url = new URL(req.url ?? '/', 'http://stand-in')
    if (url.pathname.startsWith(CONTROL_PREFIX)) return control(req, res, url.pathname.slice(CONTROL_PREFIX.length))

    const path = url.pathname.replace(/^\/+/, '')
    requests.push({
      method: req.method,
      path,
      headers: {
        accept: req.headers.accept,
        'content-type': req.headers['content-type'],
        authorization: req.headers.authorization,
        [DEVICE_HEADER]: req.headers[DEVICE_HEADER],
      },
    })

    const failure = failing.get(path)
    if (failure && failure.times > 0) {
      failure.times -= 1
      return send(res, failure.status, { message: `failing on request (${failure.status})` })
    }

    const route = routes[`${req.method} ${path}`]
    if (!route) return send(res, 404, { message: 'Not found' })
    if (path === 'auth/key-sign-in') return route(req, res)
    const key = signedInKey(req)
    if (!key) return send(res, 401, { message: 'Unauthorized' })
    return route(req, res, key)
  }

  const server = createServer((req, res) => {
    handle(req, res).catch((error) => {
      if (!res.headersSent) send(res, 500, { message: String(error) })
      else res.destroy()
    })
  })

  return {
    server,
    requests,
    fail,
    reset,
    hits,
    // Only ever on a loopback address.
    listen(port = 0, host = '127.0.0.1') {
      return new Promise((resolve, reject) => {
        server.once('error', reject)
        server.listen(port, host, () => {
          const address = server.address()
          resolve(`http://${host}:${address.port}`)
        })
      })
    },
    close() {
      return new Promise(resolve => server.close(() => resolve()))
    },
  }
}
