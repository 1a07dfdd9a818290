#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each one for a
# bounded time from its seed corpus in tests/fuzz/corpus/<target>/. A crash, a
# hang (one input running past the timeout), a leak, running out of memory or
# any sanitizer report fails the stage; the input that did it is printed.
#   MIRVAK_FUZZ_SECONDS   time per target (default 30)
#   MIRVAK_FUZZ_TARGETS   names of the targets to run (default: all)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

seconds="${MIRVAK_FUZZ_SECONDS:-30}"
cmake --preset linux-fuzz >/dev/null
cmake --build --preset linux-fuzz

bin=build/linux-fuzz/tests/fuzz
targets=()
if [ -n "${MIRVAK_FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$MIRVAK_FUZZ_TARGETS"
else
  for fuzzer in "$bin"/fuzz_*; do
    [ -x "$fuzzer" ] && targets+=("${fuzzer##*/fuzz_}")
  done
fi
[ "${#targets[@]}" -gt 0 ] || { echo "no fuzz targets were built" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=()
for name in "${targets[@]}"; do
  seeds="tests/fuzz/corpus/$name"
  if [ ! -d "$seeds" ]; then
    echo "fuzz target $name has no seed corpus in $seeds" >&2
    failed+=("$name")
    continue
  fi
  mkdir -p "$work/$name/found"
  echo "== fuzz $name (${seconds}s)"
  # Every seed once as it is, however long (regression cases may be), then fuzzing
  # with short inputs, which is where the speed is. New inputs go to a scratch
  # folder, so the seeds in the repository stay as they are.
  if "$bin/fuzz_$name" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$work/$name/" \
      "$seeds"/* >"$work/$name/log" 2>&1 &&
    "$bin/fuzz_$name" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/$name/" \
      "$work/$name/found" "$seeds" >>"$work/$name/log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^Done ' "$work/$name/log" || true
  else
    tail -n 60 "$work/$name/log"
    for artifact in "$work/$name"/crash-* "$work/$name"/timeout-* "$work/$name"/leak-* \
                    "$work/$name"/oom-* "$work/$name"/slow-unit-*; do
      [ -e "$artifact" ] || continue
      echo "-- ${artifact##*/} ($(stat -c %s "$artifact") bytes, base64):"
      head -c 4096 "$artifact" | base64
    done
    failed+=("$name")
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing passed: ${targets[*]}"
