#!/usr/bin/env bash
# Takes the client's pictures for a reviewer on a virtual X display, against
# the sample farm and through the local plug-in port, as a person would see
# them: the login window, the tray menu before and after a login, the action
# bar without a tray (logged out and in), the farm views, the settings and the
# windows they open, the job forms the plug-ins open, notices and questions,
# what a logout leaves on the screen, and the update a farm offers at login.
# docs/screens/README.md says what each picture shows.
#
#   scripts/screens.sh [FOLDER]     (pictures go to FOLDER, docs/screens/ by default)
#
# Needs the test build (cmake --preset test && cmake --build --preset test),
# python3 and the packages xvfb, trayer, xdotool and imagemagick. The sample
# farm listens on 127.0.0.1:17393 and the client's plug-in port is 17378:
# both must be free (run it as `unshare --net` with the loopback up for a
# network of its own). A step a person runs, not part of the tests.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTOREL_BUILD:-$root/build/test/tests}
out=$(mkdir -p "${1:-$root/docs/screens}" && cd "${1:-$root/docs/screens}" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own, reachable through its socket only.
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1280x900x24 -nolisten tcp &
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
farm=$!
pids+=("$farm")
for _ in $(seq 50); do [ -s "$work/farm-ca.pem" ] && break; sleep 0.1; done
export VANTOREL_CA_FILE=$work/farm-ca.pem

# ---- Helpers ----------------------------------------------------------------

# The whole screen, after the windows have settled.
shot() {
  sleep 1.5
  import -window root "$out/$1.png"
  echo "$(basename "$out")/$1.png"
}
# One window alone, by its id.
shot_window() {
  if [ -z "$1" ]; then
    echo "no window for $2" >&2
    return 0
  fi
  sleep 1.5
  # Brought to the top: a window below another one would be pictured black there.
  xdotool windowraise "$1" 2>/dev/null || true
  sleep 0.3
  # A window may be gone by now (the update window closes once its download is in);
  # import then waits for a click on the screen, so it gets a bound.
  if ! timeout 10 import -window "$1" "$out/$2.png"; then
    echo "window for $2 gone" >&2
    return 0
  fi
  echo "$(basename "$out")/$2.png"
}
# The newest visible window whose title matches, waiting for it a while.
find_window() {
  local found=
  for _ in $(seq 100); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1 || true)
    [ -n "$found" ] && break
    sleep 0.1
  done
  echo "$found"
}
click() { xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}"; sleep 0.3; }
# Closes a window the way a person does with the keyboard.
escape() {
  [ -n "$1" ] || return 0
  xdotool windowfocus --sync "$1" key Escape 2>/dev/null || true
  sleep 0.5
}
# Pictures the newest window of that title alone and closes it.
take_window() {
  local window
  window=$(find_window "$1")
  if [ -z "$window" ]; then
    echo "no window '$1' for $2" >&2
    return 0
  fi
  xdotool windowraise "$window" 2>/dev/null || true
  shot_window "$window" "$2"
  [ "${3:-close}" = close ] && escape "$window"
  return 0
}
# One request to the client's plug-in port; prints the reply's JSON.
plugin() {
  python3 - "$1" <<'PY'
import json, socket, sys
with socket.create_connection(("127.0.0.1", 17378), timeout=20) as s:
    s.sendall(sys.argv[1].encode())
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
        try:
            print(json.dumps(json.loads(data)))
            break
        except ValueError:
            continue
PY
}
json_member() { python3 -c 'import json,sys; print(json.load(sys.stdin).get(sys.argv[1], ""))' "$1"; }
# Opens a plug-in session of that application; prints its id.
plugin_session() { plugin "{\"request\": 1, \"template\": \"$1\"}" | json_member sessionId; }

tray_menu() { xdotool mousemove 1266 14 click 3; }
# The tray menu's entry of that text (the menu lists them from its top).
tray_entry() {
  local menu
  tray_menu
  menu=$(find_window "")
  sleep 0.5
  xdotool key --clearmodifiers "$1"
}

start_client() {
  "$work/install/vantorel" >"$work/client.log" 2>&1 &
  client=$!
  pids+=("$client")
}
stop_client() { kill "$client" 2>/dev/null || true; wait "$client" 2>/dev/null || true; }

