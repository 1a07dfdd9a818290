#!/usr/bin/env node
// Runs the service stand-in on loopback until stopped.
//   SERVICE_STAND_IN_PORT   port to listen on (default 8787)
//   SERVICE_STAND_IN_FAIL   routes to fail, e.g. "locations=500,sub=503:2"
import { createServiceStandIn, parseFailures } from './server.mjs'

const port = Number(process.env.SERVICE_STAND_IN_PORT ?? 8787)
const standIn = createServiceStandIn({ failures: parseFailures(process.env.SERVICE_STAND_IN_FAIL) })
const url = await standIn.listen(port)
console.log(`service stand-in on ${url}`)

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => { standIn.close().then(() => process.exit(0)) })
}
