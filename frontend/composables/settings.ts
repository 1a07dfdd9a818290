import { computed, ref } from 'vue'
import { api } from '~/utils/api'
import { SETTINGS_KEY, type ListEntry } from '~/utils/keys'
import { hasEntry, typedEntry } from '~/utils/listEntries'
import { useStore } from './store'

export type ListKey = SETTINGS_KEY.WHITELIST | SETTINGS_KEY.BLACKLIST

export interface GeneralSetting { title: string, description: string, model: boolean, key: string }

export const GENERAL_SETTINGS: readonly Readonly<GeneralSetting>[] = Object.freeze([
  {
    key: SETTINGS_KEY.AUTOSTART,
    title: 'Автозапуск',
    description: 'Добавляет программу в список, для автоматической загрузки с Windows.',
    model: false,
  },
  {
    key: SETTINGS_KEY.SMART_MODE,
    title: 'Умный режим',
    description: 'Экономит трафик и положительно влияет на скорость интернета.',
    model: true,
  },
])

function listOf(value: unknown): ListEntry[] {
  return Array.isArray(value) ? value as ListEntry[] : []
}

// One of the two split lists on the window's copy of the store. Every change writes the
// whole list; the store carries it to the file and the other windows.
export function useListEditor(key: ListKey) {
  const { store, setStoreValue } = useStore()
  const itemToAdd = ref('')
  const current = () => listOf(store.value[key])

  const processList = computed(() => {
    const filter = itemToAdd.value.toLowerCase()
    return current().filter(entry => String(entry.name).toLowerCase().includes(filter))
  })

  // Plain copies: the store's view is read-only.
  function write(list: readonly ListEntry[]) {
    setStoreValue(key, list.map(entry => ({ ...entry })))
  }

  async function addItem() {
    if (itemToAdd.value === '') return
    const name = itemToAdd.value.replaceAll('http://', '').replaceAll('https://', '')
    if (!hasEntry(name, current())) write([...current(), typedEntry(name)])
    itemToAdd.value = ''
  }

  async function addProgram(entry: ListEntry) {
    write([...current(), { ...entry }])
  }

  async function addPreset() {
    const names = await api.user.whitelistPreset()
    const list = current()
    const added = names.filter(name => !hasEntry(name, list)).map(typedEntry)
    write([...current(), ...added])
  }

  async function deleteItem(name: string) {
    write(current().filter(entry => entry.name !== name))
  }

  // The row's position counts in the shown (possibly filtered) list.
  async function finishEditItem(index: number, event: Event) {
    const field = event.target
    if (!(field instanceof HTMLInputElement)) return
    const entry = processList.value[index]
    if (!entry || field.value === entry.name) return
    const list = current()
    const at = list.indexOf(entry)
    if (at < 0) return
    write(list.map((item, i) => i === at ? { ...item, name: field.value } : item))
  }

  return { processList, itemToAdd, addItem, addProgram, addPreset, deleteItem, finishEditItem }
}

export function useSettings() {
  const { store, setStoreValue } = useStore()
  const settingsList = computed(() => GENERAL_SETTINGS.map((row) => {
    const stored = store.value[row.key]
    return { ...row, model: typeof stored === 'boolean' ? stored : row.model }
  }))

  function toggleSetting(key: string) {
    const row = settingsList.value.find(item => item.key === key)
    if (row) setStoreValue(key, !row.model)
  }

  return { settingsList, toggleSetting }
}
