# shellcheck shell=bash disable=SC2034 # sourced; the names are used by the scripts that source it
# shellcheck disable=SC1111 # the German message quotes with „“ on purpose
# Sourced by install.sh and uninstall.sh: where a per-user installation puts its files.
# PREFIX (default ~/.local) is where the files will live; DESTDIR, when set, stages them below another root.
# The paths go into the desktop entries, one line each: a newline in one would start a line of its own.
refuse_control_characters() { # the variable that gave the path, the path, how to give another one
    local LC_ALL=C
    if [[ "$2" == *[[:cntrl:]]* ]]; then
        echo "$1 enthält ein Steuerzeichen (etwa einen Zeilenumbruch; hier als „?“ gezeigt): „${2//[[:cntrl:]]/?}“." \
            "Bitte benennen Sie den betroffenen Ordner um oder $3, und versuchen Sie es erneut." >&2
        exit 2
    fi
}
if [ -z "${PREFIX:-}" ] || [ -z "${XDG_CONFIG_HOME:-}" ]; then
    refuse_control_characters HOME "$HOME" "setzen Sie PREFIX und XDG_CONFIG_HOME auf Pfade ohne solche Zeichen"
fi
for name in PREFIX XDG_CONFIG_HOME; do
    refuse_control_characters "$name" "${!name:-}" "setzen Sie $name auf einen Pfad ohne solche Zeichen"
done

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
pictures="$app_dir/Brimora.rcc"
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
