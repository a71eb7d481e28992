#!/usr/bin/env bash
# Starts the client given as arguments. Without a display (neither DISPLAY nor WAYLAND_DISPLAY), Qt would
# abort for want of a platform plugin; the client then runs inside a virtual X display instead.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 PROGRAM [ARGUMENTS...]" >&2
    exit 2
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$@"
fi

if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set), and xvfb-run is missing:" >&2
    echo "install the package xvfb (make deps does) or start the client from a desktop session." >&2
    exit 1
fi

echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): running the client in a virtual X display"
echo "(xvfb-run). Its windows are not visible; end it with Ctrl+C."
exec xvfb-run -a "$@"
