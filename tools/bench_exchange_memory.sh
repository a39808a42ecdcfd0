#!/usr/bin/env bash
# Memory growth of the client and of a bare evaluating window under the
# presentation exchange, inside the end-to-end harness's private world.
# usage: bench_exchange_memory.sh --client PATH --bare PATH --product-host HOST --node PATH [--minutes N] [--chat]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
client="" bare="" product_host="" node="" minutes=1 chat=0
while [ $# -gt 0 ]; do
  case "$1" in
    --client) client=$2; shift 2 ;;
    --bare) bare=$2; shift 2 ;;
    --product-host) product_host=$2; shift 2 ;;
    --node) node=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    --chat) chat=1; shift ;;
    *) echo "bench_exchange_memory: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$client" ] || [ -z "$bare" ] || [ -z "$product_host" ] || [ -z "$node" ]; then
  echo "usage: bench_exchange_memory.sh --client PATH --bare PATH --product-host HOST --node PATH [--minutes N] [--chat]" >&2
  exit 2
fi
[ -x "$bare" ] || { echo "bench_exchange_memory: bare program not found: $bare" >&2; exit 2; }
export QM_BENCH_BARE="$(realpath "$bare")" QM_BENCH_MINUTES="$minutes" QM_BENCH_CHAT="$chat"
exec "$here/../tests/e2e/harness/run-e2e.sh" --client "$client" --product-host "$product_host" --node "$node" \
  --time-limit "$(awk -v m="$minutes" 'BEGIN { printf "%d", 120 + m * 60 }')" "$here/bench_exchange_memory.mjs"
