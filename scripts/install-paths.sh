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
