#!/usr/bin/env bash
# Start-up of the client against a bare web-engine window, alternately, in the
# end-to-end harness's private world (stand-in product site over trusted HTTPS).
# usage: bench_startup.sh --client PATH --bare PATH --product-host HOST --node PATH [--runs N] [--detail]
#                         [--no-compositing]
# By default both programs run as users run them: accelerated compositing on,
# under a window manager. --no-compositing sets WEBKIT_DISABLE_COMPOSITING_MODE=1
# for both, as the end-to-end tests run. --detail adds when each process appeared, the PSS of each and the mappings
# of the client's own process and of its web process that differ from the bare program's.
# Prints medians, spreads and the two ratios; never fails on the figures.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
client="" bare="" product_host="" node="" runs=3 detail=0 compositing=(--compositing)
while [ $# -gt 0 ]; do
  case "$1" in
    --client) client=$2; shift 2 ;;
    --bare) bare=$2; shift 2 ;;
    --product-host) product_host=$2; shift 2 ;;
    --node) node=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --detail) detail=1; shift ;;
    --no-compositing) compositing=(); shift ;;
    *) echo "bench_startup: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$client" ] || [ -z "$bare" ] || [ -z "$product_host" ] || [ -z "$node" ]; then
  echo "usage: bench_startup.sh --client PATH --bare PATH --product-host HOST --node PATH [--runs N] [--detail]" \
    "[--no-compositing]" >&2
  exit 2
fi
[ -x "$bare" ] || { echo "bench_startup: bare program not found: $bare" >&2; exit 2; }
export QM_BENCH_BARE="$(realpath "$bare")" QM_BENCH_RUNS="$runs" QM_BENCH_DETAIL="$detail"
exec "$here/../tests/e2e/harness/run-e2e.sh" --client "$client" --product-host "$product_host" --node "$node" \
  --time-limit $((100 + runs * 40)) "${compositing[@]}" "$here/bench_startup.mjs"
