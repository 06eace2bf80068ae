#!/usr/bin/env bash
# Installs what is needed, builds, and starts the viewer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build"
viewer="$root/build/app/jlsview"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: the viewer needs one. To start it on a virtual display, run:"
  echo "  xvfb-run -a $viewer"
  exit 1
fi
exec "$viewer" "$@"
