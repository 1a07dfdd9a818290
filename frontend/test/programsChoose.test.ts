import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mountSuspended } from '@nuxt/test-utils/runtime'
import ProgramsChoose from '~/components/ProgramsChoose.vue'
import { ENTRY_TYPE, SETTINGS_KEY, STATE_KEY, type ListEntry } from '~/utils/keys'
import { FakeShell, flushPromises } from './support/fakeShell'

const mounted: { unmount(): void }[] = []
const RUNNING = [
  { name: 'game.exe', logo: 'R0FNRQ==' },
  { name: 'Browser.exe', logo: 'QlJPV1NFUg==' },
  { name: 'game.exe', logo: 'U0VDT05E' },
  { name: '', logo: 'RU1QVFk=' },
  { name: 'chat.exe', logo: 'Q0hBVA==' },
]

function store() {
  return useState<Record<string, unknown>>(STATE_KEY.STORE)
}

function listed(key: string) {
  return (store().value[key] as ListEntry[]).map(entry => [entry.name, entry.logo])
}

function shell(dialogAnswer: string | null = null) {
  return new FakeShell()
    .answer('get_processes', () => RUNNING)
    .answer('plugin:dialog|open', () => dialogAnswer)
    .answer('get_logo_from_path', ({ path }) => `logo-of:${String(path).length}`)
    .install()
}

async function open(type: SETTINGS_KEY.WHITELIST | SETTINGS_KEY.BLACKLIST = SETTINGS_KEY.WHITELIST) {
  const picker = await mountSuspended(ProgramsChoose, { props: { type } })
  mounted.push(picker)
  await flushPromises()
  return picker
}

function rows(picker: Awaited<ReturnType<typeof open>>) {
  return picker.findAll('.row').map(row => [row.find('.name').text(), row.find('button').text()])
}

beforeEach(() => {
  store().value = { whitelist: [], blacklist: [] }
})
afterEach(() => {
  for (const picker of mounted.splice(0)) picker.unmount()
  delete window.__MIRVAK_IPC__
})

describe('program picker', () => {
  it('lists each running program once, marking those already listed as programs', async () => {
    store().value.whitelist = [
      { name: 'chat.exe', logo: '', type: ENTRY_TYPE.PROGRAM },
      { name: 'browser.exe', logo: '', type: ENTRY_TYPE.PROGRAM },
      { name: 'game.exe', logo: '', type: ENTRY_TYPE.UNKNOWN },
    ]
    shell()
    const picker = await open()
    expect(rows(picker)).toEqual([['game.exe', 'Добавить'], ['Browser.exe', 'Добавить'], ['chat.exe', 'Добавлено']])
    expect(picker.find('.row img').attributes('src')).toBe('data:image/png;base64,R0FNRQ==')
    expect(picker.find('.spinner').exists()).toBe(false)

    await picker.find('input').setValue('BROW')
    expect(rows(picker)).toEqual([['Browser.exe', 'Добавить']])
  })

  it('adds a running program to its own list and marks it', async () => {
    shell()
    const picker = await open(SETTINGS_KEY.BLACKLIST)
    await picker.findAll('.row button')[1]!.trigger('click')
    expect(rows(picker)[1]).toEqual(['Browser.exe', 'Добавлено'])
    expect(store().value.blacklist).toEqual([{ name: 'Browser.exe', logo: 'data:image/png;base64,QlJPV1NFUg==', type: 'Программа' }])
    expect(store().value.whitelist).toEqual([])
  })

  it.each([
    ['a Windows path of a listed program marks its row', 'C:\\Games\\game.exe', 'game.exe', true],
    ['a path with forward slashes', '/opt/tools/other.exe', 'other.exe', false],
  ])('adds a chosen file: %s', async (_, path, name, marks) => {
    const fake = shell(path)
    const picker = await open()
    await picker.find('.choose').trigger('click')
    await vi.waitFor(() => expect(listed('whitelist')).toEqual([[name, `data:image/png;base64,logo-of:${path.length}`]]))
    expect(fake.calls('plugin:dialog|open')[0]!.args).toMatchObject({
      options: { multiple: false, directory: false, filters: [{ name: 'ext filter', extensions: ['exe'] }] },
    })
    expect(fake.calls('get_logo_from_path')[0]!.args).toEqual({ path })
    expect(rows(picker)[0]![1]).toBe(marks ? 'Добавлено' : 'Добавить')

    await picker.find('.choose').trigger('click')
    await vi.waitFor(() => expect(listed('whitelist')).toHaveLength(2))
  })

  it.each<[string, string | null, () => unknown]>([
    ['a cancelled dialog', null, () => null],
    ['a path ending in a separator', 'C:\\Games\\', () => 'aWNvbg=='],
    ['a rejected icon', 'C:\\x.exe', () => { throw { code: 'process', message: 'Process: no file' } }],
  ])('adds nothing for %s', async (_, path, logo) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const fake = shell(path).answer('get_logo_from_path', logo)
    const picker = await open()
    await picker.find('.choose').trigger('click')
    await flushPromises()
    await vi.waitFor(() => expect(fake.calls('plugin:dialog|open')).toHaveLength(1))
    await flushPromises()
    expect(store().value.whitelist).toEqual([])
  })

  it('keeps the spinner and no rows when the listing fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    shell().answer('get_processes', () => { throw { code: 'process', message: 'Process: snapshot failed' } })
    const picker = await open()
    expect(picker.find('.spinner').exists()).toBe(true)
    expect(rows(picker)).toEqual([])
  })
})
