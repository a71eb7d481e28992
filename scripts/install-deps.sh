#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages the build and the tests need, but only those missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ make pkgconf
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev libcurl4-openssl-dev libdbus-1-dev libxcb1-dev
    # The desktop's keyring is reached through libsecret; its tests run a keyring daemon of their own on the
    # tests' private bus (gnome-keyring-daemon), and skip those checks without it.
    libsecret-1-dev gnome-keyring
    fonts-dejavu-core dbus-daemon dbus-bin xvfb xauth openssl desktop-file-utils
    # Real key presses on the tests' own X display (the keyboard-only first run) and its windows' stacking
    # (the status icon brings the main window to the front).
    xdotool x11-utils
    # Qt's own German texts, loaded at start.
    qt6-translations-l10n
    # The Debian package, built with the client (CPack runs dpkg-shlibdeps and file), and its checks.
    dpkg-dev file lintian appstream
    # DNS questions to the zone's own name servers (the name check), asked through c-ares.
    libc-ares-dev
    # The bench's loopback HTTPS service that resumes sessions (make bench).
    libssl-dev
    # The tests' own network namespaces: links and addresses set up with ip (unshare and mount come with
    # util-linux and mount, which every Debian system has).
    iproute2
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
    echo "Missing packages: ${missing[*]}; please install them with your package manager." >&2
    exit 1
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# A fresh machine may have no package lists yet.
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
