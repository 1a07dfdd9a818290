#!/usr/bin/env bash
# The sanitizer build (preset linux-asan: AddressSanitizer + UndefinedBehaviorSanitizer):
# its unit tests and the end-to-end suites that drive the program. Any sanitizer report
# fails the stage; an AddressSanitizer report from any process of the run does so even
# when no test noticed it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"

cmake --preset linux-asan >/dev/null
cmake --build --preset linux-asan

reports="$root/build/linux-asan/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
# Leaks are checked where a process exits normally (the tests, the stand-ins). The program
# ends with _exit, where no leak check runs: GTK, GLib's type system and the web context
# keep allocations for the life of the process that would only be noise there.
export ASAN_OPTIONS="detect_leaks=1:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
# GCC's UndefinedBehaviorSanitizer beside ASan writes to stderr whatever log_path says; built
# without recovery, its first report ends the process with an error, failing its test.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export MIRVAK_BUILD_DIR="$root/build/linux-asan"

failed=()
ctest --preset linux-asan || failed+=(ctest)
bash scripts/test.d/50-e2e.sh || failed+=(50-e2e)
bash scripts/test.d/51-e2e-stress.sh || failed+=(51-e2e-stress)
bash scripts/test.d/52-e2e-desktop.sh || failed+=(52-e2e-desktop)

for report in "$reports"/*; do
  [ -e "$report" ] || continue
  echo "== sanitizer report $report" >&2
  cat "$report" >&2
  failed+=("${report##*/}")
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "sanitizer stage failed: ${failed[*]}" >&2
  exit 1
fi
