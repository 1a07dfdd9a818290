#!/usr/bin/env bash
# Builds the release benchmarks (preset linux-bench: release, WebDriver access, the
# programs of tests/bench) and prints one table: each figure of the program beside
# its floor, both measured in this run on this machine, and the goal for their ratio.
# Figures, not tests: nothing here passes or fails on a number, and the test run does
# not call it. Measures of the program and of its floor take turns, and each figure is
# the median of several, so that load elsewhere on the machine falls on both alike.
#
# Runs on a fresh Debian 12 machine: it installs what the project needs first
# (scripts/install-deps.sh). The nginx floor of the page serving comes from Debian's
# package, unpacked beside the build when nginx is not installed; it runs on a
# loopback port of its own with its own configuration, never as a service. The
# connect figure needs root (the engine stand-in makes a TUN device); without it
# that row says so.
#
#   MIRVAK_BENCH_HASH_FILES  files in the hashing folder (2000)
#   MIRVAK_BENCH_HASH_KIB    size of each file in KiB (250: 500 MB in all)
#   MIRVAK_BENCH_RUNS        start-ups of each program, hashing runs of each (5)
#   MIRVAK_BENCH_ROUNDS      rounds of 1,000 status_vpn in each program (15)
#   MIRVAK_BENCH_NGINX       an nginx binary to use instead of the system's or Debian's
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

