#!/usr/bin/env bash
# Builds and runs the transfer benchmark: one data-transfer manager against curl
# over the sample server on loopback, and the peak memory of one large download;
# with --nginx, the same files served by nginx instead (installed on demand).
#   bench/transfer.sh [--nginx] [--files N] [--mib M]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$root/build}"
server=(--server "$build/apps/sample-server/corvane-sample-server")
args=()
for arg in "$@"; do
  if [ "$arg" = "--nginx" ]; then
    "$root/scripts/setup" --bench
    server=(--nginx "$(command -v nginx || echo /usr/sbin/nginx)")
  else
    args+=("$arg")
  fi
done
"$root/scripts/build" bench_transfer corvane-sample-server
exec "$build/bench/bench_transfer" "${server[@]}" "${args[@]}"
