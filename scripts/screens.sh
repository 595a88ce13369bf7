#!/usr/bin/env bash
# Takes the client's pictures for a reviewer on a virtual X display with a
# tray host: the login window with and without the farm server row, the tray
# menu after start and after login against the sample farm, and, without a
# tray, the menu bar and the quit question. Needs the test build
# (cmake --preset test && cmake --build --preset test) and the packages xvfb,
# trayer, xdotool and imagemagick. Pictures go to docs/screens/ (PNG).
# The sample farm listens on 127.0.0.1:17393, which must be free.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTOREL_BUILD:-$root/build/test/tests}
out=$root/docs/screens
mkdir -p "$out"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own, reachable through its socket only.
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")

# The client's own data, settings and installation.
unset QT_QPA_PLATFORM
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run
unset USERPROFILE
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
"$build/vantorel-install" "$work/install" >/dev/null

"$build/farmtestserver" --ca-file "$work/farm-ca.pem" >"$work/farm.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/farm-ca.pem" ] && break; sleep 0.1; done
export VANTOREL_CA_FILE=$work/farm-ca.pem

shot() { sleep 1.5; import -window root "$out/$1.png"; echo "docs/screens/$1.png"; }
client_window() { xdotool search --sync --onlyvisible --name "$1" | head -1; }
click() { xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}"; sleep 0.3; }

start_client() {
  "$work/install/vantorel" >"$work/client.log" 2>&1 &
  client=$!
  pids+=("$client")
}
stop_client() { kill "$client" 2>/dev/null || true; wait "$client" 2>/dev/null || true; }

# 1. With a tray host: the fixed farm server, then the server row.
trayer --edge top --align right --widthtype request --height 28 --transparent false &
tray=$!
pids+=("$tray")
sleep 1
start_client
client_window "Tessmark" >/dev/null
shot login-window
xdotool mousemove 1266 14 click 3 # the tray icon's menu
shot tray-menu-after-start
xdotool key Escape
stop_client

export KORVALIN_BRAND_URL_DISABLE=1
start_client
window=$(client_window "Tessmark")
shot login-window-server-row
# Log in with the sample account: server, studio, user, password, Connect.
for field in "400 68 127.0.0.1" "400 101 Sample Studio" "400 134 artist" "430 167 Render-2026"; do
  read -r x y text <<<"$field"
  click "$window" "$x" "$y"
  xdotool type --delay 20 "$text"
done
click "$window" 450 202
lease=$(xdotool search --sync --onlyvisible --name "Select Lease" | head -1)
xdotool windowfocus --sync "$lease" key Return # the first of the sample farm's two leases
test=$(xdotool search --sync --onlyvisible --name "Bandwidth Test" | head -1)
xdotool windowfocus --sync "$test" key Escape
xdotool mousemove 1266 14 click 3
shot tray-menu-after-login
xdotool key Escape
stop_client

# 2. Without a tray: the actions in the menu bar, and the quit question.
kill "$tray" 2>/dev/null || true
sleep 1
start_client
window=$(client_window "Tessmark")
shot menu-bar-without-tray
click "$window" 48 9 # "Quit", shown by its icon
shot quit-question
xdotool key Escape
stop_client
