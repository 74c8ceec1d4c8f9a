#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests in parallel, then the
# integration tests one at a time inside a private desktop session (scripts/test-session.sh), the
# X11 kind, then the Wayland kind for the tests labelled "wayland".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" || exit 1
# A new build folder is made without debug information, which no test reads (CMakeLists.txt); a
# folder that exists keeps its own setting.
configure=()
[ -f "$root/build/CMakeCache.txt" ] || configure=(-DSHUOJIAN_DEBUG_INFO=OFF)
"$root/scripts/build.sh" "${configure[@]}" || exit 1

jobs=$(nproc)
cd "$root/build" || exit 1
rm -f unit.log session.log wayland.log
ctest -LE session -j "$jobs" --output-on-failure --timeout 600 2>&1 | tee unit.log
unit_rc=${PIPESTATUS[0]}
"$root/scripts/test-session.sh" run -- ctest -L session -LE wayland -j 1 --output-on-failure --timeout 600 2>&1 | tee session.log
session_rc=${PIPESTATUS[0]}
"$root/scripts/test-session.sh" run --kind wayland -- ctest -L wayland -j 1 --output-on-failure --timeout 600 2>&1 | tee wayland.log
wayland_rc=${PIPESTATUS[0]}

count() {  # count <log> <passed|failed>
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n1)
  [ -n "$line" ] || { echo 0; return; }
  local failed total
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  if [ "$2" = failed ]; then echo "$failed"; else echo $((total - failed)); fi
}
passed=$(( $(count unit.log passed) + $(count session.log passed) + $(count wayland.log passed) ))
failed=$(( $(count unit.log failed) + $(count session.log failed) + $(count wayland.log failed) ))
echo
echo "$passed passed, $failed failed"
if [ "$unit_rc" -ne 0 ] || [ "$session_rc" -ne 0 ] || [ "$wayland_rc" -ne 0 ] || [ "$failed" -ne 0 ]; then
  exit 1
fi
exit 0
