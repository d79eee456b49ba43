#!/usr/bin/env bash
# make run: starts the simulated board in the foreground with the default board
# file; Ctrl-C unloads the module and unmounts. With LOG_FILE the kernel log is
# appended to that file too. A dead mount that a killed board left behind is
# cleared by vumosim itself.
# usage: scripts/run-board.sh BUILD_DIR MOUNT_DIR [LOG_FILE]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
mount="${2:-/tmp/vumosim}"
log="${3:-}"
bin="$build/bin/vumosim"
if [ ! -x "$bin" ]; then
  echo "run-board: $bin is missing; run make build first" >&2
  exit 1
fi
args=(--mount "$mount" --config "$root/board/default.toml")
if [ -n "$log" ]; then
  args+=(--log "$log")
fi
# vumosim says where the tree is once it is mounted and the module loaded.
exec "$bin" "${args[@]}"
