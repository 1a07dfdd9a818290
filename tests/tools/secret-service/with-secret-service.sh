#!/usr/bin/env bash
# Runs a command on a private session bus, with or without a Secret Service on it:
#   with-secret-service.sh --keyring DIR (--password TEXT | --locked | --absent) -- command...
# --password  GNOME Keyring's login keyring in DIR, created or unlocked with TEXT
# --locked    the keyring in DIR left locked; the bus starts nothing that could prompt
# --absent    no Secret Service at all
# The command's exit code is this script's.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [[ "${1:-}" != --on-private-bus ]]; then
  exec dbus-run-session --config-file="$here/session-bus.conf" -- "$0" --on-private-bus "$@"
fi
shift

keyring="" mode="" password=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --keyring) keyring="$2"; shift 2 ;;
    --password) mode=unlocked; password="$2"; shift 2 ;;
    --locked) mode=locked; shift ;;
    --absent) mode=absent; shift ;;
    --) shift; break ;;
    *) echo "with-secret-service: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ -n "$mode" && $# -gt 0 ]] || { echo "with-secret-service: a mode and a command are needed" >&2; exit 2; }

daemon=""
runtime=""
cleanup() {
  if [[ -n "$daemon" ]]; then kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true; fi
  if [[ -n "$runtime" ]]; then rm -rf "$runtime"; fi
}
trap cleanup EXIT

if [[ "$mode" != absent ]]; then
  [[ -n "$keyring" ]] || { echo "with-secret-service: --keyring is needed" >&2; exit 2; }
  mkdir -p "$keyring"
  # The daemon's control socket needs a short path of its own.
  runtime="$(mktemp -d)"
  unlock=()
  if [[ "$mode" == unlocked ]]; then unlock=(--unlock); fi
  printf '%s' "$password" | env XDG_DATA_HOME="$keyring" XDG_RUNTIME_DIR="$runtime" \
    gnome-keyring-daemon --foreground --components=secrets "${unlock[@]}" >/dev/null 2>&1 &
  daemon=$!
  owned() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true
  }
  for _ in $(seq 100); do
    owned && break
    sleep 0.1
  done
  owned || { echo "with-secret-service: the Secret Service did not start" >&2; exit 3; }
fi

status=0
"$@" || status=$?
exit "$status"
