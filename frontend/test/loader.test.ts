import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mountSuspended } from '@nuxt/test-utils/runtime'
import LoaderPage from '~/pages/loader.vue'
import LoadingBar from '~/components/LoadingBar.vue'
import { FakeShell, flushPromises } from './support/fakeShell'

const MANIFEST = { clientManifest: [{ name: 'mirvak-vpn.exe', checksum: '0'.repeat(64), localPath: 'mirvak-vpn.exe' }] }

function updater(updateInfo: string) {
  return new FakeShell()
    .answer('get_skip_update_status', () => false)
    .answer('check_updates', () => ({ updateInfo, clientManifest: MANIFEST }))
}

async function startLoader(fake: FakeShell) {
  fake.install()
  const page = await mountSuspended(LoaderPage, { route: '/loader' })
  await flushPromises()
  return page
}

async function arrivesAt(path: string) {
  await vi.waitFor(() => expect(useRoute().path).toBe(path))
}

function barWidth(page: Awaited<ReturnType<typeof startLoader>>): string {
  return (page.find('.fill').element as HTMLElement).style.width
}

beforeEach(async () => {
  await navigateTo('/loader')
})
afterEach(() => { delete window.__MIRVAK_IPC__ })

describe('loader', () => {
  it('moves on to "/" without checking when updates are skipped', async () => {
    const fake = updater('{}').answer('get_skip_update_status', () => true)
    const page = await startLoader(fake)
    expect(fake.calls('check_updates')).toEqual([])
    expect(page.find('.status').text()).toBe('')
    await arrivesAt('/')
  })

  it.each([
    ['required without hasUpdate', '{"required":true,"hasUpdate":false}'],
    ['hasUpdate without required', '{"required":false,"hasUpdate":true}'],
    ['hasUpdate alone', '{"hasUpdate":true}'],
    ['"true" as text', '{"required":"true","hasUpdate":"true"}'],
    ['a number', '5'],
    ['a list', '[true,true]'],
    ['null', 'null'],
  ])('does not download for %s', async (_, updateInfo) => {
    const fake = updater(updateInfo)
    const page = await startLoader(fake)
    expect(fake.calls('check_updates')).toHaveLength(1)
    expect(fake.calls('get_update')).toEqual([])
    expect(page.find('.status').text()).toBe('Поиск обновлений')
    await arrivesAt('/')
  })

  it('downloads a required update, showing rounded progress from 1 %', async () => {
    let finish!: (value: boolean) => void
    const fake = updater('{"required":true,"hasUpdate":true}')
      .answer('get_update', () => new Promise<boolean>((resolve) => { finish = resolve }))
    const page = await startLoader(fake)

    expect(fake.calls('get_update')[0]!.args).toEqual({ manifest: MANIFEST })
    expect(page.find('.status').text()).toBe('Загрузка обновлений')
    expect(page.findComponent(LoadingBar).props()).toMatchObject({ progress: 1, isLoading: true })
    expect(barWidth(page)).toBe('1%')

    const steps: [unknown, string][] = [[12.5, '13%'], [null, '13%'], ['50', '13%'], [49.49, '49%'], [173.2, '100%']]
    for (const [payload, width] of steps) {
      fake.emit('update-progress', payload)
      await flushPromises()
      expect(barWidth(page)).toBe(width)
    }
    expect(useRoute().path).toBe('/loader')

    finish(true)
    await flushPromises()
    await arrivesAt('/')
  })

  it.each([
    ['the skip switch fails', (f: FakeShell) => f.answer('get_skip_update_status', () => { throw 'no switch' })],
    ['the check fails', (f: FakeShell) => f.answer('check_updates', () => { throw 'Server responded with status: 500' })],
    ['the reply is not JSON', (f: FakeShell) => f.answer('check_updates', () => ({ updateInfo: 'Unknown error', clientManifest: MANIFEST }))],
    ['the download fails', (f: FakeShell) => f
      .answer('check_updates', () => ({ updateInfo: '{"required":true,"hasUpdate":true}', clientManifest: MANIFEST }))
      .answer('get_update', () => { throw 'Failed to download file from x: y' })],
  ])('goes on to "/" when %s', async (_, breakIt) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    await startLoader(breakIt(updater('{}')))
    await arrivesAt('/')
    expect(error).toHaveBeenCalledTimes(1)
  })
})

describe('LoadingBar', () => {
  it.each([
    [{ progress: 0 }, '0%'],
    [{ progress: 0.5 }, '1%'],
    [{ progress: 250 }, '100%'],
    [{ progress: 15, min: 10, max: 20 }, '50%'],
    [{ progress: 5, min: 5, max: 5 }, '0%'],
  ])('shows %o as %s', async (props, width) => {
    const bar = await mountSuspended(LoadingBar, { props })
    expect((bar.find('.fill').element as HTMLElement).style.width).toBe(width)
  })
})
