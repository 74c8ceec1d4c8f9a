#!/usr/bin/env bash
# Builds and starts the program against the local stand-in of the cloud service, so it can be tried
# end to end without an account or the network: the stand-in answers on 127.0.0.1 (port 8787, or
# $SHUOJIAN_STANDIN_PORT) and stops when the program ends. Extra arguments go to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
port=${SHUOJIAN_STANDIN_PORT:-8787}
said=$(mktemp)
"$root/build/tools/shuojian-standin" --port "$port" --account >"$said" &
standin=$!
trap 'kill "$standin" 2>/dev/null; wait "$standin" 2>/dev/null; rm -f "$said"' EXIT
# Ready once it says it listens; a stand-in that ended (a port in use: it said why) stops here.
for _ in $(seq 1 100); do
  grep -q listening "$said" && break
  if ! kill -0 "$standin" 2>/dev/null; then
    echo "run-standin.sh: the stand-in did not start on port $port; another port: SHUOJIAN_STANDIN_PORT=8788 $0" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q listening "$said" || { echo "run-standin.sh: the stand-in did not answer" >&2; exit 1; }
SHUOJIAN_API_BASE="http://127.0.0.1:$port" "$root/build/shuojian" "$@"
