#!/usr/bin/env bash
# lathewell --probe on a JACK server of its own: silence and sound, a device
# that is not there, the usage line, and a client that leaves mid-probe.
#   probe.sh BIN_DIR
source "$(dirname "$0")/../../../scripts/lib/jack.sh"
bin=$1

jack_start_server
jack_spawn simple jack_simple_client
jack_wait_client jack_simple_client

report=$("$bin/lathewell" --probe system 1)
expect_contains "probe of silence" "system: 2 ch @ 48000 Hz (f32); " "$report"
expect_contains "probe of silence" " frames in 1 s; peak digital silence
  -> callbacks arrive but carry exact zeros: microphone access is probably denied for the app that launched this (Terminal), or nothing is plugged in." "$report"

report=$("$bin/lathewell" --probe jack_simple_client 2.5)
expect_contains "probe of a sine" "jack_simple_client: 2 ch @ 48000 Hz (f32); " "$report"
expect_contains "probe of a sine" " in 2.5 s; peak -14.0 dBFS" "$report"
expect_lacks "probe of a sine" "->" "$report"
expect_lacks "probe of a sine" " 0 callbacks" "$report"

set +e
error=$("$bin/lathewell" --probe nosuch 2>&1 >/dev/null)
status=$?
usage=$("$bin/lathewell" --probe 2>&1 >/dev/null)
usage_status=$?
set -e
expect_error_line "probe of nothing" 'no input device named "nosuch"' "$error"
expect_eq "its status" 1 "$status"
expect_eq "probe without a device" 'usage: lathewell --probe "DEVICE" [SECONDS]' "$usage"
expect_eq "its status" 2 "$usage_status"

# The watcher notices a client that leaves while the probe listens.
jack_spawn probe "$bin/lathewell" --probe jack_simple_client 3
jack_wait_client "Lathewell input"
sleep 0.5
jack_stop "$simple"
jack_join "$probe" || fail "the probe of a client that leaves failed"
expect_contains "probe of a client that leaves" \
    "; stream error: The requested device is no longer available. For example, it has been unplugged." \
    "$(cat "$JACK_TEST_DIR/probe.log")"
