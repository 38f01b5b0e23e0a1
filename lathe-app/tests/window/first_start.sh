#!/usr/bin/env bash
# The window's first start, with a JACK server of its own and no settings
# file: its size, size hints, title and class; a screenshot; pixel probes of
# the strip, the level box and the faceplate; the status dot green while the
# run plays from system to system and amber once the dummy capture's zeros
# have lasted over 3 s. Closed as a window manager would, it exits 0 and
# leaves the written form with the system devices and no rate.
#   first_start.sh BIN_DIR SCREENSHOT_DIR
source "$(dirname "$0")/window.sh"

jack_start_server
window_start

info=$(xwininfo -id "$window")
expect_contains "width" "Width: 520" "$info"
expect_contains "height" "Height: 582" "$info"
hints=$(xprop -id "$window" WM_NAME WM_CLASS WM_NORMAL_HINTS)
expect_contains "title" 'WM_NAME(STRING) = "Lathewell Declicker"' "$hints"
expect_contains "class" 'WM_CLASS(STRING) = "lathewell", "Lathewell"' "$hints"
expect_contains "not resizable" "program specified minimum size: 520 by 582" "$hints"
expect_contains "not resizable" "program specified maximum size: 520 by 582" "$hints"

wait_for_dot 7ec27a 20
import -window "$window" "$shots/first-start.png"
expect_pixel "faceplate header band" 250 10 3c3a36
expect_pixel "strip's top line" 10 470 8c8577
expect_pixel "strip gradient, top" 10 471 d4cfc3
expect_pixel "strip gradient, last row above the band" 10 555 c9c4b6
expect_pixel "status band" 510 575 bdb6a7
expect_pixel "level box, top" 400 527 1c1b18
expect_pixel "level box, bottom" 400 547 26241f

wait_for_dot f2a93b 10
import -window "$window" "$shots/first-start-silence.png"
window_close

expected='{
  "input": "system",
  "in_route": {
    "left": 0,
    "right": 1
  },
  "output": "system",
  "out_route": {
    "left": 0,
    "right": 1
  },
  "rate": null,
  "sensitivity": 50.0,
  "protection": 2,
  "monitor": 0
}'
cmp -s <(printf '%s' "$expected") "$settings_file" || fail "app.json is not the written form: [$(cat "$settings_file")]"
