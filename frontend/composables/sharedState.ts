import type { Ref } from 'vue'
import type { STATE_KEY } from '~/utils/keys'

// Per-window state: the first caller of a key creates it, later callers share it. Windows
// never share it; each runs its own copy of the application.
export function useSharedState<T>(key: STATE_KEY | string, init: () => T): Ref<T> {
  return useState<T>(key, init)
}
