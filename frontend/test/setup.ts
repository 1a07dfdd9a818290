import { vi } from 'vitest'

// A wait ends as soon as its condition holds; the longer limit only keeps a loaded machine
// (real requests to the service stand-in) from failing a test that would pass.
const waitFor = vi.waitFor
vi.waitFor = ((callback, options) =>
  waitFor(callback, typeof options === 'number' ? options : { timeout: 10_000, ...options })) as typeof vi.waitFor
