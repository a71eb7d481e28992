#!/usr/bin/env bash
# Removes what install.sh put in place. The user's Settings.cfg stays, and with it the program's folder.
# Environment: PREFIX, DESTDIR, as for the installation.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/install-paths.sh

for file in "$program" "$launcher" "$desktop_entry" "$icon"; do
    if [ -e "$root$file" ] || [ -L "$root$file" ]; then
        rm -f "$root$file"
        echo "removed $root$file"
    fi
done
# Only an empty folder goes; one that still holds Settings.cfg is kept.
rmdir "$root$app_dir" 2>/dev/null || true
if [ -f "$root$app_dir/Settings.cfg" ]; then
    echo "kept    $root$app_dir/Settings.cfg"
fi
