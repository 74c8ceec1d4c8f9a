#!/usr/bin/env bash
# Builds and starts the program against the local stand-in of the cloud service, so it can be tried
# end to end without an account or the network: the stand-in answers on 127.0.0.1 (port 8787, or
# $SHUOJIAN_STANDIN_PORT) and stops when the program ends. Extra arguments go to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
port=${SHUOJIAN_STANDIN_PORT:-8787}
"$root/build/tools/shuojian-standin" --port "$port" --account &
standin=$!
trap 'kill "$standin" 2>/dev/null; wait "$standin" 2>/dev/null' EXIT
for _ in $(seq 1 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
SHUOJIAN_API_BASE="http://127.0.0.1:$port" "$root/build/shuojian" "$@"