# Types the sample account into the login window (the server row shown) and
# presses Connect. Without a tray the action bar sits above the login panel:
# the fields move down by its height.
type_login() {
  local window=$1 top
  eval "$(xdotool getwindowgeometry --shell "$window")"
  top=$((HEIGHT - 250))
  for field in "400 68 127.0.0.1" "400 101 Sample Studio" "400 134 artist" "430 167 Render-2026"; do
    read -r x y text <<<"$field"
    click "$window" "$x" $((y + top))
    xdotool key ctrl+a
    xdotool type --delay 20 "$text"
  done
  click "$window" 450 $((202 + top))
}
# Logs in with the sample account through the login window: server, studio,
# user, password, Connect, the first lease; the bandwidth test the first
# login starts is closed.
log_in() {
  local window=$1 lease test
  type_login "$window"
  lease=$(find_window "Lease")
  if [ -n "${2:-}" ]; then shot_window "$lease" "$2"; fi
  click "$lease" 60 45 # the first of the sample farm's leases
  click "$lease" 183 174 # Select
  test=$(find_window "Bandwidth Test")
  if [ -n "${SCREENS_DEBUG:-}" ]; then
    for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do echo "window $w: $(xdotool getwindowname "$w")" >&2; done
  fi
  if [ -n "${3:-}" ]; then shot_window "$test" "$3"; fi
  escape "$test"
}

# ---- 1. With a tray host ----------------------------------------------------

trayer --edge top --align right --widthtype request --height 28 --transparent false &
tray=$!
pids+=("$tray")
sleep 1
start_client
find_window "Tessmark" >/dev/null
shot login-window
tray_menu
shot tray-menu-after-start
xdotool key Escape
stop_client

# The farm server row shown, the password reset, the login with its lease
# choice and bandwidth test.
export KORVALIN_BRAND_URL_DISABLE=1
start_client
window=$(find_window "Tessmark")
shot login-window-server-row
click "$window" 400 68
xdotool type --delay 20 "127.0.0.1"
click "$window" 551 166 # Reset
take_window "Password Reset" password-reset
log_in "$window" lease-select bandwidth-test
tray_menu
shot tray-menu-after-login
xdotool key Escape
sleep 1

# The farm views from the tray menu (its entries 27 pixels apart).
menu_entry() {
  tray_menu
  sleep 0.7
  xdotool mousemove 1140 $((26 + 27 * $1)) click 1
  sleep 1
}
menu_entry 0
take_window "Job Queue" job-queue
menu_entry 1
take_window "Server Job Queue" server-job-queue
menu_entry 3
take_window "Event List" render-events
menu_entry 4
take_window "Transfer Queue" transfers
menu_entry 2
take_window "Job Tray" job-tray keep

# What the plug-ins open through the port, in a session of their own.
maya=$(plugin_session "Autodesk Maya")
echo "plug-in session: $maya" >&2
plugin "{\"request\": 28, \"sessionId\": \"$maya\"}" >/dev/null
take_window "Dialog" gpu-resources keep
plugin "{\"request\": 24, \"sessionId\": \"$maya\", \"subject\": \"Render finished\", \"message\": \"Job shot_010 has rendered all of its 240 frames and its output is downloading.\"}" >/dev/null
shot notice

# The window a step opens: the first visible one that was not there before it.
# Every visible window, named or not (a message box may have no name yet).
visible_windows() { xdotool search --onlyvisible --name '^' 2>/dev/null | sort || true; }
opened_by() {
  local before found=
  before=$(visible_windows)
  "$@" >/dev/null
  for _ in $(seq 150); do
    found=$(comm -13 <(echo "$before") <(visible_windows) | head -1)
    [ -n "$found" ] && break
    sleep 0.1
  done
  echo "$found"
}
take_opened() { # NAME COMMAND...: pictures and closes the window the command opens
  local name=$1 window
  shift
  window=$(opened_by "$@")
  shot_window "$window" "$name"
  escape "$window"
}
# Clicks a window's Cancel button, at the right of its bottom row.
cancel_window() {
  local width height
  eval "$(xdotool getwindowgeometry --shell "$1")"
  click "$1" $((WIDTH - 40)) $((HEIGHT - 24))
  sleep 0.5
}
# Closes by Escape, newest first, every visible window not among BEFORE.
close_new_windows() {
  local before=$1 newest
  for _ in 1 2 3 4; do
    newest=$(comm -13 <(echo "$before") <(visible_windows) | sort -n | tail -1)
    [ -z "$newest" ] && return 0
    escape "$newest"
  done
}
form() { # NAME APPLICATION JSON-MEMBERS: the job form a plug-in of that application opens
  local session window before message
  session=$(plugin_session "$2")
  before=$(visible_windows)
  window=$(opened_by plugin "{\"request\": 22, \"sessionId\": \"$session\", $3}")
  # A message the form shows over itself (the KeyShot form's version alert).
  sleep 1
  message=$(comm -13 <(echo "$before") <(visible_windows) | grep -vx "${window:-none}" | sort -n | tail -1 || true)
  if [ -n "$message" ]; then
    shot_window "$message" "$1-message"
    escape "$message"
  fi
  shot_window "$window" "$1"
  if [ "${4:-}" = lower ]; then # and its lower part
    # The wheel over the scroll bar: over a field it would change the field.
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove --window "$window" $((WIDTH - 25)) 300
    for _ in $(seq 40); do xdotool click 5; done
    shot_window "$window" "$1-lower"
  elif [ "${4:-}" = recent ]; then # and its Recently Submitted tab
    click "$window" 190 306
    shot_window "$window" "$1-recent"
  fi
  # Escape rejects the form (and a message it opened); its Cancel button is
  # the way left when it did not.
  close_new_windows "$before"
  if [ -n "$window" ] && visible_windows | grep -qx "$window"; then
    cancel_window "$window"
  fi
  return 0
}

