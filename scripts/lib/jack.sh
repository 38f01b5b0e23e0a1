# Shell helpers for tests that need a JACK server of their own. Source this
# file from a bash test script; it sets `set -euo pipefail`.
#
#   jack_start_server          starts jackd with the dummy driver (48 kHz,
#                              256-frame periods, no realtime, synchronous so
#                              that a loaded machine runs late rather than
#                              skipping clients) under a name of its own,
#                              exports JACK_DEFAULT_SERVER so that every
#                              client finds it, and waits until it answers; a
#                              server that does not start fails the test
#   jack_spawn VAR CMD...      starts CMD in the background and puts its PID
#                              in VAR (output to $JACK_TEST_DIR/VAR.log)
#   jack_join PID              waits for a process started by jack_spawn to end
#                              by itself; its status is the function's
#   jack_wait_client NAME      waits until a client named NAME has ports (at
#                              most 30 s: on a loaded machine lathewell's
#                              listings alone may take several seconds)
#   jack_stop PID              stops one process by its PID (SIGTERM, then
#                              SIGKILL after five seconds) and waits for it
#   jack_stop_server           stops the server early (the exit trap does it
#                              otherwise)
#   fail MESSAGE               prints MESSAGE and fails the test
#   expect_eq WHAT EXPECTED ACTUAL, expect_contains WHAT NEEDLE TEXT,
#   expect_lacks WHAT NEEDLE TEXT
#   expect_error_line WHAT EXPECTED STDERR
#                              compares the last line of a program's
#                              standard error, the line lathewell writes
#
# Every process started here, the server included, is stopped by its PID
# when the script exits, whether it passes or fails. JACK_TEST_DIR is a
# scratch folder of the script's own, removed at exit.
#
# A script that fails prints the logs of what it started and where each of
# the processes still running stands. A step that hangs would run into
# CTest's timeout, which kills the script without its exit trap: the server
# would stay behind and the hang would leave no trace. So a watchdog fails
# the script after JACK_TEST_TIME_LIMIT seconds (240 unless set): it prints
# every process the script started, with their threads' stacks, and kills
# them all but the server, so that the waiting step returns and the exit trap
# stops the server.
set -euo pipefail

export JACK_NO_AUDIO_RESERVATION=1  # no D-Bus device reservation, so root in CI can run it
JACK_TEST_DIR=$(mktemp -d)
jack_pids=()
jack_server_pid=

