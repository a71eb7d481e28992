#!/usr/bin/env bash
# Runs the client against the demo service on 127.0.0.1, from a folder of its own under the build tree,
# so the demo's Settings.cfg never mixes with a real setup. Usage: scripts/demo.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
client="$build_dir/app/Brimora"
service="$build_dir/tools/demo-service/brimora-demo-service"
for program in "$client" "$service"; do
    if [ ! -x "$program" ]; then
        echo "$program is missing; build it first (make demo does)." >&2
        exit 1
    fi
done

demo_dir="$build_dir/demo"
mkdir -p "$demo_dir"
# The client looks for Settings.cfg beside the path it was started by, so a link started through its own
# path keeps the demo's file in this folder while always running the current build.
ln -sfn "$(realpath "$client")" "$demo_dir/Brimora"

log="$demo_dir/demo-service.log"
service_pid=""
tail_pid=""
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    if [ -n "$tail_pid" ]; then
        kill "$tail_pid" 2>/dev/null || true
    fi
    if [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null; then
        wait "$service_pid" 2>/dev/null || true
        echo "Demo service stopped."
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# The service points the demo's Settings.cfg at itself on every start and keeps the rest of the file.
# It serves the demo's zone as well, so the client's name check asks its servers, never the machine's resolver.
"$service" --settings "$demo_dir/Settings.cfg" --name-servers >"$log" 2>&1 &
service_pid=$!

address=""
resolver=""
for _ in $(seq 100); do
    address=$(head -n 1 "$log" 2>/dev/null || true)
    resolver=$(sed -n 2p "$log" 2>/dev/null || true)
    [ -n "$resolver" ] && break
    if ! kill -0 "$service_pid" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
case "$address $resolver" in
"http://127.0.0.1:"*" 127.0.0.1:"*) ;;
*)
    echo "The demo service did not start:" >&2
    cat "$log" >&2
    exit 1
    ;;
esac

cat <<TEXT
Demo service running at $address (its requests are shown below, passwords masked).
Settings of this demo: $demo_dir/Settings.cfg

First run: the setup window opens. Log in with user name "demo" and password "demo", pick a host
name (e.g. home.demo.example), choose an interval and save. The main window then shows 127.0.0.1 and
"IP-Update erfolgreich", and a desktop notification says the same. The demo also plays the zone's
name servers: the status icon's tooltip says "Namensauflösung: bestätigt, 127.0.0.1" a moment later.
Later runs start with the saved setup and send an update at once. To start over:
  rm $demo_dir/Settings.cfg

TEXT

tail -n +3 -f "$log" &
tail_pid=$!

status=0
BRIMORA_TEST_RESOLVER="$resolver" scripts/run-client.sh "$demo_dir/Brimora" || status=$?
exit "$status"