# The job forms, each on a scene of its own.
projects=$work/projects
mkdir -p "$projects/maya/scenes" "$projects/c4d" "$projects/keyshot" "$projects/ae" "$projects/houdini" \
  "$projects/unreal/Saved"
touch "$projects/maya/scenes/shot_010.ma" "$projects/c4d/city.c4d" "$projects/keyshot/car.bip" \
  "$projects/ae/shot.aep" "$projects/houdini/smoke.hip" "$projects/unreal/Game.uproject"
for texture in wheel_diffuse.png wheel_normal.png body_paint.exr interior_leather.jpg; do
  head -c 20000 /dev/urandom >"$projects/keyshot/$texture"
done
form form-maya "Autodesk Maya" "\"projectFolder\": \"$projects/maya\", \"sceneFile\": \"$projects/maya/scenes/shot_010.ma\", \"startFrame\": 1, \"endFrame\": 240, \"imagePrefix\": \"shot_010\", \"renderEngine\": \"Arnold\""
takes='[{"takeName": "Main", "isActive": true, "startFrame": 0, "endFrame": 120},
        {"takeName": "Night", "startFrame": 0, "endFrame": 120, "multiPass": true},
        {"takeName": "Aerial", "startFrame": 10, "endFrame": 90},
        {"takeName": "Closeup", "startFrame": 1, "endFrame": 48}]'
form form-cinema4d "Cinema 4D" "\"projectFolder\": \"$projects/c4d\", \"sceneFile\": \"$projects/c4d/city.c4d\", \"startFrame\": 0, \"endFrame\": 120, \"imagePrefix\": \"city\", \"takeList\": $takes" lower
form form-keyshot "KeyShot" "\"projectFolder\": \"$projects/keyshot\", \"sceneFile\": \"$projects/keyshot/car.bip\", \"keyShotVersion\": 10, \"endFrame\": 0, \"imagePrefix\": \"car\", \"imageWidth\": 1920, \"imageHeight\": 1080, \"referenceFiles\": [\"$projects/keyshot/wheel_diffuse.png\", \"$projects/keyshot/wheel_normal.png\", \"$projects/keyshot/body_paint.exr\", \"$projects/keyshot/interior_leather.jpg\"]" lower
cp "$root/tests/app/data/aeComps.json" "$work/comps.json"
sed "s|@ROOT@|$projects/ae|g" "$root/tests/app/data/aeAssets.txt" >"$work/assets.txt"
form form-after-effects "Adobe After Effects" "\"projectFolder\": \"$projects/ae\", \"sceneFile\": \"$projects/ae/shot.aep\", \"compFilePath\": \"$work/comps.json\", \"aepxPath\": \"$work/none.aepx\", \"assetFilePath\": \"$work/assets.txt\""
form form-houdini "Houdini" "\"projectFolder\": \"$projects/houdini\", \"sceneFile\": \"$projects/houdini/smoke.hip\", \"startFrame\": 1, \"endFrame\": 100"
sequences='[{"sequence": "/Game/Seq/Shot1.Shot1", "map": "/Game/Maps/Main.Main", "startFrame": 1, "endFrame": 120, "stepFrame": 1, "imageWidth": 1920, "imageHeight": 1080, "frameRate": "24", "imageFormat": "png", "zeroPadFrameNumbers": 4, "imagePrefix": "shot1", "outputFolder": "{project_dir}/Saved/MovieRenders", "jobId": "Job1"},
            {"sequence": "/Game/Seq/Shot2.Shot2", "map": "/Game/Maps/Main.Main", "startFrame": 1, "endFrame": 96, "stepFrame": 1, "imageWidth": 1920, "imageHeight": 1080, "frameRate": "24", "imageFormat": "exr", "zeroPadFrameNumbers": 4, "imagePrefix": "shot2", "outputFolder": "{project_dir}/Saved/MovieRenders", "jobId": "Job2"}]'
