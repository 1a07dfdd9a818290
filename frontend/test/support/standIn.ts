// The service stand-in, started on loopback for one test file, with the pages pointed at it.
import { afterAll, afterEach, beforeAll } from 'vitest'
import { createServiceStandIn } from '../../../tools/service-stand-in/server.mjs'

export interface StandIn {
  url: string
  requests: { method: string, path: string, headers: Record<string, string | undefined> }[]
  fail(path: string, status: number, times?: number): void
  reset(): void
  hits(path: string, method?: string): number
  listen(port?: number): Promise<string>
  close(): Promise<void>
}

export function useStandIn(): { current: StandIn } {
  const holder = {} as { current: StandIn }
  beforeAll(async () => {
    const standIn = createServiceStandIn() as unknown as StandIn
    standIn.url = await standIn.listen(0)
    useRuntimeConfig().public.API_BASE_URL = standIn.url
    holder.current = standIn
  })
  afterEach(() => holder.current.reset())
  afterAll(() => holder.current.close())
  return holder
}

export function clearCookies() {
  for (const pair of document.cookie.split(/;\s*/).filter(Boolean)) {
    const name = pair.slice(0, pair.indexOf('='))
    document.cookie = `${name}=; Path=/; Max-Age=-1`
  }
}

// Signs in at the stand-in directly and leaves the cookies a sign-in leaves.
export async function signInAt(standIn: StandIn, key: string) {
  const result = await $fetch<{ access_token: string }>(`${standIn.url}/auth/key-sign-in`, { method: 'POST', body: { key } })
  document.cookie = `authToken=${result.access_token}; Path=/`
  document.cookie = 'isPremium=true; Path=/'
}
