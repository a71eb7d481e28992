#!/usr/bin/env bash
# Starts the client; the display handling is refined by the user-facing targets.
set -euo pipefail
exec "$@"
