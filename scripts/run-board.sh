#!/usr/bin/env bash
# make run: starts the simulated board in the foreground with the default board
# file; Ctrl-C unloads the module and unmounts.
# usage: scripts/run-board.sh BUILD_DIR MOUNT_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
mount="${2:-/tmp/vumosim}"
bin="$build/bin/vumosim"
if [ ! -x "$bin" ]; then
  echo "run-board: $bin is missing; run make build first" >&2
  exit 1
fi
# A board killed hard leaves a dead mount behind ("Transport endpoint is not
# connected"); clear it rather than refuse to start.
if ! stat "$mount" >/dev/null 2>&1 && grep -q " $mount fuse" /proc/mounts; then
  fusermount3 -u -z "$mount" || true
fi
# vumosim says where the tree is once it is mounted and the module loaded.
exec "$bin" --mount "$mount" --config "$root/board/default.toml"
