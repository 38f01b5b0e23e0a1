#!/usr/bin/env bash
# The whole path on a JACK server of its own: a fixture plays clicky sines
# into lathewell --check and records what comes back, which must be what it
# played, delayed, bit for bit outside the repaired clicks, with every click
# gone and the check's count of repairs matching the clicks that came back.
#   roundtrip.sh BIN_DIR
source "$(dirname "$0")/../../../scripts/lib/jack.sh"
bin=$1

jack_start_server
jack_spawn fixture "$bin/lathe_jack_fixture" fixture 2 2 "$JACK_TEST_DIR/recording.raw"
jack_wait_client fixture

line=$("$bin/lathewell" --check fixture fixture 3)
expect_contains "check through the fixture" "locked (bit-exact)" "$line"
expect_contains "check through the fixture" "; underruns 0, overflows 0, resyncs 0; " "$line"
jack_stop "$fixture"

found=$("$bin/lathe_jack_recording_check" "$JACK_TEST_DIR/recording.raw" 2 2) || fail "the recording: $found"
echo "$found"
clicks=$(sed -n 's/.*repaired \([0-9]*\) clicks.*/\1/p' <<<"$found")
repaired=$(sed -n 's/.*frames, \([0-9]*\) clicks repaired;.*/\1/p' <<<"$line")
# Each click is repaired on both channels. The check reads its count a few
# milliseconds before the run stops: a click may come back after the count
# was read, or be counted but still on its way out; and the count may hold
# the step into the sound at the start.
(( repaired >= 2 * clicks - 2 && repaired <= 2 * clicks + 4 )) ||
    fail "the check counts $repaired repairs for $clicks clicks that came back"
