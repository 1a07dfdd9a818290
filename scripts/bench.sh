#!/usr/bin/env bash
# Builds the release benchmarks (preset linux-bench: release, WebDriver access, the
# programs of tests/bench) and prints one table: each figure of the program beside
# its floor, both measured in this run on this machine. Figures, not tests: nothing
# here passes or fails on a number, and the test run does not call it.
#
# Run after scripts/install-deps.sh. The connect figure needs root (the engine
# stand-in makes a TUN device); without it that row says so.
#
#   MIRVAK_BENCH_HASH_FILES  files in the hashing folder (2000)
#   MIRVAK_BENCH_HASH_KIB    size of each file in KiB (250: 500 MB in all)
#   MIRVAK_BENCH_RUNS        start-ups measured per program (5; the median is shown)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

hash_files="${MIRVAK_BENCH_HASH_FILES:-2000}"
hash_kib="${MIRVAK_BENCH_HASH_KIB:-250}"
build="$root/build/linux-bench"
work="$(mktemp -d)"
server=""
cleanup() {
  if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== building (pages against the stand-ins, preset linux-bench)" >&2
(source scripts/lib/stand-in.sh && ./scripts/build-pages.sh) >&2
cmake --preset linux-bench >&2
cmake --build --preset linux-bench >&2
if [[ ! -d tests/e2e/node_modules ]]; then
  (cd tests/e2e && npm ci --no-audit --no-fund) >&2
fi

# Runs a command, prints "<seconds> <peak KiB of its largest process>".
measure() {
  python3 - "$@" <<'EOF'
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
elapsed = time.monotonic() - start
print(f"{elapsed:.4f} {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}")
EOF
}

# The best of three runs (after one that fills the page cache): "<seconds> <peak KiB>".
best_of_three() {
  "$@" >/dev/null
  for _ in 1 2 3; do measure "$@"; done | sort -n | head -1
}

echo "== hashing: $hash_files files of $hash_kib KiB" >&2
folder="$work/program"
python3 - "$folder" "$hash_files" "$hash_kib" <<'EOF'
import os, sys
folder, files, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(files):
    sub = os.path.join(folder, f"d{i % 16}")
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, f"f{i}.bin"), "wb") as f:
        f.write(os.urandom(kib * 1024))
EOF
read -r hash_s hash_kib_peak < <(best_of_three "$build/tests/bench/mirvak_scan_folder" "$folder")
read -r openssl_s openssl_kib_peak < <(best_of_three sh -c \
  'find "$1" -type f -print0 | xargs -0 -n "$2" -P 8 openssl dgst -sha256' sh "$folder" "$(( (hash_files + 7) / 8 ))")
rm -rf "$folder"

echo "== scrambling" >&2
"$build/tests/bench/mirvak_bench" --benchmark_filter='^Scramble' --benchmark_format=json \
  --benchmark_min_time=0.5 > "$work/scramble.json"

echo "== shell: the program and a bare web view, under Xvfb" >&2
pages_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
python3 -m http.server --bind 127.0.0.1 --directory frontend/.output/public "$pages_port" \
  >/dev/null 2>&1 &
server=$!
export NO_AT_BRIDGE=1
unset DBUS_SESSION_BUS_ADDRESS
xvfb_run() { "$root/scripts/lib/with-xvfb" "$@"; }
(cd tests/e2e && MIRVAK_BUILD_DIR="$build" xvfb_run node shell.bench.mjs program) > "$work/program.json"
(cd tests/e2e && MIRVAK_PROGRAM="$build/tests/bench/mirvak_bare_webview" \
  xvfb_run node shell.bench.mjs bare "http://127.0.0.1:$pages_port/loader/") > "$work/bare.json"

# Page serving: the page server's own benchmark prints its table (16 connections on the
# largest page, beside nginx and python3's http.server) when this build has it.
page_bench=""
for candidate in "$build/tests/bench/mirvak_page_server_bench" "$build/tests/mirvak_page_server_bench"; do
  if [[ -x "$candidate" ]]; then page_bench="$candidate"; fi
done
if [[ -n "$page_bench" ]]; then
  echo "== page serving" >&2
  "$page_bench" > "$work/pages.txt" 2>&1 || echo "(the page server benchmark failed)" >> "$work/pages.txt"
else
  echo "(no page server benchmark in this build: add it to tests/bench/CMakeLists.txt)" > "$work/pages.txt"
fi

python3 - "$work" "$hash_files" "$hash_kib" "$hash_s" "$hash_kib_peak" "$openssl_s" \
  "$openssl_kib_peak" <<'EOF'
import json, sys
work, files, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
hash_s, hash_peak, openssl_s, openssl_peak = (float(v) for v in sys.argv[4:8])
program = json.load(open(f"{work}/program.json"))
bare = json.load(open(f"{work}/bare.json"))
scramble = {b["name"]: b for b in json.load(open(f"{work}/scramble.json"))["benchmarks"]}

def number(value):
    return isinstance(value, (int, float))

def ratio(ours, floor):
    return f"{ours / floor:.2f}" if number(ours) and number(floor) and floor > 0 else "-"

def fmt(value, unit, digits=1):
    return f"{value:.{digits}f} {unit}" if number(value) else str(value)

rows = [
    ("start, exec -> main page loaded", fmt(program["startMs"], "ms", 0),
     "bare GTK + WebKitGTK window: " + fmt(bare["startMs"], "ms", 0),
     ratio(program["startMs"], bare["startMs"])),
    ("idle memory, program + web processes (PSS)", fmt(program["memoryMib"], "MiB", 0),
     "same bare window: " + fmt(bare["memoryMib"], "MiB", 0),
     ratio(program["memoryMib"], bare["memoryMib"])),
    ("1,000 sequential status_vpn", fmt(program["statusMs"], "ms each", 3),
     "trivial script-message reply: " + fmt(bare["statusMs"], "ms", 3),
     ratio(program["statusMs"], bare["statusMs"])),
    (f"update-check hashing, {files * kib // 1000} MB in {files:,} files (cached)",
     f"{hash_s:.3f} s, peak {hash_peak / 1024:.0f} MiB",
     f"openssl dgst -sha256, 8 in parallel: {openssl_s:.3f} s, peak {openssl_peak / 1024:.0f} MiB",
     f"{hash_s / openssl_s:.2f}"),
]
for size in ("65536", "4194304"):
    ours = scramble.get(f"ScrambleRoundTrip/{size}", {}).get("bytes_per_second")
    floor = scramble.get(f"ScramblePlainLoopFloor/{size}", {}).get("bytes_per_second")
    rows.append((f"payload scrambling round trip, {int(size) // 1024} KiB",
                 fmt(ours / 2**20 if ours else None, "MiB/s", 0),
                 "a plain loop in C: " + fmt(floor / 2**20 if floor else None, "MiB/s", 0),
                 ratio(floor, ours)))
connect = program.get("connectBeyondWaitMs")
rows.append(("connect beyond the fixed 1.5 s wait",
             fmt(connect, "ms", 1) if connect is not None else "not measured (needs root)", "", ""))

print("| measure | program | floor | ratio |")
print("|---|---|---|---|")
for row in rows:
    print("| " + " | ".join(row) + " |")
print()
print("page serving:")
print(open(f"{work}/pages.txt").read().rstrip())
EOF
