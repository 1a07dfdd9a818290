import { onMounted, ref } from 'vue'
import { listen, type UnlistenFn } from '~/bridge/event'
import { commands, type Manifest } from '~/utils/commands'

export const UPDATE_PROGRESS_EVENT = 'update-progress'
export const STATUS_CHECKING = 'Поиск обновлений'
export const STATUS_DOWNLOADING = 'Загрузка обновлений'

interface UpdateInfo { required?: unknown, hasUpdate?: unknown }

function needsUpdate(updateInfo: string): boolean {
  const info: unknown = JSON.parse(updateInfo)
  if (info === null || typeof info !== 'object' || Array.isArray(info)) return false
  const { required, hasUpdate } = info as UpdateInfo
  return required === true && hasUpdate === true
}

// The first page of the main window: an optional update check and download, then on to
// sign-in. A step that fails never strands the user here: the program works without the
// update, so the failure is logged and the loader moves on as if there were none.
export function useLoader() {
  const isLoading = ref(false)
  const progress = ref(0)
  const status = ref('')
  let manifest: Manifest | undefined

  async function update() {
    if (await commands.getSkipUpdateStatus()) return
    status.value = STATUS_CHECKING
    const check = await commands.checkUpdates()
    manifest = check.clientManifest
    if (!needsUpdate(check.updateInfo)) return
    isLoading.value = true
    status.value = STATUS_DOWNLOADING
    progress.value = 1
    await commands.getUpdate(manifest)
  }

  async function run() {
    try {
      await update()
    } catch (error) {
      console.error('update step failed, going on without it', error)
    }
    await navigateTo('/')
  }

  function onProgress(payload: unknown) {
    if (typeof payload === 'number' && Number.isFinite(payload)) progress.value = Math.round(payload)
  }

  let unlisten: Promise<UnlistenFn> | undefined
  function subscribe() {
    unlisten = listen<unknown>(UPDATE_PROGRESS_EVENT, message => onProgress(message.payload))
    unlisten.catch(error => console.error('listening to update progress failed', error))
    return unlisten
  }

  onMounted(() => { void run() })

  return { isLoading, progress, status, subscribe, run, stop: () => unlisten?.then(fn => fn()) }
}
