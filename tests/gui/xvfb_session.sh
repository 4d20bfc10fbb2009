#!/usr/bin/env bash
# The real window under Xvfb, driven by key and mouse events from xdotool:
# paint object and background seeds, GraphCut (no companion: regions made in
# memory, the offer to save them declined with Escape), paint a wrong stroke
# and undo it, export the mask through the dialog by typing its path, quit.
# Then the mask must show the disc and not the undone stroke.
#
#   xvfb_session.sh TANDOR
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
tandor=$(readlink -f "$1")
for tool in xvfb-run xdotool /usr/bin/convert /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
if [ -z "${XVFB_SESSION_INNER:-}" ]; then
  export XVFB_SESSION_INNER=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
pid=
cd "$work"
export QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME=$work/config HOME=$work
# libxkbcommon-x11 hands strndup a count past its buffer's end and stops at the
# terminator inside it; strict string checks count the whole length as read.
[ -n "${ASAN_OPTIONS:-}" ] && export ASAN_OPTIONS=$ASAN_OPTIONS:strict_string_checks=0
# A red disc (radius 60 around 150, 100) on blue, 300 x 200, no companion file.
/usr/bin/convert -size 300x200 xc:'#2040b0' -fill '#d83020' -draw 'circle 150,100 150,40' -depth 8 PPM:disc.ppm

"$tandor" disc.ppm 2>"$work/stderr" &
pid=$!
for _ in $(seq 1 100); do xdotool search --onlyvisible --name "^Tandor$" >/dev/null && break; kill -0 "$pid" 2>/dev/null || { echo "FAIL: tandor ended"; cat "$work/stderr"; exit 1; }; sleep 0.1; done
wid=$(xdotool search --onlyvisible --name '^Tandor$' | head -1)
sleep 1
# Keys go to the main window: without a window manager nothing gives it the
# focus back when a dialog closes.
key() { xdotool windowfocus "$wid" 2>/dev/null || true; xdotool key "$@"; }
# Without a window manager the main window sits at 0, 0; the image's top-left
# pixel is near (5, 75) on screen: strokes keep well inside what they mean.
ox=5 oy=75
drag() {  # button x0 y0 x1 y1 (image pixels)
  local button=$1 x0=$2 y0=$3 x1=$4 y1=$5 i
  xdotool mousemove $((ox + x0)) $((oy + y0)) mousedown "$button"
  for i in $(seq 0 10); do
    xdotool mousemove $((ox + x0 + (x1 - x0) * i / 10)) $((oy + y0 + (y1 - y0) * i / 10))
  done
  xdotool mouseup "$button"
}
wait_window() {  # title: the window's id once it shows
  local id
  for _ in $(seq 1 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) && [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "FAIL: no window $1" >&2; exit 1
}
wait_for() {  # file
  for _ in $(seq 1 100); do [ -s "$1" ] && return 0; sleep 0.1; done
  echo "FAIL: $1 did not appear"; cat "$work/stderr"; exit 1
}

drag 1 125 100 175 100
drag 1 150 80 150 120
drag 3 15 20 15 180
drag 3 285 20 285 180
drag 3 30 12 270 12
drag 3 30 190 270 190
key ctrl+g
wait_for Tandor.bmp
# The offer to save the regions made in memory comes once the result shows: Escape says no.
box=$(wait_window Carvex)
xdotool windowfocus "$box" 2>/dev/null || true
xdotool key Escape
for _ in $(seq 1 50); do xdotool search --onlyvisible --name '^Carvex$' >/dev/null 2>&1 || break; sleep 0.1; done
[ ! -e disc_s.bmp ] || { echo "FAIL: Escape saved the regions"; exit 1; }

# A wrong object stroke in the background, taken back.
drag 1 250 35 280 35
sleep 0.5
key ctrl+z
sleep 1

key ctrl+e
dialog=$(wait_window 'Export Mask')
xdotool windowfocus "$dialog" 2>/dev/null || true
sleep 0.3
xdotool type --delay 20 "$work/mask.png"
xdotool key Return
wait_for mask.png
key ctrl+q
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then echo "FAIL: Ctrl+Q did not quit"; exit 1; fi
pid=

/usr/bin/python3 - "$work/mask.png" <<'PY'
import sys
from PIL import Image
mask = Image.open(sys.argv[1])
assert mask.mode == "L", mask.mode
assert mask.size == (300, 200), mask.size
px = mask.load()
values = set(mask.getdata())
assert values <= {0, 255}, values
assert px[150, 100] == 255, "the disc's centre is object"
assert px[10, 10] == 0 and px[290, 190] == 0, "the corners are background"
assert px[265, 35] == 0, "the undone stroke left no object"
inside = sum(1 for y in range(200) for x in range(300)
             if px[x, y] == 255 and (x - 150) ** 2 + (y - 100) ** 2 <= 62 ** 2)
total = sum(1 for v in mask.getdata() if v == 255)
disc = 3.14159 * 60 * 60
assert total > 0.8 * disc and inside > 0.95 * total, (total, inside)
print("mask: %d object pixels, %d inside the disc" % (total, inside))
PY
echo "xvfb session: painted, cut, undid, exported; the mask holds the disc"
