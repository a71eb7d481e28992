# shellcheck shell=bash disable=SC2034 # sourced; the names are used by the scripts that source it
# Sourced by install.sh and uninstall.sh: where a per-user installation puts its files.
# PREFIX (default ~/.local) is where the files will live; DESTDIR, when set, stages them below another root.
prefix=${PREFIX:-$HOME/.local}
case "$prefix" in
/*) ;;
*)
    echo "PREFIX must be an absolute path, not '$prefix'." >&2
    exit 2
    ;;
esac
root=${DESTDIR:-}

app_dir="$prefix/share/brimora-client"
program="$app_dir/Brimora"
launcher="$prefix/bin/brimora-client"
desktop_entry="$prefix/share/applications/brimora-client.desktop"
icon="$prefix/share/icons/hicolor/256x256/apps/brimora-client.png"
# The desktop's autostart folder belongs to the user, whatever the prefix. The Debian package's launcher
# (brimora-client --autostart on) writes the same entry, naming itself.
autostart_entry="${XDG_CONFIG_HOME:-$HOME/.config}/autostart/brimora-client.desktop"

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

# The Exec line of the entries that start this installation's launcher.
launcher_exec_line="Exec=$(desktop_argument "$launcher")"
