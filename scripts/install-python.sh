#!/usr/bin/env bash
# make install: the Python package vumosim (with its pytest plugin) into
# PREFIX/lib/pythonX.Y/dist-packages, recording PREFIX/bin as where its programs
# are. Built from a copy, so the source tree stays as it was; no network needed
# (the interpreter's own setuptools and wheel build it).
# usage: scripts/install-python.sh PREFIX [PYTHON]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="$(realpath -m "$1")"
usable() { "$1" -c 'import setuptools, wheel, pip' >/dev/null 2>&1; }
python="${2:-}"
if [ -z "$python" ]; then
  for candidate in python3 /usr/bin/python3; do
    if usable "$candidate"; then python="$candidate"; break; fi
  done
fi
if [ -z "$python" ] || ! usable "$python"; then
  echo "install-python: no python3 with pip, setuptools and wheel (scripts/deps.sh install installs" \
       "python3-pip, python3-setuptools, python3-wheel)" >&2
  exit 1
fi
site="$prefix/lib/$("$python" -c 'import sys; print("python%d.%d" % sys.version_info[:2])')/dist-packages"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$root/python" "$work/src"
rm -rf "$work/src/build" "$work/src"/*.egg-info
VUMO_BIN_DIR="$prefix/bin" "$python" -m pip install --quiet --root-user-action=ignore --no-build-isolation \
  --no-index --no-deps --upgrade --target "$site" "$work/src"
echo "installed the Python package vumosim for $python into $site"
