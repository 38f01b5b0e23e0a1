# Shell helpers for the window's tests: a JACK server of the test's own
# (scripts/lib/jack.sh), a fresh HOME, starting lathewell and finding its
# window, reading its pixels, and closing it as a window manager would.
# Source from a bash script run under scripts/with-display, with the folder
# of the built programs as the first argument and a folder for screenshots as
# the second.
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/jack.sh"
# This test and everything it starts (the JACK server, lathewell) run ahead of
# other work on a shared machine, when allowed: the status line's times start
# before the devices open, and a start slowed by other builds would eat the
# seconds the tests watch.
renice -n -15 -p $$ >/dev/null 2>&1 || true
[[ -n ${DISPLAY:-} ]] || fail "no X display: run under scripts/with-display"
bin=$1
shots=$2
mkdir -p "$shots"
export HOME=$JACK_TEST_DIR/home
settings_file=$HOME/.config/Lathewell/app.json
mkdir -p "$(dirname "$settings_file")"

# window_start: starts lathewell, sets $app to its PID and $window to its window id.
# LATHE_APP_LAUNCHER, when the build sets one, goes in front of it.
window_start() {
    # shellcheck disable=SC2086
    jack_spawn app ${LATHE_APP_LAUNCHER:-} "$bin/lathewell"
    local i
    for i in $(seq 100); do
        window=$(xwininfo -root -tree 2>/dev/null | awk '/"Lathewell Declicker"/ { print $1; exit }')
        if [[ -n $window ]] && xwininfo -id "$window" 2>/dev/null | grep -q "Map State: IsViewable"; then
            return 0
        fi
        kill -0 "$app" 2>/dev/null || fail "lathewell ended before its window appeared"
        sleep 0.1
    done
    fail "the window did not appear"
}

# window_close: sends WM_DELETE_WINDOW; the program must end with status 0.
window_close() {
    "$bin/lathe_window_probe" close "$window"
    local status=0
    jack_join "$app" || status=$?
    expect_eq "status after closing the window" 0 "$status"
}

# pixel X Y: the window's colour at (X, Y) now, as rrggbb.
pixel() {
    "$bin/lathe_window_probe" pixel "$window" "$1" "$2"
}

# near A B: the colours rrggbb A and B differ by at most 2 in every channel.
near() {
    local k d
    for k in 0 2 4; do
        d=$((16#${1:k:2} - 16#${2:k:2}))
        ((d >= -2 && d <= 2)) || return 1
    done
}

# expect_pixel WHAT X Y RRGGBB
expect_pixel() {
    local got
    got=$(pixel "$2" "$3")
    near "$4" "$got" || fail "$1 at ($2, $3): expected #$4 (±2), got #$got"
}

# wait_for_dot RRGGBB SECONDS: watches the status dot at (30, 569) until it
# shows the colour.
wait_for_dot() {
    local deadline=$((SECONDS + $2)) seen
    while ((SECONDS < deadline)); do
        seen=$(pixel 30 569) || seen=unreadable
        [[ $seen != unreadable ]] && near "$1" "$seen" && return 0
        sleep 0.02
    done
    import -window "$window" "$shots/dot-failure.png" 2>/dev/null || true
    fail "the status dot never showed #$1 within $2 s (last #$seen; the window is in $shots/dot-failure.png)"
}

# expect_dot_for RRGGBB SECONDS: the status dot shows the colour at every look
# for that long.
expect_dot_for() {
    local deadline=$((SECONDS + $2)) seen
    while ((SECONDS < deadline)); do
        seen=$(pixel 30 569) || seen=unreadable
        if [[ $seen != unreadable ]] && ! near "$1" "$seen"; then
            import -window "$window" "$shots/dot-change.png" 2>/dev/null || true
            fail "the status dot left #$1 for #$seen (the window is in $shots/dot-change.png)"
        fi
        sleep 0.2
    done
}
