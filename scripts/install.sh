#!/usr/bin/env bash
# Installs the client for the current user, no root needed: the program into ~/.local/share/brimora-client
# (its Settings.cfg then lives beside it), a launcher in ~/.local/bin, a menu entry and the icon, and an
# autostart entry that starts the client at login (AUTOSTART=0: none, and one from an earlier install goes).
# Usage: scripts/install.sh BUILT_PROGRAM   (environment: PREFIX, DESTDIR, AUTOSTART)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "usage: $0 BUILT_PROGRAM (e.g. build/app/Brimora)" >&2
    exit 2
fi
built=$1
autostart=${AUTOSTART:-1}
case "$autostart" in
0 | 1) ;;
*)
    echo "AUTOSTART must be 1 (start at login) or 0 (not), not '$autostart'." >&2
    exit 2
    ;;
esac
. scripts/install-paths.sh
# The launcher's path goes into the menu and autostart entries, which must be UTF-8: their readers reject
# an entry with other bytes in it. (Uninstalling such an earlier installation still works.)
if ! printf '%s' "$prefix" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; then
    given=PREFIX
    [ -n "${PREFIX:-}" ] || given=HOME
    # shellcheck disable=SC1111 # the German message quotes the path with „“ on purpose
    echo "$given ergibt einen Pfad, der kein gültiges UTF-8 ist: „$prefix“ enthält Bytes, die kein Zeichen" \
        "ergeben, und die Arbeitsumgebung könnte die Menü- und Autostart-Einträge damit nicht lesen. Bitte" \
        "benennen Sie den betroffenen Ordner um oder setzen Sie PREFIX auf einen Pfad in UTF-8, und versuchen" \
        "Sie es erneut." >&2
    exit 2
fi

# Single-quoted for the launcher's shell, whatever the path holds.
shell_quoted() {
    printf "'%s'" "${1//\'/\'\\\'\'}"
}

install -D -m 755 "$built" "$root$program"
# The pictures the program does not carry itself, built beside it.
install -m 644 "$(dirname "$built")/Brimora.rcc" "$root$pictures"

launcher_text=$(<packaging/brimora-client.in)
launcher_text=${launcher_text//\"@PROGRAM@\"/"$(shell_quoted "$program")"}
install -d "$(dirname "$root$launcher")"
printf '%s\n' "$launcher_text" >"$root$launcher"
chmod 755 "$root$launcher"

entry_text=$(<packaging/brimora-client.desktop)
entry_text=${entry_text//$'\n'Exec=brimora-client$'\n'/$'\n'"$launcher_exec_line"$'\n'}
install -d "$(dirname "$root$desktop_entry")"
printf '%s\n' "$entry_text" >"$root$desktop_entry"
chmod 644 "$root$desktop_entry"

# The menu entry again, in the desktop's autostart folder.
autostart_note="no autostart (AUTOSTART=0)"
if [ "$autostart" = 1 ]; then
    install -d "$(dirname "$root$autostart_entry")"
    printf '%s\n' "$entry_text" >"$root$autostart_entry"
    chmod 644 "$root$autostart_entry"
    autostart_note="$root$autostart_entry (starts the client at login)"
elif grep -qxF "$launcher_exec_line" "$root$autostart_entry" 2>/dev/null; then
    # Written by an earlier install of this launcher; an entry of the Debian package's launcher stays.
    rm -f "$root$autostart_entry"
    autostart_note="none; removed $root$autostart_entry (AUTOSTART=0)"
fi

install -D -m 644 resources/images/app-icon.png "$root$icon"

echo "Installed Brimora-Client:"
echo "  program   $root$program (its Settings.cfg and Brimora.rcc live beside it)"
echo "  launcher  $root$launcher"
echo "  menu      $root$desktop_entry"
echo "  icon      $root$icon"
echo "  autostart $autostart_note"
if [ -z "$root" ] && [[ ":$PATH:" != *":$prefix/bin:"* ]]; then
    echo "Note: $prefix/bin is not in your PATH; start the client from the menu or as $launcher."
fi
