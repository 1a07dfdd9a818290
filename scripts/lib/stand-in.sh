# The settings that test and local builds compile into the pages: the service stand-in
# (tools/service-stand-in, on its default port) instead of the real service, and the
# network probe and list icons on loopback too. Sourced (in a subshell) right before
# scripts/build-pages.sh, so that nothing else in a run sees them.
export MIRVAK_API_BASE_URL=http://127.0.0.1:8787
export MIRVAK_PING_PROBE_TARGET=127.0.0.1
export MIRVAK_FAVICON_SERVICE_URL=http://127.0.0.1:8787/icons
