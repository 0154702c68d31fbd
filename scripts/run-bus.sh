#!/usr/bin/env bash
# Starts the bus daemon in the foreground on a socket inside the checkout (never the host's
# /var/run). The simulated router replaces this once it exists.
# Usage: scripts/run-bus.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$top/run"
sock="$top/run/ubus.sock"
echo "ubusd listening on $sock"
echo "try:  UBUS_SOCKET=$sock $build/ubus/ubus list"
exec "$build/ubus/ubusd" -s "$sock"
