#!/usr/bin/env bash
# Screenshots of the status icon under a real tray host (xfce4-panel's systray, a StatusNotifierItem host)
# and of the history window: the client runs against the demo service in an X display, session bus and
# home folder of its own. Usage: scripts/tray-screenshots.sh BUILD_DIR [OUTPUT_DIR]   (OUTPUT_DIR: docs)
set -euo pipefail

fail() {
    echo "tray-screenshots: $*" >&2
    exit 1
}

# The second pass runs inside the private session bus, so that xfconfd, the panel and the client share it.
if [ -z "${TRAY_SCREENSHOTS_WORK:-}" ]; then
    if [ $# -lt 1 ] || [ $# -gt 2 ]; then
        echo "usage: $0 BUILD_DIR [OUTPUT_DIR]" >&2
        exit 2
    fi
    if ! command -v xfce4-panel >/dev/null 2>&1 || ! command -v xfwm4 >/dev/null 2>&1; then
        fail "install xfce4-panel xfwm4 to take these screenshots"
    fi
    for tool in Xvfb xdotool import convert display dbus-run-session dbus-send; do
        command -v "$tool" >/dev/null 2>&1 ||
            fail "$tool is missing (packages xvfb xdotool imagemagick dbus-bin)"
    done
    for program in "$1/app/Brimora" "$1/tools/demo-service/brimora-demo-service"; do
        [ -x "$program" ] || fail "$program is missing; build the targets Brimora and brimora-demo-service first"
    done
    build_dir=$(realpath "$1")
    out_dir=${2:-$(dirname "$0")/../docs}
    mkdir -p "$out_dir"
    out_dir=$(realpath "$out_dir")

    work=$(mktemp -d "${TMPDIR:-/tmp}/brimora-tray.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    trap 'exit 130' INT TERM HUP
    # Whatever the desktop and the client write stays in the temporary folder. The bus daemon hands this
    # environment to the services it starts: xfconfd reads the panel's layout from XDG_CONFIG_HOME.
    mkdir -p "$work/home"
    mkdir -m 700 "$work/runtime"
    export TRAY_SCREENSHOTS_WORK=$work HOME=$work/home XDG_CONFIG_HOME=$work/home/.config \
        XDG_STATE_HOME=$work/home/.local/state XDG_DATA_HOME=$work/home/.local/share \
        XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/runtime
    unset DISPLAY WAYLAND_DISPLAY SESSION_MANAGER
    # The bus daemon and the services it starts chatter on both streams; the second pass gets ours back.
    status=0
    dbus-run-session -- bash "$0" "$build_dir" "$out_dir" 3>&1 4>&2 >"$work/bus.log" 2>&1 || status=$?
    exit "$status"
fi

exec 1>&3 2>&4 3>&- 4>&-
build_dir=$1
out_dir=$2
work=$TRAY_SCREENSHOTS_WORK

pids=()
# shellcheck disable=SC2317 # run by the trap
stop_all() {
    local index
    for ((index = ${#pids[@]} - 1; index >= 0; index--)); do
        kill "${pids[index]}" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
}
trap stop_all EXIT
trap 'exit 130' INT TERM HUP

# wait_for SECONDS WHAT COMMAND...: runs COMMAND every 0.1 s until it succeeds.
wait_for() {
    local seconds=$1 what=$2
    shift 2
    local tries=$((seconds * 10))
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || fail "timed out waiting for $what"
        sleep 0.1
    done
}

# --- the desktop ---------------------------------------------------------------------------------------
screen_width=1024
screen_height=600
Xvfb -displayfd 3 -nolisten tcp -screen 0 "${screen_width}x${screen_height}x24" 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
pids+=($!)
display_ready() { [ -s "$work/display" ]; }
wait_for 10 "Xvfb" display_ready
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY

# A plain backdrop: without one the root keeps whatever a closed popup left on it. display sets it and
# then reports failure for want of a window of its own.
convert -size 8x8 xc:'#5d7487' "$work/backdrop.png"
display -window root "$work/backdrop.png" || true

# One panel at the bottom: a spacer, the tray and a clock.
mkdir -p "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
cat >"$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=10;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
        <value type="int" value="3"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
    <property name="plugin-3" type="string" value="clock">
      <property name="digital-layout" type="uint" value="3"/>
    </property>
  </property>
</channel>
XML

xfwm4 --compositor=off >"$work/xfwm4.log" 2>&1 &
pids+=($!)
xfce4-panel >"$work/panel.log" 2>&1 &
pids+=($!)

watcher_property() {
    dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher "string:$1" 2>/dev/null
}
host_registered() { watcher_property IsStatusNotifierHostRegistered | grep -q 'boolean true'; }
# The client looks for a tray once, at start, so the panel comes first.
wait_for 30 "the panel's tray to register as StatusNotifierItem host" host_registered

# --- the demo service and the client -------------------------------------------------------------------
client_dir=$work/client
mkdir -p "$client_dir"
cp "$build_dir/app/Brimora" "$build_dir/app/Brimora.rcc" "$client_dir/"
# The saved password is scrambled: each character's code plus 3, as two upper-case hex digits.
scramble() {
    local text=$1 out="" code i
    for ((i = 0; i < ${#text}; i++)); do
        printf -v code '%d' "'${text:i:1}"
        printf -v out '%s%02X' "$out" $((code + 3))
    done
    printf '%s' "$out"
}
# The demo account; the service writes its own address into the file.
printf '[Brimora]\nBenutzername=demo\nPasswort=%s\nHostname=home.demo.example\nEinstellungen=Ja\nUpdateIntervall=5\n' \
    "$(scramble demo)" >"$client_dir/Settings.cfg"
# It serves the demo's zone too, so the tooltip shows the name check's line.
"$build_dir/tools/demo-service/brimora-demo-service" --settings "$client_dir/Settings.cfg" --name-servers \
    >"$work/service.log" 2>&1 &
pids+=($!)
service_ready() { sed -n 2p "$work/service.log" | grep -qs '^127\.0\.0\.1:'; }
wait_for 10 "the demo service" service_ready
export BRIMORA_TEST_RESOLVER
BRIMORA_TEST_RESOLVER=$(sed -n 2p "$work/service.log")

history_file=$XDG_STATE_HOME/brimora-client/history
history_lines() { if [ -f "$history_file" ]; then wc -l <"$history_file"; else echo 0; fi; }

QT_QPA_PLATFORM=xcb "$client_dir/Brimora" >"$work/client.log" 2>&1 &
pids+=($!)
item_registered() { watcher_property RegisteredStatusNotifierItems | grep -q '/StatusNotifierItem'; }
wait_for 30 "the client's status icon" item_registered
first_update_done() { grep -qs 'IP-Update erfolgreich' "$history_file" && grep -qs 'Namensauflösung' "$history_file"; }
wait_for 30 "the client's first update and its name check" first_update_done

# The systray plugin runs in a wrapper process of its own, whose window in the panel holds just our icon.
tray_window=$(xdotool search --onlyvisible --classname wrapper-2.0 | head -n 1)
[ -n "$tray_window" ] || fail "no systray in the panel"
tray_wide() {
    eval "$(xdotool getwindowgeometry --shell "$tray_window")"
    [ "$WIDTH" -ge 16 ]
}
wait_for 10 "the icon in the tray" tray_wide
icon_x=$((X + WIDTH / 2))
icon_y=$((Y + HEIGHT / 2))

# The popup the tray opened, menu or tooltip: another window of the wrapper process.
popup_window() {
    local window
    for window in $(xdotool search --onlyvisible --classname wrapper-2.0); do
        if [ "$window" != "$tray_window" ]; then
            echo "$window"
            return 0
        fi
    done
    return 1
}
popup_shown() { popup_window >/dev/null; }
popup_gone() { ! popup_window >/dev/null; }
pointer_away() { xdotool mousemove 5 5; }

# From elsewhere onto the icon, so that the panel takes it as a new hover.
right_click_icon() {
    pointer_away
    sleep 0.3
    xdotool mousemove "$icon_x" "$icon_y" click 3
    wait_for 10 "the tray menu" popup_shown
    sleep 0.5
}
# The panel draws the menu with GTK's default theme: entries 25 px apart, the first one's middle 17 px
# below the top. Clicked rather than chosen by key, which would underline the mnemonics from then on.
menu_entry_force_update=0
menu_entry_history=3
click_menu_entry() {
    eval "$(xdotool getwindowgeometry --shell "$(popup_window)")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + 17 + 25 * $1))
    sleep 0.2
    xdotool click 1
    wait_for 10 "the tray menu to close" popup_gone
}

# Two forced updates through the tray menu, so that the history has a few lines.
for _ in 1 2; do
    before=$(history_lines)
    right_click_icon
    click_menu_entry "$menu_entry_force_update"
    history_grew() { [ "$(history_lines)" -gt "$before" ]; }
    wait_for 30 "the forced update" history_grew
    sleep 1.1 # a second apart in the history
done

# From the popup's left and top edges to the screen's right and bottom ones: the popup, the icon and the clock.
shoot_popup() {
    local left top
    eval "$(xdotool getwindowgeometry --shell "$(popup_window)")"
    left=$((X > 8 ? X - 8 : 0))
    top=$((Y > 8 ? Y - 8 : 0))
    import -window root "$work/screen.png"
    convert "$work/screen.png" -crop "$((screen_width - left))x$((screen_height - top))+$left+$top" +repage \
        -strip "$1"
}

right_click_icon
shoot_popup "$out_dir/tray-menu.png"
xdotool key Escape
wait_for 10 "the tray menu to close" popup_gone

pointer_away
sleep 0.5
xdotool mousemove "$icon_x" "$icon_y"
wait_for 10 "the tooltip" popup_shown
sleep 1.5
shoot_popup "$out_dir/tray-tooltip.png"
pointer_away
wait_for 10 "the tooltip to close" popup_gone

right_click_icon
click_menu_entry "$menu_entry_history"
pointer_away
history_window() { xdotool search --onlyvisible --name '^Verlauf – Brimora-Client$' | head -n 1; }
history_shown() { [ -n "$(history_window)" ]; }
wait_for 10 "the Verlauf window" history_shown
sleep 1
import -frame -window "$(history_window)" -strip "$out_dir/history-window.png"

echo "Written: $out_dir/tray-menu.png, $out_dir/tray-tooltip.png, $out_dir/history-window.png"
if [ -s "$work/client.log" ]; then
    echo "The client wrote:"
    cat "$work/client.log"
fi