# A job the Unreal form sent an hour ago, kept in the project's recent jobs
# (named by the SHA-1 of its job id) with its submit date.
python3 - "$projects/unreal/RenderAssets/RecentJobs" <<'PY'
import hashlib, json, os, sys, time
job = "sample_main_job0"
row = {"sequence": "/Game/Seq/Shot0.Shot0", "map": "/Game/Maps/Main.Main", "startFrame": 1, "endFrame": 48,
       "stepFrame": 1, "imageWidth": 1920, "imageHeight": 1080, "frameRate": "24", "imageFormat": "png",
       "zeroPadFrameNumbers": 4, "imagePrefix": "shot0", "outputFolder": "{project_dir}/Saved/MovieRenders",
       "jobId": job, "unrealJobId": "Job0", "jobSubmitDate": int(time.time()) - 3600, "renderQueue": 7,
       "pool": "", "renderOutput": 1, "renderOutputType": "SEQUENCE", "videoEnable": False, "videoOnly": False,
       "videoFrameRate": "", "videoFormat": "", "videoResolution": "", "videoEncoder": "", "videoOutputDir": "",
       "videoPreset": "", "videoFilter": "", "videoTimestamp": "", "videoQuality": 23,
       "videoUseSequenceResolution": False, "videoUseCustomResolution": False, "videoUseCustomWidth": 0,
       "videoUseCustomHeight": 0, "videoUseSequenceOutput": True, "videoSkipBrame": False, "videoUseGpu": False,
       "videoSetDetails": False, "videoSpeed": "0.0", "jobDescription": "Sequence render for '/Game/Seq/Shot0.Shot0'",
       "sceneName": "Shot0", "sequenceName": "Shot0", "mapName": "Main"}
os.makedirs(sys.argv[1], exist_ok=True)
with open(os.path.join(sys.argv[1], hashlib.sha1(job.encode()).hexdigest().upper() + ".json"), "w") as out:
    json.dump(row, out)
PY
form form-unreal "UnrealEngine" "\"projectFolder\": \"$projects/unreal/\", \"sceneFile\": \"$projects/unreal/Game.uproject\", \"appProfile\": \"Unreal 5.3\", \"sequenceList\": $sequences" recent

# The settings window from the tray menu, and the windows its buttons open
# (the row of buttons under "Windows On Top").
settings=$(opened_by menu_entry 6)
shot_window "$settings" settings
if [ -n "$settings" ]; then
  take_opened plugin-manager click "$settings" 93 364
  take_opened password-change click "$settings" 264 364
  accounts=$(opened_by click "$settings" 606 364)
  shot_window "$accounts" accounts
  if [ -n "$accounts" ]; then
    take_opened account-create click "$accounts" 112 439 # Create new render account
    escape "$accounts"
  fi
  escape "$settings"
fi

# The logout question, and the screen after the logout: no window of the
# session is left (the job tray and the GPU window were open).
plugin "{\"request\": 29, \"sessionId\": \"$maya\"}" >/dev/null
plugin "{\"request\": 28, \"sessionId\": \"$maya\"}" >/dev/null
shot before-logout
question=$(opened_by menu_entry 7)
shot_window "$question" logout-question
xdotool windowfocus --sync "$question" key Return 2>/dev/null || true
shot after-logout
stop_client

# ---- 2. Without a tray: the actions in the action bar --------------------------

kill "$tray" 2>/dev/null || true
sleep 1
start_client
window=$(find_window "Tessmark")
shot menu-bar-logged-out
log_in "$window"
sleep 2
shot menu-bar-logged-in
stop_client
start_client
window=$(find_window "Tessmark")
quit=$(opened_by click "$window" 75 14) # Quit, the second button of the bar
shot quit-question
stop_client

# ---- 3. A farm that offers a newer client ---------------------------------------

kill "$farm" 2>/dev/null || true
wait "$farm" 2>/dev/null || true
"$build/farmtestserver" --update-offered --ca-file "$work/farm-ca.pem" >"$work/farm-update.log" 2>&1 &
pids+=($!)
sleep 1
start_client
window=$(find_window "Tessmark")
question=$(opened_by type_login "$window")
shot_window "$question" update-question
update=$(opened_by xdotool windowfocus --sync "$question" key Return)
shot_window "$update" update-window
stop_client
