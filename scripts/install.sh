#!/usr/bin/env bash
# Installs the client for the current user, no root needed: the program into ~/.local/share/brimora-client
# (its Settings.cfg then lives beside it), a launcher in ~/.local/bin, a menu entry and the icon.
# Usage: scripts/install.sh BUILT_PROGRAM   (environment: PREFIX, DESTDIR)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "usage: $0 BUILT_PROGRAM (e.g. build/app/Brimora)" >&2
    exit 2
fi
built=$1
. scripts/install-paths.sh

# Single-quoted for the launcher's shell, whatever the path holds.
shell_quoted() {
    printf "'%s'" "${1//\'/\'\\\'\'}"
}

# An Exec= argument of a desktop entry: plain when harmless, else double-quoted with the entry's escapes.
desktop_argument() {
    local value=$1
    if [[ "$value" =~ ^[A-Za-z0-9/._+-]+$ ]]; then
        printf '%s' "$value"
        return
    fi
    value=${value//\\/\\\\}
    value=${value//\"/\\\"}
    value=${value//\`/\\\`}
    value=${value//\$/\\\$}
    value=${value//%/%%}
    # The entry's string escapes apply on top of the quoting rules.
    value=${value//\\/\\\\}
    printf '"%s"' "$value"
}

install -D -m 755 "$built" "$root$program"

launcher_text=$(<packaging/brimora-client.in)
launcher_text=${launcher_text//\"@PROGRAM@\"/"$(shell_quoted "$program")"}
install -d "$(dirname "$root$launcher")"
printf '%s\n' "$launcher_text" >"$root$launcher"
chmod 755 "$root$launcher"

entry_text=$(<packaging/brimora-client.desktop)
entry_text=${entry_text//$'\n'Exec=brimora-client$'\n'/$'\n'Exec="$(desktop_argument "$launcher")"$'\n'}
install -d "$(dirname "$root$desktop_entry")"
printf '%s\n' "$entry_text" >"$root$desktop_entry"
chmod 644 "$root$desktop_entry"

install -D -m 644 resources/images/app-icon.png "$root$icon"

echo "Installed Brimora-Client:"
echo "  program   $root$program (its Settings.cfg lives beside it)"
echo "  launcher  $root$launcher"
echo "  menu      $root$desktop_entry"
echo "  icon      $root$icon"
if [ -z "$root" ] && [[ ":$PATH:" != *":$prefix/bin:"* ]]; then
    echo "Note: $prefix/bin is not in your PATH; start the client from the menu or as $launcher."
fi