hash_files="${MIRVAK_BENCH_HASH_FILES:-2000}"
hash_kib="${MIRVAK_BENCH_HASH_KIB:-250}"
runs="${MIRVAK_BENCH_RUNS:-5}"
export MIRVAK_BENCH_RUNS="$runs"
build="$root/build/linux-bench"
work="$(mktemp -d)"
server=""
cleanup() {
  if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== dependencies" >&2
./scripts/install-deps.sh >&2

echo "== building (pages against the stand-ins, preset linux-bench)" >&2
(source scripts/lib/stand-in.sh && ./scripts/build-pages.sh) >&2
# Configured again: the pages just built are what the program embeds.
cmake --preset linux-bench >&2
cmake --build --preset linux-bench >&2

# nginx for the page serving floor: the system's, or Debian's package unpacked here.
nginx="${MIRVAK_BENCH_NGINX:-}"
if [[ -z "$nginx" && -x /usr/sbin/nginx ]]; then nginx=/usr/sbin/nginx; fi
if [[ -z "$nginx" ]]; then
  floors="$build/floors"
  if [[ ! -x "$floors/nginx/usr/sbin/nginx" ]]; then
    echo "== fetching Debian's nginx package for the page serving floor" >&2
    mkdir -p "$floors"
    rm -f "$floors"/nginx_*.deb
    download() { (cd "$floors" && apt-get download nginx) >&2; }
    if ! download; then
      sudo_cmd=()
      if [[ "$(id -u)" -ne 0 ]]; then sudo_cmd=(sudo); fi
      "${sudo_cmd[@]}" apt-get update -q >&2 && download || true
    fi
    if compgen -G "$floors/nginx_*.deb" >/dev/null; then
      rm -rf "$floors/nginx"
      dpkg -x "$floors"/nginx_*.deb "$floors/nginx"
    fi
  fi
  if [[ -x "$floors/nginx/usr/sbin/nginx" ]]; then nginx="$floors/nginx/usr/sbin/nginx"; fi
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
ours=("$build/tests/bench/mirvak_scan_folder" "$folder")
openssl=(sh -c 'find "$1" -type f -print0 | xargs -0 -n "$2" -P 8 openssl dgst -sha256' sh "$folder"
  "$(((hash_files + 7) / 8))")
# Once each to fill the page cache, then in turns.
"${ours[@]}" >/dev/null
"${openssl[@]}" >/dev/null
for _ in $(seq "$runs"); do
  measure "${ours[@]}" >>"$work/hash-ours"
  measure "${openssl[@]}" >>"$work/hash-openssl"
done
# The same scan under an open-file limit below the file count.
(ulimit -n 1024 && exec "${ours[@]}") >"$work/hash-limited" 2>&1 && limited_exit=0 || limited_exit=$?
rm -rf "$folder"

echo "== scrambling" >&2
"$build/tests/bench/mirvak_bench" --benchmark_filter='^Scramble' --benchmark_format=json \
  --benchmark_min_time=0.5 --benchmark_repetitions="$runs" \
  --benchmark_report_aggregates_only=true >"$work/scramble.json"

echo "== page serving" >&2
page_bench="$build/tests/bench/mirvak_page_server_bench"
if [[ -x "$page_bench" ]]; then
  MIRVAK_BENCH_NGINX="$nginx" "$page_bench" >"$work/pages.txt" 2>&1 ||
    echo "(the page server benchmark failed)" >>"$work/pages.txt"
else
  echo "(no page server benchmark in this build)" >"$work/pages.txt"
fi

echo "== shell: the program and a bare web view, under Xvfb" >&2
pages_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
python3 -m http.server --bind 127.0.0.1 --directory frontend/.output/public "$pages_port" \
  >/dev/null 2>&1 &
server=$!
export NO_AT_BRIDGE=1
unset DBUS_SESSION_BUS_ADDRESS
(cd tests/e2e && MIRVAK_BUILD_DIR="$build" "$root/scripts/lib/with-xvfb" \
  node shell.bench.mjs "http://127.0.0.1:$pages_port/loader/") >"$work/shell.json"

python3 - "$work" "$hash_files" "$hash_kib" "$limited_exit" "${nginx:-}" <<'EOF'
import json, re, statistics, sys
work, files, kib, limited_exit, nginx = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
shell = json.load(open(f"{work}/shell.json"))
program, bare, status = shell["program"], shell["bare"], shell["status"]
scramble = {b["name"]: b for b in json.load(open(f"{work}/scramble.json"))["benchmarks"]}

def number(value):
    return isinstance(value, (int, float))

def ratio(ours, floor):
    return f"{ours / floor:.2f}" if number(ours) and number(floor) and floor > 0 else "-"

def fmt(value, unit, digits=1):
    return f"{value:.{digits}f} {unit}" if number(value) else "not measured" if value is None else str(value)

def runs(name):
    lines = [line.split() for line in open(f"{work}/{name}")]
    return statistics.median(float(s) for s, _ in lines), max(int(k) for _, k in lines) / 1024

megabytes = files * kib * 1024 / 1e6
hash_s, hash_mib = runs("hash-ours")
openssl_s, openssl_mib = runs("hash-openssl")

limited = open(f"{work}/hash-limited").read()
found = re.search(r"^files (\d+) ", limited, re.M)
message = " ".join(line for line in limited.splitlines() if not line.startswith("files ")).strip()
limited_cell = (f"{int(found.group(1)):,} of {files:,} files" if found else "no manifest") + \
    f", exit {limited_exit}" + (f", \"{message[:60]}\"" if message else ", no message")

rows = [
    ("start, exec -> main page loaded", fmt(program["startMs"], "ms", 0),
     "bare GTK + WebKitGTK window: " + fmt(bare["startMs"], "ms", 0),
     ratio(program["startMs"], bare["startMs"]), "at the floor"),
    ("idle memory, program + web processes (PSS)", fmt(program["memoryMib"], "MiB", 0),
     "same bare window: " + fmt(bare["memoryMib"], "MiB", 0),
     ratio(program["memoryMib"], bare["memoryMib"]), "at the floor"),
    (f"{status['calls']:,} sequential status_vpn (median of {status['rounds']} rounds)",
     fmt(status["programMs"], "ms each", 3),
     "trivial script-message reply: " + fmt(status["bareMs"], "ms", 3),
     ratio(status["programMs"], status["bareMs"]) +
     f" (rounds {status['ratioMin']:.2f}-{status['ratioMax']:.2f})", "<= 1.25"),
    (f"update-check hashing, {megabytes:.0f} MB in {files:,} files (cached)",
     f"{hash_s:.3f} s ({megabytes / hash_s:,.0f} MB/s), peak {hash_mib:.0f} MiB",
     f"openssl dgst -sha256, 8 in parallel: {openssl_s:.3f} s ({megabytes / openssl_s:,.0f} MB/s), "
     f"peak {openssl_mib:.0f} MiB",
     f"{hash_s / openssl_s:.2f}", "<= 1.25, peak < 64 MiB"),
    (f"same, with an open-file limit of 1,024", limited_cell, f"all {files:,}", "",
     "all files, exit 0"),
]

pages = open(f"{work}/pages.txt").read()
def requests_per_second(name):
    found = re.search(rf"^{re.escape(name)}\s+(\d+)\s+(\d+)\s+[\d.]+\s+\d+\s*$", pages, re.M)
    return (int(found.group(1)), int(found.group(2))) if found else (None, None)
body, ours_rps = requests_per_second("page server, brotli stream as stored")
_, nginx_rps = requests_per_second("nginx, the same brotli bytes as a file")
largest = re.search(r"^largest embedded file \S+: (\d+) bytes", pages, re.M)
page_name = f"largest page ({int(largest.group(1)) // 1000} KB), 16 connections" if largest else \
    "largest page, 16 connections"
if ours_rps is None:
    rows.append((page_name, pages.strip().splitlines()[-1] if pages.strip() else "not measured",
                 "", "", ">= half of nginx"))
else:
    rows.append((page_name, f"{ours_rps:,} req/s",
                 f"nginx, same {body:,} bytes: " + (f"{nginx_rps:,} req/s" if nginx_rps else
                                                    "not measured" + ("" if nginx else " (no nginx)")),
                 ratio(nginx_rps, ours_rps), "<= 2 (half of nginx or more)"))

for size in ("65536", "4194304"):
    def rate(name):
        entry = scramble.get(f"{name}/{size}_median") or scramble.get(f"{name}/{size}") or {}
        return entry.get("bytes_per_second")
    ours, floor = rate("ScrambleRoundTrip"), rate("ScramblePlainLoopFloor")
    rows.append((f"payload scrambling round trip, {int(size) // 1024} KiB",
                 fmt(ours / 2**20 if ours else None, "MiB/s", 0),
                 "a plain loop in C: " + fmt(floor / 2**20 if floor else None, "MiB/s", 0),
                 ratio(floor, ours), "<= 1.5"))
connect = shell.get("connectBeyondWaitMs")
rows.append(("connect beyond the fixed 1.5 s wait",
             fmt(connect, "ms", 1) if connect is not None else "not measured (needs root)", "", "",
             ""))

print("| measure | program | floor | ratio | goal |")
print("|---|---|---|---|---|")
for row in rows:
    print("| " + " | ".join(row) + " |")
print()
print("page serving, the whole table:")
print(pages.rstrip())
EOF
