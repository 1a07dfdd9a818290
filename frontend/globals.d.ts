// Build settings that the build writes into the scripts.
declare const __MIRVAK_PING_PROBE_TARGET__: string
declare const __MIRVAK_FAVICON_SERVICE_URL__: string
