#!/bin/sh
# Runs a Windows test program under Wine with its output in a file. Programs that the
# tests start may outlive the test program and would hold a pipe open: ctest would
# wait for them.
set -u
log="$1.log"
wine "$@" >"$log" 2>&1 </dev/null
code=$?
cat "$log"
# A test program that never reached its tests (replaced entry point, failed load)
# prints no summary: that is a failure whatever its exit code.
if ! grep -q '^\[==========\] .* ran\.' "$log"; then
  echo "no test summary from $1" >&2
  exit 1
fi
exit "$code"
