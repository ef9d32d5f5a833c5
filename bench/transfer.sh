#!/usr/bin/env bash
# Builds and runs the transfer benchmark: one data-transfer manager against curl
# over the sample server on loopback, and the peak memory of one large download.
#   bench/transfer.sh [--files N] [--mib M]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$root/build}"
"$root/scripts/build" bench_transfer corvane-sample-server
exec "$build/bench/bench_transfer" --server "$build/apps/sample-server/corvane-sample-server" "$@"
