#!/usr/bin/env bash
# Removes what install.sh put in place. The user's Settings.cfg stays, and with it the program's folder; an
# autostart entry stays when it starts another launcher (the Debian package's).
# Environment: PREFIX, DESTDIR, as for the installation.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/install-paths.sh

for file in "$program" "$pictures" "$launcher" "$desktop_entry" "$icon"; do
    if [ -e "$root$file" ] || [ -L "$root$file" ]; then
        rm -f "$root$file"
        echo "removed $root$file"
    fi
done
if grep -qxF "$launcher_exec_line" "$root$autostart_entry" 2>/dev/null; then
    rm -f "$root$autostart_entry"
    echo "removed $root$autostart_entry"
elif [ -e "$root$autostart_entry" ]; then
    echo "kept    $root$autostart_entry (it starts another launcher)"
fi
# Only an empty folder goes; one that still holds Settings.cfg is kept.
rmdir "$root$app_dir" 2>/dev/null || true
if [ -f "$root$app_dir/Settings.cfg" ]; then
    echo "kept    $root$app_dir/Settings.cfg"
fi
