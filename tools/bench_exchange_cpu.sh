#!/usr/bin/env bash
# Native CPU of the presentation exchange with an idle page, inside the
# end-to-end harness's private world.
# usage: bench_exchange_cpu.sh --client PATH --product-host HOST --node PATH [--runs N]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
client="" product_host="" node="" runs=2
while [ $# -gt 0 ]; do
  case "$1" in
    --client) client=$2; shift 2 ;;
    --product-host) product_host=$2; shift 2 ;;
    --node) node=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "bench_exchange_cpu: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$client" ] || [ -z "$product_host" ] || [ -z "$node" ]; then
  echo "usage: bench_exchange_cpu.sh --client PATH --product-host HOST --node PATH [--runs N]" >&2
  exit 2
fi
export QM_BENCH_RUNS="$runs"
exec "$here/../tests/e2e/harness/run-e2e.sh" --client "$client" --product-host "$product_host" --node "$node" \
  --time-limit $((60 + runs * 60)) "$here/bench_exchange_cpu.mjs"
