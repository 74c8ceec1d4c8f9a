#!/usr/bin/env bash
# Runs every benchmark of bench/ and prints one table: each figure, its goal, the measured value
# (median, and p95 where the goal names one), whether the goal is met, and the machine's load as
# the benchmark started. Those that need the desktop run inside the test session, one session
# each. Not part of the test run or CI: the figures mean something only on a quiet machine.
#   scripts/bench.sh                       build (incrementally) and run them all
#   scripts/bench.sh delivery launch       only bench_delivery and bench_launch
#   scripts/bench.sh --no-build ...        use build/ as it is
# The JSON of each program and the table stay in build/bench-results/<time>/.
# Exit status: 0 when every goal is met, 1 when one is missed or a figure is missing.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Programs that read or drive the desktop (X11, AT-SPI, tray, sound server, clipboard).
session_programs=" bench_bar_show bench_delivery bench_dictation_road bench_launch bench_main_window bench_permissions "
# Programs that need the Wayland kind of the test session.
wayland_programs=" bench_wayland "

build=1
wanted=()
for a in "$@"; do
  case "$a" in
    --no-build) build=0 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) wanted+=("bench_${a#bench_}") ;;
  esac
done

if [ "$build" = 1 ]; then
  if [ -f "$root/build/build.ninja" ]; then
    cmake --build "$root/build" || exit 1
  else
    "$root/scripts/install-deps.sh" && "$root/scripts/build.sh" || exit 1
  fi
fi

programs=()
if [ ${#wanted[@]} -gt 0 ]; then
  programs=("${wanted[@]}")
else
  for src in "$root"/bench/bench_*.cpp; do
    p=$(basename "$src" .cpp)
    [ "$p" = bench_launch ] || programs+=("$p")
  done
  programs+=(bench_launch)  # the longest (a minute at rest per start), last
fi

out="$root/build/bench-results/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out" || exit 1
{
  echo "commit $(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD 2>/dev/null || echo ' (with local changes)')"
  echo "nproc $(nproc); at the start:$(uptime)"
} >"$out/machine.txt"

for p in "${programs[@]}"; do
  exe="$root/build/bench/$p"
  if [ ! -x "$exe" ]; then
    echo "[bench] $p: not built" >&2
    continue
  fi
  echo "[bench] $p" >&2
  cat /proc/loadavg >"$out/$p.load"
  cmd=("$exe" --benchmark_out="$out/$p.json" --benchmark_out_format=json)
  if [[ "$wayland_programs" == *" $p "* ]]; then
    "$root/scripts/test-session.sh" run --kind wayland -- "${cmd[@]}" >"$out/$p.log" 2>&1
  elif [[ "$session_programs" == *" $p "* ]]; then
    "$root/scripts/test-session.sh" run -- "${cmd[@]}" >"$out/$p.log" 2>&1
  else
    "${cmd[@]}" >"$out/$p.log" 2>&1
  fi
  rc=$?
  [ $rc -eq 0 ] || echo "[bench] $p ended with $rc (see $out/$p.log)" >&2
done
echo "at the end:$(uptime)" >>"$out/machine.txt"

{
  cat "$out/machine.txt"
  echo
  python3 "$root/scripts/bench-table.py" "$out"
} | tee "$out/table.txt"
rc=${PIPESTATUS[0]}
echo "(results in $out)"
exit "$rc"