jack_cleanup() {
    local status=$? pid log
    if ((status != 0)); then
        for log in "$JACK_TEST_DIR"/*.log; do
            [[ -e $log ]] && { echo "--- $(basename "$log")"; tail -n 30 "$log"; } >&2
        done
        for pid in "${jack_pids[@]}"; do
            kill -0 "$pid" 2>/dev/null && jack_show_process "$pid" >&2
        done
    fi
    kill "$jack_watchdog_pid" 2>/dev/null || true
    for pid in "${jack_pids[@]}" $jack_server_pid; do
        jack_stop "$pid"
    done
    local timed_out=0
    [[ -e $JACK_TEST_DIR/timed-out ]] && timed_out=1
    rm -rf "$JACK_TEST_DIR"
    ((status != 0 || !timed_out)) || exit 1
}
trap jack_cleanup EXIT

# Prints a process's command line and, unless it is a shell, where each of its
# threads stands.
jack_show_process() {
    echo "--- $1 $(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null)"
    [[ $(cat "/proc/$1/comm" 2>/dev/null) == bash ]] && return 0
    gdb -p "$1" -batch -ex "thread apply all bt" 2>&1 | grep -E '^(Thread|#)' || true
}

# The processes descended from PID $1 but not from PID $2 (nor $2 itself),
# one "PID COMMAND" line each.
jack_descendants() {
    ps -e -o pid= -o ppid= -o comm= | awk -v root="$1" -v skip="$2" '
        { parent[$1] = $2; name[$1] = $3 }
        END {
            for (pid in parent) {
                for (p = pid; p != "" && p > 1; p = parent[p]) {
                    if (p == skip) break
                    if (parent[p] == root) { print pid, name[pid]; break }
                }
            }
        }'
}

jack_watchdog() {
    local script=$1 self=$BASHPID limit=${JACK_TEST_TIME_LIMIT:-240} i pid command started
    for ((i = 0; i < limit; i++)); do
        sleep 1
        kill -0 "$script" 2>/dev/null || return 0
    done
    : >"$JACK_TEST_DIR/timed-out"
    started=$(jack_descendants "$script" "$self")
    echo "FAIL: still running after $limit s; what it started:" >&2
    while read -r pid command; do
        [[ -z $pid ]] || jack_show_process "$pid"
    done <<<"$started" >&2
    while read -r pid command; do
        [[ $command == jackd ]] || kill -KILL "$pid" 2>/dev/null || true
    done <<<"$started"
}
jack_watchdog $$ &
jack_watchdog_pid=$!

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Runs one of JACK's own tools. Their client may deadlock while closing its
# connection, after the work is done: five seconds is plenty for the work, and
# a tool still running then is killed and counts as failed.
jack_tool() {
    timeout -k 1 5 "$@"
}

# JACK keeps at most eight servers in its machine-wide registry and frees the
# entry of a server that died without stopping only when a server of the same
# name starts again and finds its process gone. Test servers therefore take
# their names from eight slots, each held by a lock for as long as the script
# (or a server it left behind) lives, so that concurrent test runs never share
# a name and a slot's stale entry is reclaimed when the slot is used again. A
# server still running under a free slot's name (left behind by a script that
# was killed) keeps its slot taken, and so does a killed server whose process
# nobody has reaped: where the machine's first process does not reap orphans,
# its entry stays and jackd refuses the name as "already active".
jack_take_slot() {  # jack_take_slot SLOT
    exec {jack_slot_fd}>"/tmp/lathe-jack-slot-$1.lock"
    if flock -n "$jack_slot_fd" &&
        [[ $(JACK_DEFAULT_SERVER="lathe-test-$1" jack_tool jack_wait -c 2>/dev/null) == "not running" ]]; then
        export JACK_DEFAULT_SERVER="lathe-test-$1"
        return 0
    fi
    exec {jack_slot_fd}>&-
    return 1
}

# Waits until the server answers (0) or its process ends (1), at most 30 s.
jack_wait_server() {
    local deadline=$((SECONDS + 30))
    while ((SECONDS < deadline)); do
        [[ $(jack_tool jack_wait -c 2>/dev/null) == running ]] && return 0
        kill -0 "$jack_server_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

jack_start_server() {
    local slot log=$JACK_TEST_DIR/jackd.log
    for slot in 0 1 2 3 4 5 6 7; do
        jack_take_slot "$slot" || continue
        jackd -n "$JACK_DEFAULT_SERVER" -S --no-realtime -d dummy -r 48000 -p 256 >"$log" 2>&1 &
        jack_server_pid=$!
        jack_wait_server && return 0
        jack_stop_server
        if ! grep -q "server already active" "$log"; then
            cat "$log" >&2
            fail "jackd did not start"
        fi
        exec {jack_slot_fd}>&-
    done
    fail "all eight JACK server slots are taken"
}

jack_stop_server() {
    jack_stop "$jack_server_pid"
}

jack_spawn() {
    local var=$1
    shift
    "$@" >"$JACK_TEST_DIR/$var.log" 2>&1 &
    jack_pids+=($!)
    printf -v "$var" '%s' "$!"
}

# A listing from a busy server may itself take seconds: the limit is in time,
# not in tries. Every listing opens and closes a client of its own, and
# libjack's clients may deadlock in closing when another client comes or goes
# at that moment, so the listings come no more often than they must.
jack_wait_client() {
    local deadline=$((SECONDS + 30))
    while ((SECONDS < deadline)); do
        if jack_tool jack_lsp 2>/dev/null | grep -q "^$1:"; then return 0; fi
        sleep 0.5
    done
    fail "JACK client $1 did not appear"
}

jack_join() {
    local status=0
    wait "$1" || status=$?
    jack_forget "$1"
    return "$status"
}

# Forgets a PID: once reaped it may name someone else's process.
jack_forget() {
    local kept=() pid
    for pid in "${jack_pids[@]}"; do [[ $pid == "$1" ]] || kept+=("$pid"); done
    jack_pids=("${kept[@]}")
    [[ $jack_server_pid != "$1" ]] || jack_server_pid=
}

# A client that outlives its server may hang in closing its connection, so a
# process that ignores SIGTERM for five seconds gets SIGKILL. A process
# already gone is forgotten all the same: its PID may come to name another.
jack_stop() {
    local i
    if kill "$1" 2>/dev/null; then
        for i in $(seq 50); do
            kill -0 "$1" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$1" 2>/dev/null || true
    fi
    wait "$1" 2>/dev/null || true
    jack_forget "$1"
}

expect_eq() {
    [[ "$3" == "$2" ]] || fail "$1: expected [$2], got [$3]"
}

# The libraries behind the device layer (RtAudio's other APIs, ALSA) may
# print their own diagnostics before it, when a listing that came back torn
# passed over JACK.
expect_error_line() {
    expect_eq "$1" "$2" "${3##*$'\n'}"
}

expect_contains() {
    [[ "$3" == *"$2"* ]] || fail "$1: [$2] not in [$3]"
}

expect_lacks() {
    [[ "$3" != *"$2"* ]] || fail "$1: [$2] should not be in [$3]"
}
